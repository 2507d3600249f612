/*
 * Checks how ToastStyle stores its two percentage fields and its shadow opacity: values outside 0
 * to 1, infinities included, are clamped to the nearer end, negative zero comes back as positive
 * zero, and NaN is stored unchanged. The parameterised suite writes one value into all three
 * fields and expects the same corrected value from each.
 */
#include "ui/ToastStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexo {
namespace {

struct StoreCase {
    double stored;
    double expected;
};

class ToastStyleStore : public ::testing::TestWithParam<StoreCase> { };

TEST_P(ToastStyleStore, clampedFieldsKeepTheCorrectedValue)
{
    const auto [stored, expected] = GetParam();
    ToastStyle style;
    style.maxWidthPercentage = stored;
    style.maxHeightPercentage = stored;
    style.shadowOpacity = static_cast<float>(stored);
    EXPECT_EQ(style.maxWidthPercentage.value(), expected);
    EXPECT_EQ(style.maxHeightPercentage.value(), expected);
    EXPECT_EQ(style.shadowOpacity.value(), static_cast<float>(expected));
    // Only the sign check tells -0.0 from 0.0, since EXPECT_EQ compares them as equal.
    EXPECT_FALSE(std::signbit(style.maxWidthPercentage.value()));
}

INSTANTIATE_TEST_SUITE_P(Values, ToastStyleStore,
    ::testing::Values(StoreCase { 1.5, 1.0 }, StoreCase { -0.2, 0.0 }, StoreCase { 0.0, 0.0 }, StoreCase { 0.5, 0.5 }, StoreCase { 1.0, 1.0 },
        StoreCase { -0.0, 0.0 }, StoreCase { std::numeric_limits<double>::infinity(), 1.0 },
        StoreCase { -std::numeric_limits<double>::infinity(), 0.0 }));

TEST(ToastStyle, notANumberPassesTheClampUnchanged)
{
    ToastStyle style;
    style.maxWidthPercentage = std::nan("");
    style.shadowOpacity = std::nanf("");
    EXPECT_TRUE(std::isnan(style.maxWidthPercentage.value()));
    EXPECT_TRUE(std::isnan(style.shadowOpacity.value()));
}

}
}
