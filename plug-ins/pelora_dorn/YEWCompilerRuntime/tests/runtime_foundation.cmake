# The runtime's foundations in one program: logger, CPU record, half precision, aligned memory,
# arrays, the constant codec, tensors and reorders, the x86 runtime's blocks, the kernel registry
# and the kernel base. numpy (by the shared reference helper) checks the half precision
# conversions; the operator library's guarded buffers catch stray accesses.
pelora_add_gtest(yew_runtime_foundation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cc ${CMAKE_CURRENT_LIST_DIR}/machine_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/array_test.cc ${CMAKE_CURRENT_LIST_DIR}/constant_codec_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/tensor_reorder_test.cc ${CMAKE_CURRENT_LIST_DIR}/kernel_registry_test.cc
  LIBS yew_runtime yew_common_cpuid ZLIB::ZLIB yew_x86_test_support yew_x86_python_reference)

# libFuzzer target of the constant decoder (scripts/fuzz-yncr-codec); the plain build replays its
# seeds, which tools/codec_seeds wrote from the encoder.
pelora_add_fuzz(yew_constant_codec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/constant_codec_fuzz.cc
  LIBS yew_runtime ZLIB::ZLIB
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/codec_seeds)
