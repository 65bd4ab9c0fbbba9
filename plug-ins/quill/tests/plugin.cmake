# quill.plp as applications reach it: through the front end, found beside the core by name.
# ta_echo, ta_bare, asp_a and tp_device are the front end's and the core's test plug-ins.
foreach(prog quill_plugin_tests quill_thread_tests)
  if(prog STREQUAL "quill_plugin_tests")
    set(src plugin_test.cc)
    set(labels "")
  else()
    set(src thread_test.cc)
    set(labels tsan)
  endif()
  pelora_add_gtest(${prog} SOURCES ${src} LIBS quill_core ZLIB::ZLIB ${CMAKE_DL_LIBS}
                   LABELS ${labels})
  target_include_directories(${prog} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(${prog} quill ta_echo ta_bare asp_a tp_device)
endforeach()
