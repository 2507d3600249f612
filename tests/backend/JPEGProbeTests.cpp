// The JPEG check: each answer depends only on the bytes it is given, whatever came before it.

#include "backend/JPEGProbe.h"

#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

using vexo::backend::JPEGProbe;
using vexo::test::TestJPEG;

// Each refused input is checked between two checks of a valid picture. A probe that kept state
// from one call to the next would fail the second valid check or the repeated refusal.
TEST(JPEGProbe, aRefusedPictureLeavesNoTraceForTheNextCheck)
{
    // This is the valid picture. Its size sets where the truncated case is cut: after an eighth of
    // its bytes.
    const std::string jpeg = TestJPEG::make(16, 16, 3);
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        { "markup after the start marker", std::string("\xFF\xD8\xFF", 3) + "<html>" },
        { "truncated after the start of frame", jpeg.substr(0, jpeg.size() / 8) },
        { "cut in the first segment", jpeg.substr(0, 6) },
        { "garbage segment", std::string("\xFF\xD8\xFF\xE0\x00\x02\xFF\xFF\xFF\xFF", 10) },
    };
    ASSERT_TRUE(JPEGProbe::isJPEG(jpeg));
    for (const auto& testCase : refused) {
        EXPECT_FALSE(JPEGProbe::isJPEG(testCase.bytes)) << testCase.what;
        EXPECT_TRUE(JPEGProbe::isJPEG(jpeg)) << "after " << testCase.what;
        EXPECT_FALSE(JPEGProbe::isJPEG(testCase.bytes)) << testCase.what << ", again";
    }
}
