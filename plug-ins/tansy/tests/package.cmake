# The generated model packages through tansy.plp, pelora_dorn.plp and the default module: the
# hand-set package in all three forms, the random one against its float64 reference, and the
# generator's byte-for-byte repeatability.
set(tansy_pkg_dir ${CMAKE_BINARY_DIR}/model/tansy)
set(tansy_pkg_test_dir ${tansy_pkg_dir}/test)
set(tansy_flagged ${CMAKE_SOURCE_DIR}/testdata/tansy/flagged.txt)
pelora_tansy_package(${tansy_pkg_test_dir}/tansy_handset.zip FORM zip FLAGGED ${tansy_flagged})
set(tansy_pkg_targets ${PELORA_TANSY_PACKAGE_TARGET})
pelora_tansy_package(${tansy_pkg_test_dir}/tansy_handset_folder FORM folder
                     FLAGGED ${tansy_flagged})
list(APPEND tansy_pkg_targets ${PELORA_TANSY_PACKAGE_TARGET})
pelora_tansy_package(${tansy_pkg_test_dir}/tansy_random.tar FORM tar VARIANT random SEED 7
                     REFERENCE ${tansy_pkg_test_dir}/tansy_random.json)
list(APPEND tansy_pkg_targets ${PELORA_TANSY_PACKAGE_TARGET})
pelora_tansy_package(${tansy_pkg_test_dir}/tansy_random.zip FORM zip VARIANT random SEED 7)
list(APPEND tansy_pkg_targets ${PELORA_TANSY_PACKAGE_TARGET})

pelora_add_gtest(tansy_package_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_test.cc
  LIBS pelora pelora_core)
target_compile_definitions(tansy_package_tests PRIVATE
  TANSY_PACKAGE_DIR="${tansy_pkg_dir}"
  TANSY_TEST_PACKAGE_DIR="${tansy_pkg_test_dir}"
  TANSY_FLAGGED_FILE="${tansy_flagged}"
  TANSY_GENERATOR="${PELORA_TANSY_PACKAGE_TOOL}"
  TANSY_GENERATOR_PYTHON="${PELORA_TANSY_PACKAGE_PYTHON}")
add_dependencies(tansy_package_tests tansy pelora_dorn tansy_default_package ${tansy_pkg_targets})
