# A user who only wants the demo installs the runtime package set: the kit must configure with
# tests and benchmarks off without looking for, or linking, any test or benchmark oracle.
# (runtime_build_check.py --build also builds the demo that way and runs it; scripts/demo is that
# whole path.)
add_test(NAME runtime_build_needs_no_oracle
  COMMAND ${WORDGUARD_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/runtime_build_check.py
          ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/runtime_build_check)
set_tests_properties(runtime_build_needs_no_oracle PROPERTIES ENVIRONMENT "CMAKE=${CMAKE_COMMAND}")
