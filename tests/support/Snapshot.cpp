/*
 * Checks a rendered PNG against a reference file as a test assertion. matchesReference decodes
 * both with kit::Image and compares their sizes. It then counts pixels whose alpha-weighted
 * channels differ by more than the channel tolerance, and fails when their share exceeds the pixel
 * fraction. On failure the rendered picture, plus a red-on-grey difference picture for pixel
 * mismatches, goes to snapshot-failures in the working directory. With VEXO_UPDATE_SNAPSHOTS=1 the
 * rendered bytes become the reference instead.
 */
#include "tests/support/Snapshot.h"

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

namespace vexo::test {

namespace {

namespace fs = std::filesystem;

// Only the exact value "1" turns updating on.
bool updating()
{
    const char* value = std::getenv("VEXO_UPDATE_SNAPSHOTS");
    return value && std::string_view(value) == "1";
}

// A failure to create folders shows up as the open failing. The stream state is read after
// closing, so a failed write or flush also returns false.
bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

std::optional<std::vector<uint8_t>> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::shared_ptr<const kit::Bitmap> decode(const std::vector<uint8_t>& png)
{
    auto image = kit::Image::fromData(png);
    return image ? image->bitmap() : nullptr;
}

// A channel weighted by alpha, so that colours under (almost) no coverage do not count.
int premultiplied(const uint8_t* pixel, int channel)
{
    // A rounded c * a / 255: channel 200 under alpha 128 gives (25600 + 127) / 255 = 100, and any
    // colour under alpha 0 gives 0.
    return channel == 3 ? pixel[3] : (pixel[channel] * pixel[3] + 127) / 255;
}

// A single channel beyond the tolerance is enough; tolerance 0 demands exact premultiplied
// equality.
bool pixelsDiffer(const uint8_t* a, const uint8_t* b, int tolerance)
{
    for (int channel = 0; channel < 4; ++channel) {
        if (std::abs(premultiplied(a, channel) - premultiplied(b, channel)) > tolerance)
            return true;
    }
    return false;
}

// The reference faded to grey with differing pixels in red.
kit::Bitmap differencePicture(const kit::Bitmap& actual, const kit::Bitmap& reference, int tolerance)
{
    // matchesReference calls this only after the sizes matched, so both buffers are the same
    // length.
    kit::Bitmap result { actual.width, actual.height, std::vector<uint8_t>(actual.rgba.size()) };
    for (size_t i = 0; i + 3 < actual.rgba.size(); i += 4) {
        uint8_t* out = &result.rgba[i];
        if (pixelsDiffer(&actual.rgba[i], &reference.rgba[i], tolerance)) {
            out[0] = 255, out[1] = 0, out[2] = 0, out[3] = 255;
        } else {
            // The three channels sum to at most 765, and 765 / 12 = 63, so matching pixels range
            // from 192 for black to 255 for white.
            const int grey = 192 + (premultiplied(&reference.rgba[i], 0) + premultiplied(&reference.rgba[i], 1) + premultiplied(&reference.rgba[i], 2)) / 12;
            out[0] = out[1] = out[2] = static_cast<uint8_t>(grey), out[3] = 255;
        }
    }
    return result;
}

std::string keepForInspection(const std::string& referencePath, const std::vector<uint8_t>& png, const std::optional<kit::Bitmap>& difference)
{
    // Files are named after the reference's stem, so each failure overwrites the pictures kept
    // from the last one.
    const fs::path folder = fs::current_path() / "snapshot-failures";
    const std::string stem = fs::path(referencePath).stem().string();
    const fs::path actualPath = folder / (stem + ".actual.png");
    std::string where = writeFile(actualPath, png) ? "the picture is at " + actualPath.string() : "the picture could not be written to " + folder.string();
    if (difference) {
        auto image = kit::Image::fromBitmap(*difference);
        // The difference file is named in the message only when both encoding and writing it
        // succeeded.
        const auto encoded = image ? image->pngData() : std::nullopt;
        const fs::path differencePath = folder / (stem + ".diff.png");
        if (encoded && writeFile(differencePath, *encoded))
            where += ", the differences at " + differencePath.string();
    }
    return where;
}

}

::testing::AssertionResult Snapshot::matchesReference(const std::vector<uint8_t>& png, const std::string& referencePath, Tolerance tolerance)
{
    if (png.empty())
        return ::testing::AssertionFailure() << "nothing was rendered for " << referencePath;
    // Update mode writes the bytes as given, without decoding or comparing them.
    if (updating()) {
        if (!writeFile(referencePath, png))
            return ::testing::AssertionFailure() << "could not write the reference " << referencePath;
        return ::testing::AssertionSuccess() << "wrote the reference " << referencePath;
    }
    const auto actual = decode(png);
    if (!actual)
        return ::testing::AssertionFailure() << "the rendered bytes are not a PNG (" << png.size() << " bytes)";
    const auto referenceBytes = readFile(referencePath);
    if (!referenceBytes) {
        return ::testing::AssertionFailure() << "no reference at " << referencePath << " (run with VEXO_UPDATE_SNAPSHOTS=1 to write it); "
                                             << keepForInspection(referencePath, png, std::nullopt);
    }
    const auto reference = decode(*referenceBytes);
    if (!reference)
        return ::testing::AssertionFailure() << "the reference " << referencePath << " is not a PNG";
    // A size mismatch skips the pixel comparison and keeps only the rendered picture.
    if (actual->width != reference->width || actual->height != reference->height) {
        return ::testing::AssertionFailure() << "the picture is " << actual->width << "x" << actual->height << ", the reference "
                                             << reference->width << "x" << reference->height << "; " << keepForInspection(referencePath, png, std::nullopt);
    }
    size_t differing = 0;
    for (size_t i = 0; i + 3 < actual->rgba.size(); i += 4) {
        if (pixelsDiffer(&actual->rgba[i], &reference->rgba[i], tolerance.channel))
            ++differing;
    }
    const size_t pixels = static_cast<size_t>(actual->width) * actual->height;
    // For 100 x 100 with 30 differing pixels the fraction is 0.003, which fails against any
    // smaller pixelFraction; a picture of 0 pixels counts as matching.
    const double fraction = pixels ? static_cast<double>(differing) / static_cast<double>(pixels) : 0;
    if (fraction > tolerance.pixelFraction) {
        std::ostringstream share;
        share << fraction * 100;
        return ::testing::AssertionFailure() << differing << " of " << pixels << " pixels (" << share.str() << "%) differ from " << referencePath
                                             << " by more than " << tolerance.channel << "; "
                                             << keepForInspection(referencePath, png, differencePicture(*actual, *reference, tolerance.channel));
    }
    return ::testing::AssertionSuccess();
}

}
