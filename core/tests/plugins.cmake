# Plug-in registry and device bindings, with real test plug-ins built from one source. They land
# next to the core, whose RUNPATH lets the loader find them by bare file name.
set(core_test_plugins "")
function(core_test_plugin target)
  cmake_parse_arguments(ARG "" "NAME;TYPE" "DEFINES" ${ARGN})
  pelora_add_test_plugin(${target} SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/test_plugin.cc
                         NAME_MACRO TP_NAME NAME "${ARG_NAME}" LIBS pelora_core
                         DEFINES TP_TYPE=${ARG_TYPE} ${ARG_DEFINES})
  set(core_test_plugins ${core_test_plugins} ${target} PARENT_SCOPE)
endfunction()
core_test_plugin(tp_device TYPE 0)
core_test_plugin(tp_device2 TYPE 0)
core_test_plugin(tp_backend TYPE 1)
core_test_plugin(tp_annotator TYPE 3)
core_test_plugin(tp_aspect TYPE 0x40000004 DEFINES TP_NO_VERSION)
core_test_plugin(tp_install_fails TYPE 1 DEFINES TP_INSTALL_FAILS)
core_test_plugin(tp_misnamed NAME tp_other TYPE 3)
core_test_plugin(tp_no_register TYPE 1 DEFINES TP_NO_REGISTER)
core_test_plugin(tp_dup_a NAME tp_dup TYPE 1)
core_test_plugin(tp_dup_b NAME tp_dup TYPE 1)

pelora_add_gtest(core_plugin_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/plugin_registry_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/device_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/host_device_test.cc
  LIBS pelora_core ${CMAKE_DL_LIBS})
pelora_add_gtest(core_plugin_thread_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_thread_test.cc
  LIBS pelora_core
  LABELS tsan)
foreach(t core_plugin_tests core_plugin_thread_tests)
  target_compile_definitions(${t} PRIVATE
                             PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  add_dependencies(${t} ${core_test_plugins})
endforeach()
