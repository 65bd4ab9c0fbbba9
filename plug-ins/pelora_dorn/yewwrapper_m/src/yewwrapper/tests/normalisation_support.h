// Runs one network description through either description path (caffe message or text map) and
// the x86 backend, reporting where the load stopped; shapes for the normalisation family's tests.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_NORMALISATION_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_NORMALISATION_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layer_net_support.h"
#include "parammap.h"

namespace yewwrapper_test {

using namespace hpc::yewwrapper;

enum class Path { Caffe, Map };
const char *pathName(Path p);

// N, C, H, W as a description writes them.
struct Shape {
  int64_t n, c, h, w;
  size_t count() const { return static_cast<size_t>(n * c * h * w); }
  size_t at(int64_t in, int64_t ic, int64_t ih, int64_t iw) const {
    return static_cast<size_t>(((in * c + ic) * h + ih) * w + iw);
  }
};

// "input: ... input_dim: ..." for the inputs, then the layer text. Both paths read it.
std::string describe(const std::vector<std::pair<std::string, Shape>> &inputs,
                     const std::string &layers);

using Weights = std::vector<std::pair<std::string, std::vector<float>>>;

// Where a load stopped: the model's load returned false or threw check_error (its status kept),
// or the net's init or reshape failed.
enum class Stop { None, ModelFalse, ModelThrew, Net };

// Both description paths through the x86 backend.
class PathRun : public LayerNetRun {
 public:
  Stop load(Path path, const std::string &text, const Weights &weights,
            const NetModelOptions &options = NetModelOptions{});

  int32_t thrown = 0;

 private:
  // Every text map loaded, kept while a model built from one may still be in use.
  std::vector<std::unique_ptr<ParamTree>> trees_;
};

// The library's log line for source, line and message.
std::string logLineText(const char *source, int line, const std::string &message);

}  // namespace yewwrapper_test

#endif
