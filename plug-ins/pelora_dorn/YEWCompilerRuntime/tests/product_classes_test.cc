// The product-based kernel classes.
#include <gtest/gtest.h>
