# The one trivial handler: the recording aspect plug-in of the core tests, counting quietly. It
# lands beside the core, where the loader finds it by bare name.
pelora_add_plugin(bench_aspect SOURCES ${CMAKE_SOURCE_DIR}/core/tests/plugins/aspect_plugin.cc
                  LIBS pelora_core OUTPUT_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
target_compile_definitions(bench_aspect PRIVATE ASP_NAME=bench_aspect ASP_QUIET)
add_dependencies(bench_pointcut_bench bench_aspect)
