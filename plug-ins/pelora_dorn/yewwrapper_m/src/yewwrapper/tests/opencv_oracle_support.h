// Reads the caffe networks that OpenCV's DNN module ran at build time (caffe_opencv_oracle.py):
// per case the description, the input, the weight blobs and the tops OpenCV computed.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_OPENCV_ORACLE_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_OPENCV_ORACLE_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "normalisation_support.h"

namespace yewwrapper_test {

struct OracleCase {
  std::string name;
  std::string text;   // caffe text of the network
  std::string model;  // path of the caffemodel beside it (blobs with their shapes)
  std::vector<float> input;
  Weights weights;
  std::vector<std::pair<std::string, std::vector<float>>> tops;
};

// Every case listed in folder/cases.txt; a test failure (and no cases) when the folder has none.
std::vector<OracleCase> readOracleCases(const std::string &folder);

// Loads the case the way a caffe user gives it: the text, with the blobs of the caffemodel.
bool loadCaffeFiles(LayerNetRun &run, const OracleCase &c);

// Each top of the case within tolerance · max(1, |want|) of what run computed.
void expectTopsNear(LayerNetRun &run, const OracleCase &c, double tolerance);

// Loads every case by both description paths, runs it on its input and compares its tops.
void expectCasesMatchBothPaths(const std::vector<OracleCase> &cases, double tolerance);

}  // namespace yewwrapper_test

#endif
