// Runs the caffe networks that OpenCV's DNN module ran at build time (caffe_opencv_oracle.py)
// through the layer library and compares the tops.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_OPENCV_ORACLE_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_OPENCV_ORACLE_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "normalisation_support.h"
#include "oracle_support.h"

namespace yewwrapper_test {

// Loads the case the way a caffe user gives it: the text, with the blobs of the caffemodel.
bool loadCaffeFiles(LayerNetRun &run, const OracleCase &c);

// Each top of the case within tolerance · max(1, |want|) of what run computed.
void expectTopsNear(LayerNetRun &run, const OracleCase &c, double tolerance);

// Loads every case by both description paths, runs it on its input and compares its tops.
void expectCasesMatchBothPaths(const std::vector<OracleCase> &cases, double tolerance);

}  // namespace yewwrapper_test

#endif
