# yewwrapper_opencv_oracle(<test> <script> <define>): before <test> builds, <script> writes its
# caffe networks and OpenCV's results into a folder (caffe_opencv_oracle.py), which the test finds
# through the macro <define>; the test gets the reader of those folders.
set(yewwrapper_oracle_dir ${CMAKE_CURRENT_LIST_DIR})
function(yewwrapper_opencv_oracle test script define)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${test}_opencv)
  add_custom_command(
    OUTPUT ${folder}/cases.txt
    COMMAND /usr/bin/python3 ${yewwrapper_oracle_dir}/${script} ${folder}
    DEPENDS ${yewwrapper_oracle_dir}/${script} ${yewwrapper_oracle_dir}/caffe_opencv_oracle.py
    COMMENT "Running the networks of ${script} through OpenCV"
    VERBATIM)
  add_custom_target(${test}_opencv_cases DEPENDS ${folder}/cases.txt)
  add_dependencies(${test} ${test}_opencv_cases)
  target_sources(${test} PRIVATE ${yewwrapper_oracle_dir}/opencv_oracle_support.cc)
  target_compile_definitions(${test} PRIVATE ${define}="${folder}")
endfunction()
