// The one translation unit of caffe_proto: the classes protoc generates from caffe_full.proto,
// plus what the backend relies on from the moment the plug-in is loaded.
#include "caffe_full.pb.cc"

namespace {

// The library builds a string field's declared default on its first read. Build all six while
// the plug-in loads, so that afterwards they are only ever read, from any thread, without the
// first readers racing into the library's lazy initialisation.
struct DefaultStringsAtLoad {
  DefaultStringsAtLoad() {
    (void)caffe::QuantizeParameter::default_instance().type();
    (void)caffe::FillerParameter::default_instance().type();
    (void)caffe::SolverParameter::default_instance().regularization_type();
    (void)caffe::LayerParameter::default_instance().top_data_type();
    (void)caffe::WindowDataParameter::default_instance().crop_mode();
    (void)caffe::V0LayerParameter::default_instance().det_crop_mode();
  }
} default_strings_at_load;

}  // namespace
