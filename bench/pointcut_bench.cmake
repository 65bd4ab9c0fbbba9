# The one trivial handler: the recording aspect plug-in of the core tests, counting quietly. It
# lands beside the core, where the loader finds it by bare name.
pelora_add_test_plugin(bench_aspect SOURCE ${CMAKE_SOURCE_DIR}/core/tests/plugins/aspect_plugin.cc
                       NAME_MACRO ASP_NAME LIBS pelora_core DEFINES ASP_QUIET)
add_dependencies(bench_pointcut_bench bench_aspect)
