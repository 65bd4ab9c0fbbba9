/*
 * Forwards each call to the NetImpl that the Net owns for its whole life. Only init does more,
 * joining the build and the memory planning into one step, so markOutput and setMemoryReuse must
 * be called before it to affect the plan.
 */
#include "net.h"

#include "netimpl.h"
#include "netmodel.h"

namespace hpc {
namespace yewwrapper {

Net::Net() : impl(new NetImpl()) {}

Net::~Net() { delete impl; }

void Net::markOutput(const std::string &name) { impl->markOutput(name); }

bool Net::init(NetModel *model) {
  // Planning walks the built layers, so it runs only after a successful build.
  if (!model || !impl->init(model->getImpl())) return false;
  impl->planMemory();
  return true;
}

bool Net::reshape() { return impl->reshape(); }

void Net::forward() { impl->forward(); }

void Net::forwardRange(const std::string &from, const std::string &to) {
  impl->forwardRange(from, to);
}

const std::vector<NetTensor *> &Net::getInputs() const { return impl->getInputs(); }

const std::vector<NetTensor *> &Net::getOutputs() const { return impl->getOutputs(); }

NetTensor *Net::getTensor(const std::string &name) const { return impl->getTensor(name); }

Layer *Net::getLayer(const std::string &name) const { return impl->getLayer(name); }

int32_t Net::getDeviceType() const { return impl->getDeviceType(); }

void Net::setMemoryReuse(bool on) { impl->setMemoryReuse(on); }

}  // namespace yewwrapper
}  // namespace hpc
