// Proposal boxes in image coordinates from per-anchor scores and box deltas, computed on the
// host: decoding, clipping, size filter, a bounded heap for the pre-suppression cut and
// suppression with a packed alive mask.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RPN_PROPOSAL_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RPN_PROPOSAL_X86_ARM_H

#include "layers/rpnproposal_base.h"

namespace hpc {
namespace yewwrapper {

class RpnProposalX86_ARM : public RpnProposalBase {
 public:
  void prepare() override {}
  Executor *createExecutor(Executor *reuse) override;
};

class RpnProposalClampedX86_ARM : public RpnProposalBase {
 public:
  // Also plans tops 1 and 2 (scores, anchor ids) for the full count again.
  void reshape() override;
  void prepare() override {}
  Executor *createExecutor(Executor *reuse) override;
};

class RpnProposalExecutorX86_ARM : public Executor {
 public:
  void execute() override;
  Layer *layer = nullptr;
};

class RpnProposalClampedExecutorX86_ARM : public Executor {
 public:
  void execute() override;
  Layer *layer = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
