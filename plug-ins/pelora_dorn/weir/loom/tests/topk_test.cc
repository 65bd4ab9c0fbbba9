#include <gtest/gtest.h>
TEST(Topk, Placeholder) {}
