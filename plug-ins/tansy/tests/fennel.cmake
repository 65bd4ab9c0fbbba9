# fennel tokenizer tests. The reference model runs in Debian's python3 over the real libutf8proc;
# the differential oracle is the npm package pinned in fennel/oracle, installed by `npm ci` into
# the build folder (again only when the lock file changes).
set(fennel_test_dir ${CMAKE_CURRENT_LIST_DIR}/fennel)
set(FENNEL_TEST_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python that runs the fennel reference model (Debian's python3)")
find_program(FENNEL_NODE node)
find_program(FENNEL_NPM npm)
set(fennel_oracle_dir ${CMAKE_CURRENT_BINARY_DIR}/fennel_oracle)
set(fennel_oracle_stamp ${fennel_oracle_dir}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${fennel_oracle_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${fennel_test_dir}/oracle -DDEST=${fennel_oracle_dir}
          -DNPM=${FENNEL_NPM} -P ${fennel_test_dir}/oracle/install.cmake
  DEPENDS ${fennel_test_dir}/oracle/package.json ${fennel_test_dir}/oracle/package-lock.json
          ${fennel_test_dir}/oracle/install.cmake
  COMMENT "Installing the fennel npm oracle (npm ci)"
  VERBATIM)
add_custom_target(fennel_oracle ALL DEPENDS ${fennel_oracle_stamp})
# The script is copied beside node_modules at every build, so edits to it need no reinstall.
add_custom_command(
  OUTPUT ${fennel_oracle_dir}/bert_oracle.mjs
  COMMAND ${CMAKE_COMMAND} -E copy ${fennel_test_dir}/oracle/bert_oracle.mjs
          ${fennel_oracle_dir}/bert_oracle.mjs
  DEPENDS ${fennel_test_dir}/oracle/bert_oracle.mjs
  VERBATIM)
add_custom_target(fennel_oracle_script ALL DEPENDS ${fennel_oracle_dir}/bert_oracle.mjs)

add_library(fennel_test_support STATIC ${fennel_test_dir}/fennel_test_support.cc)
pelora_test_support(fennel_test_support)
target_link_libraries(fennel_test_support PUBLIC fennel GTest::gtest)

pelora_add_gtest(fennel_tests
  SOURCES
    ${fennel_test_dir}/bert_tokenizer_test.cc
    ${fennel_test_dir}/reference_test.cc
    ${fennel_test_dir}/oracle_test.cc
  LIBS fennel_test_support)
target_include_directories(fennel_tests PRIVATE ${fennel_test_dir} ${CMAKE_CURRENT_LIST_DIR})
# Its file-local Chars() clashes with another file's: no unity batch for it.
set_source_files_properties(${fennel_test_dir}/oracle_test.cc
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The oracle test asks libutf8proc which ideographs decompose outside the BMP.
target_include_directories(fennel_tests SYSTEM PRIVATE ${FENNEL_UTF8PROC_INCLUDE_DIR})
target_link_libraries(fennel_tests PRIVATE ${FENNEL_UTF8PROC_LIBRARY})
get_filename_component(fennel_utf8proc_real ${FENNEL_UTF8PROC_LIBRARY} REALPATH)
target_compile_definitions(fennel_tests PRIVATE
  "FENNEL_TEST_PYTHON=\"${FENNEL_TEST_PYTHON}\""
  "FENNEL_REFERENCE_SCRIPT=\"${fennel_test_dir}/bert_reference.py\""
  "FENNEL_UTF8PROC_LIBRARY=\"${fennel_utf8proc_real}\""
  "FENNEL_FUZZ_CORPUS=\"${CMAKE_CURRENT_LIST_DIR}/fuzz/fennel\""
  "FENNEL_FUZZ_WORK_CORPUS=\"${CMAKE_SOURCE_DIR}/build-fuzz/fennel/corpus\""
  "FENNEL_NODE=\"${FENNEL_NODE}\""
  "FENNEL_ORACLE_DIR=\"${fennel_oracle_dir}\"")
add_dependencies(fennel_tests fennel_oracle fennel_oracle_script)

# Links only the registry's header: the BertTokenizer registration must survive a static link.
pelora_add_gtest(fennel_registry_tests
  SOURCES ${fennel_test_dir}/registry_test.cc
  LIBS fennel)

pelora_add_fuzz(fennel_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fennel_fuzz.cc
  LIBS fennel
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fennel)
