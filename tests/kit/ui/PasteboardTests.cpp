#include "kit/graphics/Image.h"
#include "kit/ui/Pasteboard.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(Pasteboard, anAddressComesAsAURIListOrAsTextThatIsOneWholeAbsoluteAddress)
{
    struct Case {
        std::vector<std::string> urls;
        std::optional<std::string> string;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        { { "https://example.com/a.jpg" }, "https://example.com/a.jpg", "https://example.com/a.jpg" },
        { { "file:///home/someone/a.jpg" }, std::nullopt, "file:///home/someone/a.jpg" },
        { {}, "https://example.com/a.jpg", "https://example.com/a.jpg" },
        { {}, "look at https://example.com/a.jpg", std::nullopt },
        { {}, "example.com/a.jpg", std::nullopt },
        { { "not an address" }, "https://example.com/b.jpg", "https://example.com/b.jpg" },
        { {}, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        const Pasteboard pasteboard({ c.urls, c.string, nullptr });
        EXPECT_EQ(pasteboard.hasURLs(), c.url.has_value()) << c.string.value_or("(no text)");
        if (c.url) {
            EXPECT_EQ(pasteboard.url()->absoluteString(), *c.url);
        }
        EXPECT_FALSE(pasteboard.hasImages());
    }
}

TEST(Pasteboard, holdsAPictureBesideAnAddress)
{
    const auto jpeg = vexo::test::TestJPEG::make(8, 8);
    auto image = Image::fromData(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    const Pasteboard pasteboard({ { "https://example.com/a.jpg" }, std::nullopt, image });
    EXPECT_TRUE(pasteboard.hasURLs());
    EXPECT_TRUE(pasteboard.hasImages());
    EXPECT_EQ(pasteboard.image(), image);
}
