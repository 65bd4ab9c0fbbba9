/*
 * Gives the shared recurrent base four gates, the SLLSTM operator calls and W_s shaped first.
 */
#include "parameters/sllstm_base_param.h"

namespace hpc {
namespace yewwrapper {

const SequenceRecurrentOps kSllstmOps = {
    4, true, "yewwrapper_m/src/yewwrapper/parameters/sllstm_base_param", 56, 59,
    yew_x86_sllstm_output_shape, yew_x86_sllstm_check};

}  // namespace yewwrapper
}  // namespace hpc
