# Model packages and the model registry. The package readers are internal: their test program
# links the core's archive. Fixtures are made at run time with GNU tar, Python's zipfile and zlib.
find_package(ZLIB REQUIRED)
pelora_add_gtest(package_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_reader_test.cc
  LIBS pelora_core_static ZLIB::ZLIB)
pelora_add_gtest(model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_test.cc
  LIBS pelora_core ZLIB::ZLIB)
pelora_add_gtest(model_registry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_registry_test.cc
  LIBS pelora_core ZLIB::ZLIB
  LABELS tsan)

# Fuzz target over the package readers and meta.json; its seeds (real tar and ZIP packages, each
# behind a file name) are made at build time.
set(package_seeds ${CMAKE_CURRENT_BINARY_DIR}/package_fuzz_seeds)
add_custom_command(
  OUTPUT ${package_seeds}.stamp
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/fuzz/make_package_seeds.py ${package_seeds}
  COMMAND ${CMAKE_COMMAND} -E touch ${package_seeds}.stamp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/make_package_seeds.py
  COMMENT "Making the package fuzz seeds"
  VERBATIM)
add_custom_target(package_fuzz_seeds DEPENDS ${package_seeds}.stamp)
pelora_add_fuzz(package_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/package_fuzz.cc
  LIBS pelora_core_static
  CORPUS ${package_seeds})
add_dependencies(package_fuzz package_fuzz_seeds)

# The wipe of a nested archive, seen through wrapped malloc and free of the core's archive.
pelora_add_gtest(package_wipe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_wipe_test.cc
  LIBS pelora_core_static ZLIB::ZLIB)
target_link_options(package_wipe_tests PRIVATE -Wl,--wrap=malloc -Wl,--wrap=free)
