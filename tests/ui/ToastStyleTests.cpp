#include "ui/ToastManager.h"
#include "ui/ToastStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vexo {
namespace {

TEST(ToastStyle, defaultStyleCentresTextCastsNoShadowAndFadesInAFifthOfASecond)
{
    const ToastStyle style;
    EXPECT_EQ(style.titleAlignment, kit::TextAlignment::Center);
    EXPECT_EQ(style.messageAlignment, kit::TextAlignment::Center);
    EXPECT_FALSE(style.displayShadow);
    EXPECT_EQ(style.backgroundColor, kit::Color::black().withAlphaComponent(0.8));
    EXPECT_EQ(style.titleColor, kit::Color::whiteColor());
    EXPECT_EQ(style.messageColor, kit::Color::whiteColor());
    EXPECT_EQ(style.shadowColor, kit::Color::black());
    EXPECT_EQ(style.messageFont, kit::Font::systemFont(16));
    EXPECT_EQ(style.titleFont, kit::Font::boldSystemFont(16));
    EXPECT_EQ(style.titleNumberOfLines, 0);
    EXPECT_EQ(style.messageNumberOfLines, 0);
    EXPECT_EQ(style.maxWidthPercentage.value(), 0.8);
    EXPECT_EQ(style.maxHeightPercentage.value(), 0.8);
    EXPECT_EQ(style.horizontalPadding, 10.0);
    EXPECT_EQ(style.verticalPadding, 10.0);
    EXPECT_EQ(style.cornerRadius, 10.0);
    // Single precision, widened.
    EXPECT_EQ(static_cast<double>(style.shadowOpacity.value()), 0.800000011920928955078125);
    EXPECT_EQ(style.shadowRadius, 6.0);
    EXPECT_EQ(style.shadowOffset, (kit::Size { 4, 4 }));
    EXPECT_EQ(style.imageSize, (kit::Size { 80, 80 }));
    EXPECT_EQ(style.activitySize, (kit::Size { 100, 100 }));
    EXPECT_EQ(style.fadeDuration, 0.2);
    EXPECT_EQ(style.activityIndicatorColor, kit::Color::whiteColor());
    EXPECT_EQ(style.activityBackgroundColor, kit::Color::black().withAlphaComponent(0.8));
}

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

enum class InPlace { Add, Subtract, Multiply, Divide };

struct InPlaceCase {
    InPlace change;
    double operand;
    double expected;
};

template<typename T>
void applyChange(ToastFraction<T>& field, InPlace change, T operand)
{
    switch (change) {
    case InPlace::Add:
        field += operand;
        break;
    case InPlace::Subtract:
        field -= operand;
        break;
    case InPlace::Multiply:
        field *= operand;
        break;
    case InPlace::Divide:
        field /= operand;
        break;
    }
}

class ToastStyleInPlaceChange : public ::testing::TestWithParam<InPlaceCase> { };

// Every field starts from its default 0.8.
TEST_P(ToastStyleInPlaceChange, endsClamped)
{
    const auto [change, operand, expected] = GetParam();
    ToastStyle style;
    applyChange(style.maxWidthPercentage, change, operand);
    applyChange(style.maxHeightPercentage, change, operand);
    applyChange(style.shadowOpacity, change, static_cast<float>(operand));
    EXPECT_DOUBLE_EQ(style.maxWidthPercentage.value(), expected);
    EXPECT_DOUBLE_EQ(style.maxHeightPercentage.value(), expected);
    EXPECT_FLOAT_EQ(style.shadowOpacity.value(), static_cast<float>(expected));
}

INSTANTIATE_TEST_SUITE_P(Changes, ToastStyleInPlaceChange,
    ::testing::Values(InPlaceCase { InPlace::Add, 0.5, 1.0 }, InPlaceCase { InPlace::Subtract, 1.0, 0.0 }, InPlaceCase { InPlace::Subtract, 0.3, 0.5 },
        InPlaceCase { InPlace::Multiply, 2.0, 1.0 }, InPlaceCase { InPlace::Divide, -2.0, 0.0 }, InPlaceCase { InPlace::Divide, 2.0, 0.4 }));

TEST(ToastManager, sharedIsOneObjectFromEveryThreadWithTheDefaultSettings)
{
    std::vector<ToastManager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ToastManager::shared(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* manager : seen)
        EXPECT_EQ(manager, &ToastManager::shared());

    const auto& manager = ToastManager::shared();
    EXPECT_EQ(manager.duration, 3.0);
    EXPECT_EQ(manager.position, ToastPosition::bottom);
    EXPECT_TRUE(manager.isTapToDismissEnabled);
    EXPECT_FALSE(manager.isQueueEnabled);
    EXPECT_EQ(manager.style.fadeDuration, 0.2);
}

}
}
