/*
 * Turns one network text plus named weights into a loaded net by either of two routes, a caffe
 * message or a text map, and reduces the outcome to a Stop value. Both routes end in
 * LayerNetRun::load, so a test can compare them on equal input.
 */
#include "normalisation_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "log.h"
#include "stream_support.h"
#include "weights.h"

namespace yewwrapper_test {

const char *pathName(Path p) { return p == Path::Caffe ? "caffe message" : "text map"; }

std::string describe(const std::vector<std::pair<std::string, Shape>> &inputs,
                     const std::string &layers) {
  std::string text;
  for (const auto &in : inputs) text += "input: \"" + in.first + "\" ";
  // Dims follow all the names, four per input in the same order, so the second input owns dims 4
  // to 7.
  for (const auto &in : inputs)
    for (int64_t d : {in.second.n, in.second.c, in.second.h, in.second.w})
      text += "input_dim: " + std::to_string(d) + " ";
  return text + layers;
}

Stop PathRun::load(Path path, const std::string &text, const Weights &weights,
                   const NetModelOptions &options) {
  thrown = 0;
  bool ok = false;
  try {
    if (path == Path::Caffe) {
      caffe::NetParameter message;
      if (!google::protobuf::TextFormat::ParseFromString(text, &message)) {
        // Also fails the test, so a malformed description can't pass for an expected ModelFalse.
        ADD_FAILURE() << "does not parse as a caffe message: " << text;
        return Stop::ModelFalse;
      }
      for (const auto &w : weights) addBlob(message, w.first, w.second);
      ok = LayerNetRun::load(message, options);
    } else {
      ParamTree tree;
      MemoryInputStream in(text);
      if (!tree.parse(in)) {
        ADD_FAILURE() << "does not parse as a text map: " << text;
        return Stop::ModelFalse;
      }
      WeightMap map;
      for (const auto &w : weights) map[w.first] = w.second;
      // The ParamMap is built on a raw pointer; the heap copy keeps its address when trees_ grows.
      trees_.push_back(std::make_unique<ParamTree>(std::move(tree)));
      ok = LayerNetRun::load(ParamMap(trees_.back().get()), map, options);
    }
  } catch (const check_error &e) {
    thrown = e.status;
    return Stop::ModelThrew;
  }
  if (ok) return Stop::None;
  // After a false load, an existing net means the model stage had passed.
  return net() ? Stop::Net : Stop::ModelFalse;
}

std::string logLineText(const char *source, int line, const std::string &message) {
  return std::string("[YEWWrapper ") + getVersion() + "][" + source + ":" + std::to_string(line) +
         "]" + message;
}

}  // namespace yewwrapper_test
