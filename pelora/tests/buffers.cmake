# Buffers and memory pools. The fake devices testdev and testdev2 are real plug-in files; they land
# next to the core, which finds them by bare file name.
set(buffer_test_devices testdev testdev2)
foreach(dev ${buffer_test_devices})
  pelora_add_test_plugin(${dev} SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/testdev.cc
                         NAME_MACRO TD_NAME)
endforeach()

pelora_add_gtest(pelora_buffer_tests
  SOURCES buffer_test.cc buffer_copy_test.cc mempool_test.cc
  LIBS pelora)
pelora_add_gtest(pelora_buffer_thread_tests
  SOURCES mempool_thread_test.cc
  LIBS pelora
  LABELS tsan)
foreach(t pelora_buffer_tests pelora_buffer_thread_tests)
  # The tests read buffer records directly to build the cases the interface cannot make.
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/pelora/src
                             ${CMAKE_CURRENT_LIST_DIR}/plugins)
  add_dependencies(${t} ${buffer_test_devices})
endforeach()

# A device unloaded while its objects live; vanishdev.plp is a plug-in whose code really goes.
pelora_add_test_plugin(vanishdev SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/vanishdev.cc
                       NAME_MACRO VD_NAME LIBS pelora_core)
pelora_add_gtest(pelora_device_unload_tests
  SOURCES device_unload_test.cc
  LIBS pelora
  LABELS tsan)
add_dependencies(pelora_device_unload_tests vanishdev)
