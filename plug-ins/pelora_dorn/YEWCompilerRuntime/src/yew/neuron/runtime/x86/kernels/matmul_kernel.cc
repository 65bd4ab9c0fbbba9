// Batched matrix multiply of input 0 (A) by input 1 (B), each [batch, rows, cols], in one of
// four operand forms.
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {
namespace {

// The forms of a mode: the rows of every level agree on them.
const MatmulRow *modeRow(int32_t mode) { return findMatmulRow(mode, "sse"); }

int64_t outputBatch(int32_t bA, int32_t bB) { return bB > 1 ? bB : bA >= 2 ? bA : 1; }

}  // namespace

int32_t matmul_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &mode);
}

// m, n and k by the operand forms: A is m x k ('N') or k x m ('T'), B k x n or n x k.
bool matmul_kernel::sizes(int32_t v[5]) const {
  if (inputs.count() < 2 || mode < 1 || mode > 4) return false;
  int32_t a[3], b[3];
  if (!extents(inputs[0]->shape, 3, a) || !extents(inputs[1]->shape, 3, b)) return false;
  const MatmulRow &row = *modeRow(mode);
  const int32_t m = row.a == 'N' ? a[1] : a[2], kA = row.a == 'N' ? a[2] : a[1];
  const int32_t n = row.b == 'N' ? b[2] : b[1], kB = row.b == 'N' ? b[1] : b[2];
  if (kA != kB) return false;
  if (a[0] != b[0] && a[0] != 1 && b[0] != 1) return false;
  // The GEMM addresses each operand in int32 offsets.
  if (count32({m, kA}) < 0 || count32({kA, n}) < 0 || count32({m, n}) < 0) return false;
  v[0] = a[0], v[1] = b[0], v[2] = m, v[3] = n, v[4] = kA;
  return true;
}

int32_t matmul_kernel::reshape() {
  if (mode < 1 || mode > 4) return 0;
  int32_t v[5];
  if (outputs.count() < 1 || !sizes(v)) return -11;
  setShape4d(outputs[0]->shape, outputBatch(v[0], v[1]), v[2], v[3], 1);
  return 0;
}

uint64_t matmul_kernel::getWorkspaceSize() {
  if (inputs.count() == 0) return 0;  // without its tensors it runs nothing
  const MatmulRow *row = modeRow(mode);
  const char na[2] = {row ? row->a : 'N', 0}, nb[2] = {row ? row->b : 'N', 0};
  switch (gemmLevel()) {
    case isa::isa4096:
      return static_cast<uint64_t>(matmul_fp32_workspace_bytes_isa4096(na, nb));
    case isa::avx_fma:
      return static_cast<uint64_t>(matmul_fp32_workspace_bytes_fma());
    case 1:
      return static_cast<uint64_t>(matmul_fp32_workspace_bytes_sse());
    default:
      return 0;
  }
}

int32_t matmul_kernel::execute() {
  Buffer *buffer = static_cast<Buffer *>(workspaceBuffer);
  workspace = buffer ? buffer->data : nullptr;
  const uint64_t level = gemmLevel();
  if (level == 0) return -10;
  if (mode < 1 || mode > 4) return 0;
  int32_t v[5];
  if (outputs.count() < 1 || !sizes(v)) return -11;
  const int64_t batch = outputBatch(v[0], v[1]);
  const float *A = tensorFloats(inputs[0], countOf({v[0], v[2], v[4]}));
  const float *B = tensorFloats(inputs[1], countOf({v[1], v[4], v[3]}));
  float *C = tensorFloats(outputs[0], countOf({batch, v[2], v[3]}));
  if (!A || !B || !C || !workspaceOf(static_cast<int64_t>(getWorkspaceSize()))) return -11;
  const MatmulRow *row = findMatmulRow(mode, atLevel(level, "isa4096", "fma", "sse"));
  if (!row) return -10;
  return row->entry(A, B, &v[0], &v[1], &v[2], &v[3], &v[4], workspace, C);
}

}  // namespace yew::neuron::runtime::x86
