pelora_add_gtest(wordguard_demo_dialogue_tests
  SOURCES dialogue_test.cc
  LIBS wordguard_demo_dialogue)

# Runs the program itself with piped input; the package and the plug-ins it opens at run time are
# built first.
pelora_add_gtest(wordguard_demo_tests
  SOURCES
    piped_input_test.cc
    keyword_hits_test.cc
  LIBS wordguard_demo_dialogue wordguard_engine pelora pelora_core)
target_compile_definitions(wordguard_demo_tests PRIVATE
  WORDGUARD_DEMO_PROGRAM="$<TARGET_FILE:wordguard_demo>"
  WORDGUARD_DEMO_BUILD_DIR="${CMAKE_BINARY_DIR}"
  WORDGUARD_DEFAULT_PACKAGE="${WORDGUARD_DEFAULT_PACKAGE}")
add_dependencies(wordguard_demo_tests wordguard_demo wordguard tansy pelora_dorn
                 wordguard_default_package)
