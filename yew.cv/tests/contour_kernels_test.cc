// The contour kernels: the border follower's traces on hand-made images, against
// cv::findContours on random images (as a set of sequences: the listing order differs), past
// 32,767 borders, and the drawing of the traces.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "yew/cv/x86/contours.h"

namespace {

namespace k = yew::cv::x86;
using Seq = std::vector<std::pair<int, int>>;  // (row, column)

// Both outputs start with junk entries, three contours of two points and two hierarchy rows, so a
// call that appended instead of replacing would return extra sequences. The hierarchy must come
// back empty. Points are turned from (x, y) into (row, column), and the stride equals the width,
// so img must be packed.
std::vector<Seq> trace(const std::vector<uint8_t> &img, int h, int w, int ox = 0, int oy = 0) {
  std::vector<std::vector<yew::cv::Point>> contours(3, std::vector<yew::cv::Point>(2));
  std::vector<std::vector<int32_t>> hierarchy(2, std::vector<int32_t>(1));
  k::findContoursU8C1(h, w, w, img.data(), 1, 1, contours, hierarchy, ox, oy);
  EXPECT_TRUE(hierarchy.empty());
  std::vector<Seq> out;
  for (const auto &c : contours) {
    Seq s;
    for (const auto &p : c) s.push_back({p.y, p.x});
    out.push_back(s);
  }
  return out;
}

// The listed pixels are 200 on a zero ground or, inverted, 0 on a ground of 1, so both 1 and 200
// have to count as foreground.
std::vector<uint8_t> image(int h, int w, std::initializer_list<std::pair<int, int>> on,
                           bool invert = false) {
  std::vector<uint8_t> img(static_cast<size_t>(h) * w, invert ? 1 : 0);
  for (auto [r, c] : on) img[r * w + c] = invert ? 0 : 200;
  return img;
}

TEST(ContourKernel, HandMadeImagesGiveTheirTraces) {
  std::vector<uint8_t> square(25, 0);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) square[r * 5 + c] = 255;
  // The trace starts at the first set pixel in raster order and runs down the left side first. The
  // centre (2, 2) touches no background and is not reported.
  EXPECT_EQ(trace(square, 5, 5),
            (std::vector<Seq>{{{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}}}));
  // A lone pixel gives a single point. The offsets are added per axis: column 1 + 10 = 11 and row
  // 1 + 20 = 21.
  EXPECT_EQ(trace(image(3, 3, {{1, 1}}), 3, 3, 10, 20), (std::vector<Seq>{{{21, 11}}}));
  // A line one pixel thick is walked out and back, so the middle pixel appears twice; a sequence
  // may repeat points.
  EXPECT_EQ(trace(std::vector<uint8_t>{1, 1, 1}, 1, 3),
            (std::vector<Seq>{{{0, 0}, {0, 1}, {0, 2}, {0, 1}}}));
  // The outer border has 4 * 5 - 4 = 16 pixels and is listed first. The hole's border consists of
  // the four set pixels beside the zero at (2, 2), not of the zero itself.
  const auto holed = trace(image(5, 5, {{2, 2}}, true), 5, 5);
  ASSERT_EQ(holed.size(), 2u);
  ASSERT_EQ(holed[0].size(), 16u);
  EXPECT_EQ(Seq(holed[0].begin(), holed[0].begin() + 3), (Seq{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(holed[1], (Seq{{2, 1}, {1, 2}, {2, 3}, {3, 2}}));
  EXPECT_TRUE(trace(std::vector<uint8_t>(12, 0), 3, 4).empty());
}

std::vector<Seq> opencv_contours(const cv::Mat &img) {
  std::vector<std::vector<cv::Point>> cs;
  cv::findContours(img.clone(), cs, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  std::vector<Seq> out;
  for (const auto &c : cs) {
    Seq s;
    for (const auto &p : c) s.push_back({p.y, p.x});
    out.push_back(s);
  }
  // Sorting orders the sequences among themselves and leaves the points inside each in trace
  // order, so start pixel and direction must still agree with OpenCV.
  std::sort(out.begin(), out.end());
  return out;
}

void expect_like_opencv(const cv::Mat &img, const char *what) {
  std::vector<uint8_t> bytes(img.total());
  // Copying row by row drops any step between the rows of the Mat, as trace takes the width for
  // the stride.
  for (int r = 0; r < img.rows; ++r) memcpy(&bytes[r * img.cols], img.ptr(r), img.cols);
  auto ours = trace(bytes, img.rows, img.cols);
  std::sort(ours.begin(), ours.end());
  const auto want = opencv_contours(img);
  ASSERT_EQ(ours.size(), want.size()) << what << " " << img.rows << "x" << img.cols;
  EXPECT_TRUE(ours == want) << what << " " << img.rows << "x" << img.cols;
}

TEST(ContourKernel, RandomImagesGiveOpenCvsSequences) {
  std::mt19937 rng(5);
  for (int w = 1; w <= 20; ++w) {
    for (int h : {1, 2, 3, 9}) {
      for (int percent : {20, 50, 80}) {
        cv::Mat img(h, w, CV_8U);
        for (int i = 0; i < h * w; ++i) img.data[i] = static_cast<int>(rng() % 100) < percent;
        expect_like_opencv(img, "small");
      }
    }
  }
  // Widths around the 16-pixel loads and the 64-pixel words candidate starts are found in.
  for (int w : {31, 32, 33, 63, 64, 65, 127, 128, 129, 191}) {
    for (int h : {1, 4}) {
      for (int percent : {10, 50, 90}) {
        cv::Mat img(h, w, CV_8U);
        for (int i = 0; i < h * w; ++i) img.data[i] = static_cast<int>(rng() % 100) < percent;
        expect_like_opencv(img, "word");
      }
    }
  }
  for (int i = 0; i < 20; ++i) {
    cv::Mat img(20 + rng() % 80, 20 + rng() % 80, CV_8U);
    // Set pixels take any value from 1 to 255, so the comparison does not rest on one foreground
    // value.
    for (size_t p = 0; p < img.total(); ++p) img.data[p] = (rng() % 100 < 45) ? 1 + rng() % 255 : 0;
    expect_like_opencv(img, "random");
  }
}

TEST(ContourKernel, CheckerboardPastSixteenBitBorderNumbers) {
  // Set pixels touch diagonally and form one component, while every zero off the image edge is
  // enclosed by four set neighbours and is its own hole. That gives 398 * 398 / 2 = 79,202 holes
  // plus the outer border.
  cv::Mat board(400, 400, CV_8U);
  for (int r = 0; r < 400; ++r)
    for (int c = 0; c < 400; ++c) board.at<uint8_t>(r, c) = ((r + c) & 1) ? 255 : 0;
  std::vector<uint8_t> bytes(board.data, board.data + board.total());
  const auto ours = trace(bytes, 400, 400);
  ASSERT_GT(ours.size(), 32767u);
  expect_like_opencv(board, "checkerboard");
}

TEST(ContourKernel, DrawingMarksExactlyTheBorderAndClips) {
  std::mt19937 rng(9);
  std::vector<uint8_t> img(30 * 40);
  for (auto &v : img) v = rng() % 3 == 0;
  std::vector<std::vector<yew::cv::Point>> cs;
  std::vector<std::vector<int32_t>> hs;
  k::findContoursU8C1(30, 40, 40, img.data(), 0, 0, cs, hs, 0, 0);
  std::vector<uint8_t> want(img.size(), 0);
  for (const auto &c : cs)
    for (const auto &p : c) want[p.y * 40 + p.x] = 255;
  std::vector<uint8_t> drawn(img.size(), 0);
  // Consecutive points of a trace are neighbouring pixels, so joining them adds nothing and the
  // drawing must equal the plotted points. Index -1 draws every contour.
  k::drawContoursU8C1(30, 40, 40, drawn.data(), cs, nullptr, -1, 255, 1, 0, 0);
  EXPECT_EQ(drawn, want);
  // Shifted half out of the image on every side: only the inside points land, nothing strays.
  std::vector<uint8_t> guarded(img.size() + 80, 0);
  for (auto [dx, dy] : {std::pair{25, 0}, {-25, 0}, {0, 20}, {0, -20}}) {
    // The image starts 40 bytes into the buffer, which leaves one guard row before it and one
    // after it. With dx = 25 a point in column 20 would land in column 45 and must be dropped.
    k::drawContoursU8C1(30, 40, 40, guarded.data() + 40, cs, nullptr, -1, 7, 1, dx, dy);
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(guarded[i] + guarded[guarded.size() - 1 - i], 0);
  std::vector<uint8_t> none(img.size(), 0);
  // An index one past the last contour draws nothing, and neither does the next call, which passes
  // 2 where the others pass 1.
  k::drawContoursU8C1(30, 40, 40, none.data(), cs, nullptr, static_cast<int32_t>(cs.size()), 9,
                      1, 0, 0);
  k::drawContoursU8C1(30, 40, 40, none.data(), cs, nullptr, -1, 9, 2, 0, 0);
  EXPECT_EQ(std::count(none.begin(), none.end(), 0), static_cast<long>(none.size()));
}

}  // namespace
