# The model file checks and the graph choice of the runtime builder, over model files that
# tools/yncr_model.py writes at test time.
set(YNCR_MODEL_TOOL ${CMAKE_SOURCE_DIR}/tools/yncr_model.py)
pelora_add_gtest(yew_runtime_builder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_builder_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
          ${CMAKE_CURRENT_LIST_DIR}/model_tool_codec_test.cc
  LIBS yew_runtime)
target_compile_definitions(yew_runtime_builder_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${YNCR_MODEL_TOOL}"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")

# The builder's fuzz target, over seeds the model writer makes at build time from fuzz/seeds/.
file(GLOB yncr_seed_descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/*.json)
set(yncr_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/yncr_builder_corpus)
set(yncr_fuzz_seeds)
foreach(description IN LISTS yncr_seed_descriptions)
  get_filename_component(seed_name ${description} NAME_WE)
  set(seed ${yncr_fuzz_corpus}/${seed_name}.yncr)
  add_custom_command(
    OUTPUT ${seed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${yncr_fuzz_corpus}
    COMMAND /usr/bin/python3 ${YNCR_MODEL_TOOL} ${description} ${seed}
    DEPENDS ${description} ${YNCR_MODEL_TOOL} ${CMAKE_SOURCE_DIR}/tools/yncr_records.py
    COMMENT "Writing the model builder fuzz seed ${seed_name}"
    VERBATIM)
  list(APPEND yncr_fuzz_seeds ${seed})
endforeach()
add_custom_target(yncr_builder_fuzz_seeds ALL DEPENDS ${yncr_fuzz_seeds})
pelora_add_fuzz(yncr_builder_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/builder_fuzz.cc
  LIBS yew_runtime
  CORPUS ${yncr_fuzz_corpus})
add_dependencies(yncr_builder_fuzz yncr_builder_fuzz_seeds)
