# The runtime's ROI align pooling and detection output beside the operator library's.
target_link_libraries(bench_yncr_roi_bench PRIVATE yew_runtime yew_x86_operators)
