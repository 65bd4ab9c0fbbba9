// The module record and the op table of the default module. The table's order is the one the
// framework's callers know; podroialignpooling appears twice and lookups find the first entry.
#include "default_module.h"

#include "conv_ops.h"
#include "image_sampling.h"
#include "lstm.h"
#include "movement.h"
#include "op_types.h"
#include "pool_norm.h"
#include "reduce.h"
#include "roi_pooling.h"
#include "topk.h"

namespace {

// Publishes the operators as a table of function pointers, one row per operator type, inside the
// module record that also carries the workspace and memory type callbacks. The macro derives a
// row's five functions from the operator's name.
#define BUILT(name)                                                                     \
  {&op_tp_##name, op_##name##_create, op_##name##_config, op_##name##_destroy,          \
   op_##name##_free, op_##name##_prepare},

// The topk row is written out because its functions lack the op_ prefix. The row of nulls has to
// stay last: the module record carries no entry count.
const op_table_entry_t default_ops[] = {
    BUILT(sqrt) BUILT(abs) BUILT(floor) BUILT(add) BUILT(sub)
    BUILT(write_input) BUILT(read_output)
    BUILT(relu) BUILT(tanh) BUILT(prelu)
    BUILT(conv_2d) BUILT(deform_conv_2d) BUILT(deconv_2d) BUILT(lrn)
    BUILT(pool) BUILT(ip) BUILT(bn) BUILT(batchnorm) BUILT(concat)
    BUILT(slice) BUILT(interp)
    BUILT(sigmoid)
    BUILT(softmax)
    BUILT(eltwise)
    BUILT(reshape) BUILT(transpose) BUILT(subpixel) BUILT(heatmap2coord)
    BUILT(exchange) BUILT(roipooling) BUILT(roialignpooling)
    BUILT(psroipooling) BUILT(correlation) BUILT(psroimaskpooling)
    BUILT(bilateralslice)
    BUILT(relu6) BUILT(scale)
    BUILT(shufflechannel) BUILT(psroialignpooling) BUILT(pad)
    BUILT(quant_dequant) BUILT(quant_dequant_nnie) BUILT(podroialignpooling)
    BUILT(instancenorm)
    BUILT(mul) BUILT(div) BUILT(pow) BUILT(log) BUILT(exp)
    BUILT(matmul) BUILT(reducemin) BUILT(reducemax) BUILT(reducemean)
    BUILT(reduceprod) BUILT(reducesum) BUILT(reducel2)
    BUILT(podroialignpooling)
    BUILT(correlation1d) BUILT(lpnormalization) BUILT(gather) BUILT(argmax)
    BUILT(gridsample) BUILT(unfold)
    {&op_tp_topk, topk_create, topk_config, topk_destroy, topk_free, topk_prepare},
    BUILT(lstm)
    BUILT(hardsigmoid) BUILT(erf)
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef BUILT

// Shared by all workspaces of this module, as its address goes into each workspace_create call.
unsigned default_counter;

const mem_tp_t *default_mem_type() { return &cpu_mem_tp; }

// The settings are ignored. default_module_tp can be used before its definition because the header
// declares it.
workspace_t *default_workspace_new(const setting_entry_t *) {
  return workspace_create(&default_module_tp, "default:%d", &default_counter);
}

}  // namespace

// Initialised by position, so the order must follow the fields of module_type_t.
const module_type_t default_module_tp = {0, workspace_get_name, default_mem_type,
                                         default_workspace_new, workspace_destroy, default_ops};
