# The handler goes through the core's loader, as applications get it: the tests load profiler.plp
# from the library folder, and the round trip drives the test annotator ta_echo.
foreach(prog profiler_tests profiler_thread_tests)
  if(prog STREQUAL "profiler_tests")
    set(src ${CMAKE_CURRENT_LIST_DIR}/profiler_test.cc)
    set(labels "")
  else()
    set(src ${CMAKE_CURRENT_LIST_DIR}/profiler_thread_test.cc)
    set(labels tsan)
  endif()
  pelora_add_gtest(${prog} SOURCES ${src} LIBS pelora pelora_core ${CMAKE_DL_LIBS} LABELS ${labels})
  target_include_directories(${prog} PRIVATE ${CMAKE_SOURCE_DIR}/pelora/tests)
  target_compile_definitions(${prog} PRIVATE
                             PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                             PROFILER_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}"
                             PROFILER_PYTHON="/usr/bin/python3"
                             PROFILER_TRACE_TOOL="${CMAKE_SOURCE_DIR}/tools/pelora_trace.py")
  add_dependencies(${prog} profiler ta_echo)
endforeach()

# The reader: golden text, trace-event JSON and its errors, on traces the test writes.
add_test(NAME pelora_trace_tool
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pelora_trace_test.py
                 ${CMAKE_SOURCE_DIR}/tools/pelora_trace.py)
set_tests_properties(pelora_trace_tool PROPERTIES TIMEOUT 120)
