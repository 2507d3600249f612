/*
 * Checks how Pasteboard finds an address, a picture, or both. An address comes from a URI list
 * entry or from text that, trimmed of surrounding white space, is one whole absolute address.
 * International names in such an address are turned into their ASCII form. An image can sit beside
 * an address. pictureFromFileURLs returns the first file URL that points to a readable picture on
 * this machine within PictureReader::maximumBytes, or null if none does.
 */
#include "kit/foundation/URL.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Pasteboard.h"
#include "kit/ui/PictureReader.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace kit;

TEST(Pasteboard, anAddressComesAsAURIListOrAsTextThatIsOneWholeAbsoluteAddress)
{
    // url is the absolute address expected, or nullopt when no address should be found.
    struct Case {
        std::vector<std::string> urls;
        std::optional<std::string> string;
        std::optional<std::string> url;
    };
    // A URI list entry that is not an address still lets the text's address be found. An address
    // inside a sentence, one without a scheme, or two lines of addresses give none.
    const Case cases[] = {
        { { "https://example.com/a.jpg" }, "https://example.com/a.jpg", "https://example.com/a.jpg" },
        { { "file:///home/someone/a.jpg" }, std::nullopt, "file:///home/someone/a.jpg" },
        { {}, "https://example.com/a.jpg", "https://example.com/a.jpg" },
        { {}, "look at https://example.com/a.jpg", std::nullopt },
        { {}, "example.com/a.jpg", std::nullopt },
        { { "not an address" }, "https://example.com/b.jpg", "https://example.com/b.jpg" },
        { {}, std::nullopt, std::nullopt },
        // White space around a copied address is not part of it (a terminal copies the newline).
        { {}, "https://example.com/a.jpg\n", "https://example.com/a.jpg" },
        { {}, " \thttps://example.com/a.jpg\r\n", "https://example.com/a.jpg" },
        { {}, "https://example.com/a.jpg\nhttps://example.com/b.jpg", std::nullopt },
        // International addresses stand for their ASCII form.
        { {}, "https://b\u00FCcher.example/\u20AC.jpg\n", "https://xn--bcher-kva.example/%E2%82%AC.jpg" },
    };
    for (const auto& c : cases) {
        // Each pasteboard is built with nullptr as its image, so hasImages must be false in every
        // case.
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

TEST(Pasteboard, aCopiedFileIsReadAsThePictureWhenItIsALocalPictureWithinTheCap)
{
    vexo::test::TempHome home;
    const auto jpeg = vexo::test::TestJPEG::make(8, 6);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        const auto path = home.root() + "/" + name;
        // Writes the bytes as they are, in binary mode, and returns the full path of the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const auto picture = write("a picture.jpg", jpeg);
    const auto accented = write("p\u00EFcture.jpg", jpeg);
    const auto notes = write("notes.txt", "not a picture");
    // A picture followed by more than the cap allows, as a sparse file.
    const auto padded = write("padded.jpg", jpeg);
    // truncate extends the file to maximumBytes + 1, one byte over the cap, with zeros after the
    // JPEG. The file still starts as a picture but is too large.
    ASSERT_EQ(::truncate(padded.c_str(), static_cast<off_t>(PictureReader::maximumBytes + 1)), 0);
    const auto fileURL = [](const std::string& path) { return URL::fileURL(path).absoluteString(); };
    const auto pictureURL = fileURL(picture);
    const auto localhostURL = "file://localhost" + pictureURL.substr(7);
    // The same path under a host other than this machine, which must not be read.
    const auto otherHostURL = "file://elsewhere.example" + pictureURL.substr(7);

    struct Case {
        const char* name;
        std::vector<std::string> urls;
        bool picture;
    };
    // The first case succeeds on its third URL, after a web address and a text file. The last case
    // fails on each of its three URLs.
    const Case cases[] = {
        { "the first picture of several", { "https://example.com/x.html", fileURL(notes), pictureURL }, true },
        { "localhost is this machine", { localhostURL }, true },
        { "a name written unescaped", { "file://" + accented }, true },
        { "another machine's file", { otherHostURL }, false },
        { "beyond the size cap", { fileURL(padded) }, false },
        { "missing, a folder, not a picture", { fileURL(home.root() + "/missing.jpg"), fileURL(home.root()), fileURL(notes) }, false },
    };
    for (const auto& c : cases) {
        const auto image = Pasteboard::pictureFromFileURLs(c.urls);
        EXPECT_EQ(image != nullptr, c.picture) << c.name;
        if (image) {
            // An 8 by 6 size shows that the test picture itself was decoded.
            EXPECT_EQ(image->size(), (Size { 8, 6 })) << c.name;
        }
    }
}
