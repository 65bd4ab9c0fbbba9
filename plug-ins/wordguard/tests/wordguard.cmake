pelora_add_gtest(wordguard_text_tests EACH_CASE
  SOURCES
    char_equivalence_test.cc
    pinyin_table_test.cc
    variant_dict_test.cc
  LIBS wordguard_engine)

# Replaces operator new to fail on demand, so it is a program of its own.
pelora_add_gtest(wordguard_dict_fill_tests EACH_CASE
  SOURCES variant_dict_fill_test.cc
  LIBS wordguard_engine)

# Generating the table again gives the same file.
add_test(NAME wordguard_pinyin_table_regenerates
  COMMAND sh -c "\"$0\" \"$1\" \"$2\" \"$3\" \"$4\" && cmp \"$4\" \"$5\""
          ${WORDGUARD_PYTHON} ${WORDGUARD_GENERATOR} ${WORDGUARD_PINYIN_SOURCE}
          ${WORDGUARD_OVERRIDE} ${CMAKE_CURRENT_BINARY_DIR}/pinyin_table_again.cc
          ${WORDGUARD_TABLE})
set_tests_properties(wordguard_pinyin_table_regenerates PROPERTIES TIMEOUT 120)

pelora_add_gtest(wordguard_engine_tests
  SOURCES
    automaton_test.cc
    detection_test.cc
    search_property_test.cc
  LIBS wordguard_engine)

pelora_add_fuzz(wordguard_detect_fuzz
  SOURCES fuzz/detect_fuzz.cc
  LIBS wordguard_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/detect)

# A stand-in for the tansy annotator, named "tansy". It stays out of the folder beside the core,
# where the real one lands: the tests load it by path, and the registered name then wins.
pelora_add_plugin(wordguard_stub_tansy SOURCES ${CMAKE_CURRENT_LIST_DIR}/stub_tansy.cc LIBS pelora pelora_core
                  OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/stub NO_INSTALL)

# A package opened whole, its nested annotator the stand-in above.
pelora_add_fuzz(wordguard_package_fuzz
  SOURCES fuzz/package_fuzz.cc
  LIBS wordguard_engine pelora pelora_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/package)
target_compile_definitions(wordguard_package_fuzz PRIVATE
                           WORDGUARD_STUB_TANSY="$<TARGET_FILE:wordguard_stub_tansy>")
add_dependencies(wordguard_package_fuzz wordguard_stub_tansy)
# Its dlclose stands in for the C library's (see package_fuzz.cc).
target_link_options(wordguard_package_fuzz PRIVATE -Wl,--export-dynamic-symbol=dlclose)

pelora_add_gtest(wordguard_plugin_tests EACH_CASE
  SOURCES
    open_test.cc
    plugin_test.cc
    process_test.cc
  LIBS wordguard_engine ${CMAKE_DL_LIBS})
target_include_directories(wordguard_plugin_tests PRIVATE ${CMAKE_SOURCE_DIR}/pelora/tests)
target_compile_definitions(wordguard_plugin_tests PRIVATE
                           WORDGUARD_STUB_TANSY="$<TARGET_FILE:wordguard_stub_tansy>"
                           WORDGUARD_PLUGIN_FILE="$<TARGET_FILE:wordguard>")
add_dependencies(wordguard_plugin_tests wordguard wordguard_stub_tansy)

# The package the build makes, opened with the real tansy and pelora_dorn beside the core.
pelora_add_gtest(wordguard_default_package_tests
  SOURCES default_package_test.cc
  LIBS wordguard_engine pelora pelora_core)
target_compile_definitions(wordguard_default_package_tests PRIVATE
                           WORDGUARD_PLUGIN_FILE="$<TARGET_FILE:wordguard>"
                           WORDGUARD_DEFAULT_PACKAGE="${WORDGUARD_DEFAULT_PACKAGE}"
                           WORDGUARD_PACKAGE_SCRIPT="${WORDGUARD_PACKAGE_SCRIPT}"
                           WORDGUARD_KEYWORDS="${WORDGUARD_KEYWORDS}"
                           WORDGUARD_PYTHON="${WORDGUARD_PYTHON}"
                           WORDGUARD_PACKAGE_TOOL="${WORDGUARD_PACKAGE_TOOL}")
add_dependencies(wordguard_default_package_tests wordguard tansy pelora_dorn
                 wordguard_default_package)

# Its file-local kInternal clashes with open_test.cc's: no unity batch for it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/process_test.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
