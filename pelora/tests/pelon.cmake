# The JSON conformance corpus lives beside the repository; a build elsewhere names it here.
set(PELON_JSON_SUITE_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata/json-suite" CACHE PATH
    "JSON conformance corpus (y_*, n_*, i_* files) read by the pelon parser tests")

# The exported document interface, through libpelora.
pelora_add_gtest(pelon_tests
  SOURCES
    pelon_item_test.cc
    pelon_block_test.cc
    pelon_extend_test.cc
    pelon_parse_test.cc
    pelon_print_test.cc
  LIBS pelora pelora_core)
target_include_directories(pelon_tests PRIVATE ${CMAKE_SOURCE_DIR}/common)
target_compile_definitions(pelon_tests PRIVATE
  "PELON_JSON_SUITE_DIR=\"${PELON_JSON_SUITE_DIR}\""
  "PELON_GOLDEN_DIR=\"${CMAKE_SOURCE_DIR}/testdata/pelon\""
  "PELON_LOCALE_DIR=\"${CMAKE_CURRENT_BINARY_DIR}/locale\"")

pelora_add_gtest(pelon_block_thread_tests
  SOURCES pelon_block_thread_test.cc
  LIBS pelora pelora_core
  LABELS tsan)

# The internal operations, compiled straight into the test (libpelora keeps them hidden).
pelora_add_gtest(pelon_internal_tests
  SOURCES
    pelon_internal_test.cc
    ${PELON_SOURCES}
  LIBS pelora_core)
target_include_directories(pelon_internal_tests PRIVATE ${CMAKE_SOURCE_DIR}/pelora/pelon
                           ${CMAKE_SOURCE_DIR}/common)

# libpelora exports the document interface and nothing of its internals.
add_test(NAME pelon_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelon_add_item_to_array;pelon_add_item_to_object;pelon_add_item_to_object_with_const_name;pelon_array_size;pelon_child;pelon_create_array;pelon_create_binary;pelon_create_bool;pelon_create_const_string;pelon_create_double;pelon_create_ext_object;pelon_create_false;pelon_create_int;pelon_create_null;pelon_create_object;pelon_create_string;pelon_create_true;pelon_deep_delete;pelon_delete_item_from_array;pelon_delete_item_from_object;pelon_detach_from_array;pelon_detach_item_from_object;pelon_detach_item_via_ptr;pelon_duplicate;pelon_empty;pelon_error_info;pelon_free_string;pelon_get_array_item;pelon_get_binary_data;pelon_get_binary_length;pelon_get_binary_type;pelon_get_double;pelon_get_ext_data;pelon_get_ext_type;pelon_get_extend_handle;pelon_get_int;pelon_get_object_item;pelon_get_string;pelon_has_child;pelon_insert_item_in_array;pelon_is_array;pelon_is_binary;pelon_is_bool;pelon_is_double;pelon_is_ext_object;pelon_is_false;pelon_is_int;pelon_is_null;pelon_is_number;pelon_is_object;pelon_is_string;pelon_is_true;pelon_key;pelon_next;pelon_parse;pelon_parse_extend;pelon_parse_shallow;pelon_print;pelon_register_extend_type;pelon_replace_item_via_ptr;pelon_reset_hooks;pelon_set_extend_handle;pelon_set_hooks;pelon_shallow_delete;pelon_unregister_all_extend_type;pelon_unregister_extend_type"
          "-DFORBIDDEN=^pelon_(add_(null|true|false|bool|double|int|string|raw|object|array)_to_object|add_item_reference|create_[a-z]+_reference|create_raw|create_[a-z]+_array|.*case_insensitive|replace_item_in|compare|is_invalid|is_raw|parse_with_opts|print_buffered|print_preallocated|print_convert|base64|minify|find_extend|extend_fix_up|release_chain|current_hooks|malloc|free$|strdup|new_item|read_number|format_number|kind)"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
