# The one trivial handler is bench_aspect, the recording aspect plug-in of the core tests built
# quietly (core/tests/aspects.cmake); it lands beside the core, where the loader finds it.
if(TARGET bench_aspect)
  add_dependencies(bench_pointcut_bench bench_aspect)
endif()
