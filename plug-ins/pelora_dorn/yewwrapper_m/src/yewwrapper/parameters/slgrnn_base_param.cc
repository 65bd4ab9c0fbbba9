/*
 * Gives the shared recurrent base three gates, the SLGRNN operator calls and W_s shaped last.
 */
#include "parameters/slgrnn_base_param.h"

namespace hpc {
namespace yewwrapper {

const SequenceRecurrentOps kSlgrnnOps = {
    3, false, "yewwrapper_m/src/yewwrapper/parameters/slgrnn_base_param", 56, 62,
    yew_x86_slgrnn_output_shape, yew_x86_slgrnn_check};

}  // namespace yewwrapper
}  // namespace hpc
