# The service end to end: Python clients (python3-websocket) against a host process that starts
# the kit with sorrel named in PELORA_ASPECT_CFG; the round trip drives the test annotator ta_echo.
add_executable(sorrel_host ${CMAKE_CURRENT_LIST_DIR}/sorrel_host.cc)
target_link_libraries(sorrel_host PRIVATE pelora pelora_core pelora_headers Threads::Threads)
add_dependencies(sorrel_host sorrel ta_echo)
add_test(NAME sorrel_service
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/sorrel_test.py $<TARGET_FILE:sorrel_host> -v)
set_tests_properties(sorrel_service PROPERTIES TIMEOUT 300)
# A real browser: headless chromium on a page of the root that collects the lines, read back
# through the DevTools protocol. Reported as skipped only when chromium is missing or cannot start.
add_test(NAME sorrel_browser
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/browser_test.py $<TARGET_FILE:sorrel_host> -v)
set_tests_properties(sorrel_browser PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "skipped '")
# Under ThreadSanitizer the cases where the poll thread serves beside the threads that broadcast
# run once more; a report on the host's standard error fails the case.
if(PELORA_TSAN)
  set_property(GLOBAL APPEND PROPERTY PELORA_TSAN_TESTS sorrel_host)
  add_test(NAME sorrel_service_threads
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/sorrel_test.py $<TARGET_FILE:sorrel_host>
                   -v ServiceTest.test_clients_get_the_lines_of_a_process_call
                   ServiceTest.test_http_is_answered_beside_many_connections
                   ServiceTest.test_signal_stops_serving_not_the_process)
  set_tests_properties(sorrel_service_threads PROPERTIES LABELS tsan TIMEOUT 300)
endif()
