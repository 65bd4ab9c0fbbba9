// A network whose ROIs name an image the feature map does not have: the front end's forward
// reports the plug-in's internal error, the outputs keep what the last good run wrote, and the
// same network runs again once its ROIs are sound.
#include <cmath>
#include <cstring>

#include "default_fixture.h"
#include "dorn_fixture.h"
#include "graph_tool.h"

namespace {

using loom_default_test::floats;

constexpr char kConfig[] = R"({"workspaces": {"default": {}}})";

// x [1, 2, 4, 4] and two ROIs through roipooling and psroialignpooling (2 x 2 bins each).
constexpr char kGraph[] = R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [1, 4, 4, 4]},
                {"name": "rois", "dtype": "FLOAT32", "dims": [2, 5]}],
  "ops": [{"typecode": "0x119", "inputs": ["x", "rois"], "outputs": ["p"], "settings": [
             {"item": 2, "dtype": "UINT32", "value": 2}, {"item": 3, "dtype": "UINT32", "value": 2}]},
          {"typecode": "0x120", "inputs": ["x", "rois"], "outputs": ["q"], "settings": [
             {"item": 2, "dtype": "UINT32", "value": 1}, {"item": 3, "dtype": "UINT32", "value": 2}]}],
  "outputs": [{"tensor": "p", "name": "p"}, {"tensor": "q", "name": "q"}]})";

class RoiPlugin : public dorn_test::DornTest {
 protected:
  void write(const char *name, const floats &v) {
    pelora_tensor_t *t = nullptr;
    ASSERT_EQ(pelora_nn_get_tensor(nn, name, &t), 0);
    std::memcpy(t->data, v.data(), v.size() * sizeof(float));
    pelora_tensor_free(&t);
  }
  floats read(const char *name, size_t count) {
    pelora_tensor_t *t = nullptr;
    EXPECT_EQ(pelora_nn_get_tensor(nn, name, &t), 0);
    if (!t) return {};
    const float *p = static_cast<const float *>(t->data);
    floats v(p, p + count);
    pelora_tensor_free(&t);
    return v;
  }
  pelora_nn_t *nn = nullptr;
};

TEST_F(RoiPlugin, BatchIndexOutsideTheImagesFailsTheForwardAndTheNetworkGoesOn) {
  pelora_model_t *model = folder_model(
      dorn_test::package_files("net", kConfig, graph_file(kGraph)));
  ASSERT_NE(model, nullptr);
  nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
  ASSERT_NE(nn, nullptr);
  ASSERT_EQ(pelora_nn_prepare(nn), 0);
  floats x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i));
  write("x", x);
  const floats good = {0, 0, 0, 3, 3, 0, 1, 1, 2, 2};
  write("rois", good);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  const floats p = read("p", 32), q = read("q", 8);

  // One image: 1 is one past; NaN and 2^32 name none (2^32 would wrap to 0 in 32 bits).
  for (float bad : {1.0f, -1.0f, NAN, 4294967296.0f}) {
    SCOPED_TRACE(bad);
    // A first ROI unlike the good run's: a forward that wrote as it went would change p.
    floats rois = {0, 1, 0, 3, 2, bad, 1, 1, 2, 2};
    write("rois", rois);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelora_nn_forward(nn), PELORA_E_PLUGIN_INTERNAL);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("(roi_batches_in_range(v))", loom_default_test::first_check(log));
    EXPECT_EQ(p, read("p", 32));
    EXPECT_EQ(q, read("q", 8));
  }
  write("rois", good);
  EXPECT_EQ(pelora_nn_forward(nn), 0);
  EXPECT_EQ(p, read("p", 32));
  EXPECT_EQ(q, read("q", 8));
  pelora_nn_destroy(&nn);
}

}  // namespace
