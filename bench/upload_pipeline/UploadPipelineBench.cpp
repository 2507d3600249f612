// Times what the app does between a picked picture and the upload request, for a 12-megapixel
// camera-like picture as JPEG, PNG and WebP:
//   Image::fromData -> orientation -> fit into 500 x 500 -> jpegData(0.9) -> multipart body
// (the last three through vexo::ImageProcessor, as uploadImage does them)
// and the history save (jpegData(1.0) of the whole picture). The same files go through
// vipsthumbnail and ImageMagick's mogrify (without a size hint) for comparison, and a child
// process measures the peak memory of each format's pipeline above the size of the encoded file.
// The decoder floors follow: the one step of the PNG and WebP decoders that cannot be split over
// threads (zlib's inflate, libwebp's parsing), timed alone, with the best ratio and speedup that
// leaves. Two hostile files follow: a progressive 16384 x 16384 JPEG and a 69-byte 1 x 268,435,456 PNG,
// each of which must be refused or scaled quickly in little memory.
//
// A small main rather than Google Benchmark: the comparisons run other programs over batches of
// files and the memory figure needs a fresh process per measurement.

#include "kit/foundation/UUID.h"
#include "kit/graphics/Image.h"
#include "services/ImageProcessor.h"
#include "tests/support/HostilePictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

// Passed to posix_spawnp so the compared programs run with this process's environment.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int pictureWidth = 4000;
constexpr int pictureHeight = 3000;
constexpr int cameraOrientation = 6; // held upright: stored landscape, shown portrait

// Targets this benchmark checks.
constexpr double maxJpegRatioToVips = 0.5;
constexpr double maxRatioToVips = 0.7; // PNG and WebP
// Compared with mogrify's time per picture divided by our median.
constexpr double minSpeedupOverMogrify = 10;
// Applied only to the JPEG fixture's history save, in the last check.
constexpr double maxHistorySaveMs = 100;
// Applies to the child-measured peak of the upload and to each hostile file.
constexpr double maxPeakAboveFileMiB = 16;
constexpr double maxHostileMs = 1000;

// iterations is the number of timed runs after one warm-up, and files is the batch size handed to
// each other program. When keepFixtures is not empty, every written file is also copied into that
// folder.
struct Options {
    int iterations { 15 };
    int files { 20 };
    std::string keepFixtures;
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the values by copy so sorting leaves the caller's vector alone. An even count averages the
// middle two: {3, 1, 4, 2} sorts to 1 2 3 4 and gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- Fixtures -----------------------------------------------------------------------------

// Smooth light falling across the frame, a few soft shapes, fine texture in the lower part and
// sensor noise: compresses like a phone photo (a few megabytes at quality 90).
kit::Bitmap cameraLikePixels(int width, int height)
{
    kit::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(size_t(width) * size_t(height) * 4);
    // Centre as fractions of the width and height, radius in heights, and the colour the pixel is
    // pulled toward.
    struct Blob {
        double x, y, radius, r, g, b;
    };
    const Blob blobs[] = {
        { 0.3, 0.35, 0.18, 230, 190, 120 },
        { 0.72, 0.4, 0.12, 60, 110, 170 },
        { 0.55, 0.75, 0.25, 90, 140, 60 },
    };
    // Fixed seed, so every run builds the same fixtures. The xorshift step below updates the
    // shared state.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int y = 0; y < height; ++y) {
        const double v = double(y) / height;
        uint8_t* row = bitmap.rgba.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            double r = 120 + 100 * (1 - v) * (0.6 + 0.4 * u);
            double g = 140 + 80 * (1 - v) - 30 * u;
            double b = 200 - 120 * v;
            for (const Blob& blob : blobs) {
                // Scaling by width / height measures both axes in heights, so the blobs come out
                // round on the 4:3 frame.
                const double dx = (u - blob.x) * width / height;
                const double dy = v - blob.y;
                // Gaussian weight: 1 at the centre, e^-1 at one radius away.
                const double w = std::exp(-(dx * dx + dy * dy) / (blob.radius * blob.radius));
                // Blends each channel toward the blob's colour by that weight.
                r += (blob.r - r) * w;
                g += (blob.g - g) * w;
                b += (blob.b - b) * w;
            }
            // Fine texture only in the lower 40 % of the frame.
            if (v > 0.6) {
                const double texture = 14 * std::sin(x * 0.21 + 3 * std::sin(y * 0.05)) * std::sin(y * 0.17);
                r += texture;
                g += texture;
                b += texture * 0.5;
            }
            const uint64_t noise = random();
            // Two 4-bit fields sum to 0..30, so after -15 and * 0.6 the shared brightness noise
            // spans -9..9.
            const double luma = double(int(noise & 15) + int((noise >> 4) & 15) - 15) * 0.6;
            // Separate 3-bit fields give each channel its own -3..4 of colour noise.
            r += luma + double(int((noise >> 8) & 7) - 3);
            g += luma + double(int((noise >> 11) & 7) - 3);
            b += luma + double(int((noise >> 14) & 7) - 3);
            uint8_t* p = row + size_t(x) * 4;
            // The sums can leave 0..255, so each channel is clamped before the cast.
            p[0] = uint8_t(std::clamp(r, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(b, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return bitmap;
}

void put16(Bytes& out, uint16_t value)
{
    // Big-endian, matching the "MM" TIFF header.
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void put32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// A big-endian TIFF block as a camera writes it: make, model and orientation in IFD0.
Bytes cameraExif(int orientation)
{
    // Byte-order mark, the magic 42, and IFD0 starting at offset 8.
    Bytes tiff { 'M', 'M', 0, 42, 0, 0, 0, 8 };
    const std::string make = "Vexo Bench";
    const std::string model = "Camera 12MP";
    // Header 8 + entry count 2 + three 12-byte entries + next-IFD offset 4 = 50, where the strings
    // are placed.
    const uint32_t valuesAt = 8 + 2 + 3 * 12 + 4;
    put16(tiff, 3);
    put16(tiff, 0x010F); // Make
    put16(tiff, 2);
    // ASCII count includes the terminating NUL: 11 for "Vexo Bench", so the model string starts at
    // 61.
    put32(tiff, uint32_t(make.size() + 1));
    put32(tiff, valuesAt);
    put16(tiff, 0x0110); // Model
    put16(tiff, 2);
    put32(tiff, uint32_t(model.size() + 1));
    put32(tiff, valuesAt + uint32_t(make.size() + 1));
    // A SHORT fits in the entry, so the value sits left-justified in the 4-byte field and the next
    // put16 pads it.
    put16(tiff, 0x0112); // Orientation
    put16(tiff, 3);
    put32(tiff, 1);
    put16(tiff, uint16_t(orientation));
    put16(tiff, 0);
    // No further IFD.
    put32(tiff, 0);
    tiff.insert(tiff.end(), make.begin(), make.end());
    tiff.push_back(0);
    tiff.insert(tiff.end(), model.begin(), model.end());
    tiff.push_back(0);
    return tiff;
}

Bytes jpegWithExif(Bytes jpeg, const Bytes& tiff)
{
    // The APP1 length counts itself (2), "Exif\0\0" (6) and the TIFF block, hence size + 8.
    Bytes segment { 0xFF, 0xE1 };
    put16(segment, uint16_t(tiff.size() + 8));
    segment.insert(segment.end(), { 'E', 'x', 'i', 'f', 0, 0 });
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // Inserted right after the 2-byte SOI marker. The JPEG is taken by value so a modified copy is
    // returned.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

Bytes pngWithExif(Bytes png, const Bytes& tiff)
{
    Bytes chunk;
    // The length field counts only the chunk's data.
    put32(chunk, uint32_t(tiff.size()));
    chunk.insert(chunk.end(), { 'e', 'X', 'I', 'f' });
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // The CRC covers the type and the data, skipping the 4 length bytes.
    put32(chunk, uint32_t(::crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    // After the 8-byte signature and the 25-byte IHDR chunk (4 length + 4 type + 13 data + 4 CRC),
    // so eXIf comes before the image data.
    png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end());
    return png;
}

void putLittle32(Bytes& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

// Rewraps a simple WebP in the extended VP8X layout so an EXIF chunk can follow the image chunk.
Bytes webpWithExif(const Bytes& simple, int width, int height, const Bytes& tiff)
{
    // The RIFF size is a placeholder patched once the whole file is assembled.
    Bytes out { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X' };
    putLittle32(out, 10);
    // Flags byte 0x08 marks EXIF as present, followed by three reserved bytes.
    out.insert(out.end(), { 0x08, 0, 0, 0 });
    // The canvas width and height minus one, each in 3 little-endian bytes.
    for (int value : { width - 1, height - 1 }) {
        for (int shift = 0; shift < 24; shift += 8)
            out.push_back(uint8_t(value >> shift));
    }
    // Copies the simple file's image chunk, skipping its 12-byte RIFF/WEBP header.
    out.insert(out.end(), simple.begin() + 12, simple.end());
    out.insert(out.end(), { 'E', 'X', 'I', 'F' });
    putLittle32(out, uint32_t(tiff.size()));
    out.insert(out.end(), tiff.begin(), tiff.end());
    // RIFF chunks are padded to an even length.
    if (tiff.size() % 2)
        out.push_back(0);
    // The RIFF size counts everything after the "RIFF" tag and the size field itself.
    const uint32_t riffSize = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = uint8_t(riffSize >> (8 * i));
    return out;
}

struct Fixture {
    const char* name;
    const char* extension;
    Bytes bytes;
};

// Builds the fixtures in the order JPEG, PNG, WebP. Later code indexes paths and comparisons by
// the same position and takes fixtures[0] as the JPEG.
std::vector<Fixture> makeFixtures()
{
    const auto start = Clock::now();
    const kit::Bitmap pixels = cameraLikePixels(pictureWidth, pictureHeight);
    const auto source = kit::Image::fromBitmap(pixels);
    const Bytes tiff = cameraExif(cameraOrientation);
    std::vector<Fixture> fixtures;
    fixtures.push_back({ "JPEG", "jpg", jpegWithExif(*source->jpegData(0.9), tiff) });
    fixtures.push_back({ "PNG", "png", pngWithExif(*source->pngData(), tiff) });
    uint8_t* webp = nullptr;
    // Encodes the same pixels with libwebp at quality 90, using a row stride of 4 bytes per pixel.
    const size_t webpSize = WebPEncodeRGBA(pixels.rgba.data(), pixels.width, pixels.height, pixels.width * 4, 90, &webp);
    fixtures.push_back({ "WebP", "webp", webpWithExif(Bytes(webp, webp + webpSize), pixels.width, pixels.height, tiff) });
    // The bytes were already copied into the fixture, so libwebp's buffer can be freed here.
    WebPFree(webp);
    std::printf("Made the %dx%d fixtures (EXIF orientation %d) in %.1f s\n", pictureWidth, pictureHeight, cameraOrientation,
        millisecondsSince(start) / 1000);
    return fixtures;
}

// ---- What the app does ----------------------------------------------------------------------

struct Upload {
    size_t bodyBytes { 0 };
    kit::Size size;
};

// The app's own steps: ImageProcessor::uploadImage without the request itself.
Upload uploadPipeline(Bytes picked)
{
    // A fixture that fails to decode or encode ends the process instead of being timed as a fast
    // run.
    const auto image = kit::Image::fromData(std::move(picked));
    if (!image) {
        std::fprintf(stderr, "the picture did not decode\n");
        std::exit(1);
    }
    // Fits 500 x 500: f = 500 / w when h < w, else 500 / h; unchanged when it fits already.
    const auto scaled = vexo::ImageProcessor::resizeImage(image, vexo::ImageProcessor::maximumUploadSide, vexo::ImageProcessor::maximumUploadSide);
    // Encodes the scaled picture at the app's upload quality.
    const auto jpeg = scaled->jpegData(vexo::ImageProcessor::uploadJPEGQuality);
    if (!jpeg) {
        std::fprintf(stderr, "the picture did not encode\n");
        std::exit(1);
    }
    // A fresh random UUID string goes in on each run, as the second argument.
    const auto body = vexo::ImageProcessor::multipartBody("image", kit::UUID::random().uuidString(), *jpeg);
    return { body.size(), scaled->size() };
}

// The same steps for a hostile file: refused by fromData, or scaled like any picture.
bool hostileUpload(Bytes picked)
{
    // Returns false when the decoder refuses the file, and otherwise whether the scaled picture
    // encodes.
    const auto image = kit::Image::fromData(std::move(picked));
    if (!image)
        return false;
    const auto scaled = vexo::ImageProcessor::resizeImage(image, vexo::ImageProcessor::maximumUploadSide, vexo::ImageProcessor::maximumUploadSide);
    return bool(scaled->jpegData(vexo::ImageProcessor::uploadJPEGQuality));
}

size_t historySave(Bytes picked)
{
    // Returns 0 when the picture does not decode. Otherwise returns the size of the full-size
    // quality-1.0 JPEG.
    const auto image = kit::Image::fromData(std::move(picked));
    return image ? image->jpegData(1.0)->size() : 0;
}

// The PNG's image data inflated by zlib and thrown away, fed in large runs and without the
// Adler-32, as the app does: the part of decoding a PNG that is one stream.
void inflatePngImageData(const Bytes& png)
{
    Bytes data;
    // Walks the chunks from byte 8: each one takes 12 + length bytes, and the loop stops when
    // fewer than 12 bytes are left.
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t length = (uint32_t(png[pos]) << 24) | (uint32_t(png[pos + 1]) << 16) | (uint32_t(png[pos + 2]) << 8) | png[pos + 3];
        // Joins every IDAT chunk, because the zlib stream runs across them.
        if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0)
            data.insert(data.end(), png.begin() + ptrdiff_t(pos + 8), png.begin() + ptrdiff_t(pos + 8 + length));
        pos += 12 + size_t(length);
    }
    z_stream stream {};
    inflateInit(&stream);
    // Turns off the Adler-32 check.
    inflateValidate(&stream, 0);
    // Output is overwritten on every call and never kept; only the inflating is measured.
    Bytes out(256 * 1024);
    constexpr size_t run = 256 * 1024;
    size_t fed = 0;
    // Runs until inflate stops returning Z_OK. A new 256 KiB run of input is given only once the
    // previous one is consumed.
    for (int result = Z_OK; result == Z_OK;) {
        if (!stream.avail_in && fed < data.size()) {
            stream.next_in = data.data() + fed;
            stream.avail_in = uInt(std::min(run, data.size() - fed));
            fed += stream.avail_in;
        }
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
}

// libwebp alone, as the app calls it for the upload: scaled to the upload size, threaded.
void decodeWebpScaled(const Bytes& webp)
{
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    WebPGetFeatures(webp.data(), webp.size(), &config.input);
    config.options.use_scaling = 1;
    // For 4000 x 3000 this is 500 x 375: 4000 * 500 / 4000 and 3000 * 500 / 4000.
    config.options.scaled_width = pictureWidth * 500 / std::max(pictureWidth, pictureHeight);
    config.options.scaled_height = pictureHeight * 500 / std::max(pictureWidth, pictureHeight);
    config.options.use_threads = 1;
    config.output.colorspace = MODE_RGBA;
    WebPDecode(webp.data(), webp.size(), &config);
    // The decoded pixels are freed at once; only the decode is timed.
    WebPFreeDecBuffer(&config.output);
}

struct Timing {
    double median { 0 };
    double best { 0 };
};

Timing timeRuns(int iterations, const std::function<void()>& run)
{
    // This call is not timed. The options guarantee at least one timed run, so the min_element
    // below has an element.
    run(); // warm caches and code
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(millisecondsSince(start));
    }
    // The median of the timed runs, and the best of them.
    return { median(times), *std::min_element(times.begin(), times.end()) };
}

// ---- Peak memory, in a child process ---------------------------------------------------------

std::optional<long> statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        // Requires a colon right after the name, so "VmRSS" does not match a longer field name.
        // Values in /proc are in kB.
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return std::nullopt;
}

Bytes readFile(const std::string& path)
{
    // Opened at the end so tellg gives the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    Bytes bytes(size_t(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Child: load the file, reset the high-water mark, run the step once, print how far the resident
// size rose above what it was with the file loaded. Nothing runs before the step: a warm-up would
// leave freed heap pages resident that the step then reuses unseen. The libraries' code pages the
// step touches first are counted, so the figure errs high by those few hundred kilobytes.
int measurePeak(const std::string& step, const std::string& path)
{
    Bytes bytes = readFile(path);
    // Writing 5 resets VmHWM to the current VmRSS. If the write fails, earlier peaks such as
    // loading the file stay in the figure, and the 0 flag printed below reports that.
    const bool reset = bool(std::ofstream("/proc/self/clear_refs") << "5"); // VmHWM := VmRSS
    const long before = statusKiB("VmRSS").value_or(0);
    // Any step name other than "upload" or "hostile" runs the history save.
    if (step == "upload")
        uploadPipeline(std::move(bytes));
    else if (step == "hostile")
        hostileUpload(std::move(bytes));
    else
        historySave(std::move(bytes));
    const long peak = statusKiB("VmHWM").value_or(0);
    // Prints the rise in KiB and the reset flag, which childPeakMiB reads back.
    std::printf("%ld %d\n", peak - before, reset ? 1 : 0);
    return 0;
}

std::optional<double> childPeakMiB(const std::string& self, const std::string& step, const std::string& path, bool& exact)
{
    // Runs this same executable in its --peak-memory mode, giving each measurement a fresh
    // process. The paths are single-quoted for the shell.
    const std::string command = "'" + self + "' --peak-memory " + step + " '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    long kib = 0;
    int reset = 0;
    const bool read = std::fscanf(pipe, "%ld %d", &kib, &reset) == 2;
    // Gives no figure when the child exits non-zero or its line does not hold both numbers.
    if (::pclose(pipe) != 0 || !read)
        return std::nullopt;
    // Not exact means VmHWM was not reset, and main prints a "+" after the figure.
    exact = reset == 1;
    return kib / 1024.0;
}

// ---- Other programs -----------------------------------------------------------------------

bool onPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    // The shell's command -v exits with 0 only when it finds the program.
    return std::system(command.c_str()) == 0;
}

bool runProgram(const std::vector<std::string>& arguments)
{
    // The pointers refer to the strings in arguments, which outlive the spawned process's start.
    // The list ends with the null pointer that posix_spawnp needs.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit with status 0 counts as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> writeCopies(const std::filesystem::path& folder, const Fixture& fixture, int count)
{
    // Emptied first, so a batch holds only the fresh copies.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const auto path = folder / ("picture_" + std::to_string(i) + "." + fixture.extension);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(fixture.bytes.data()), std::streamsize(fixture.bytes.size()));
        paths.push_back(path.string());
    }
    return paths;
}

// Wall time per picture of one program run over a batch of copies (fresh copies each round,
// since mogrify rewrites its inputs); the best of `rounds`.
std::optional<double> perPicture(const std::filesystem::path& folder, const Fixture& fixture, int files, int rounds,
    const std::vector<std::string>& command)
{
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> arguments = command;
        // Writing the copies happens before the clock starts.
        const auto paths = writeCopies(folder, fixture, files);
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        const auto start = Clock::now();
        // Any failed round discards the whole measurement.
        if (!runProgram(arguments))
            return std::nullopt;
        // For example, 20 files in 2000 ms gives 100 ms a picture.
        const double each = millisecondsSince(start) / files;
        best = round == 0 ? each : std::min(best, each);
    }
    return best;
}

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...)
{
    // Results longer than 255 characters are cut off by vsnprintf.
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

std::string figure(std::optional<double> value, const char* pattern = "%.1f ms")
{
    // An absent value prints as "n/a".
    return value ? format(pattern, *value) : "n/a";
}

bool check(const char* what, bool ok, const std::string& detail)
{
    // Returns the verdict so main can fold it into ok with &=.
    std::printf("  [%s] %s: %s\n", ok ? "PASS" : "FAIL", what, detail.c_str());
    return ok;
}

}

int main(int argc, char** argv)
{
    // The child mode must be checked before the options, and needs exactly three arguments after
    // the program name.
    if (argc == 4 && std::strcmp(argv[1], "--peak-memory") == 0)
        return measurePeak(argv[2], argv[3]);
    Options options;
    // Options are read in name-value pairs. Unknown names and an unpaired last argument are
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--iterations") == 0)
            options.iterations = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--files") == 0)
            options.files = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--keep-fixtures") == 0)
            options.keepFixtures = argv[i + 1];
    }

    const std::vector<Fixture> fixtures = makeFixtures();
    char folderPattern[] = "/tmp/vexo-upload-bench-XXXXXX";
    const std::filesystem::path work = ::mkdtemp(folderPattern);
    // Writes a file into the work folder, copies it to the keep folder when one is set, and
    // returns the path the child measurements read.
    auto save = [&](const std::string& name, const Bytes& bytes) {
        const auto path = work / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!options.keepFixtures.empty()) {
            std::filesystem::create_directories(options.keepFixtures);
            std::filesystem::copy_file(path, std::filesystem::path(options.keepFixtures) / path.filename(),
                std::filesystem::copy_options::overwrite_existing);
        }
        return path.string();
    };
    std::vector<std::string> paths;
    for (const auto& fixture : fixtures)
        paths.push_back(save(std::string("picture.") + fixture.extension, fixture.bytes));

    const bool haveVips = onPath("vipsthumbnail");
    const bool haveMogrify = onPath("mogrify");
    // When either tool is missing, its figures stay empty and print as "n/a", and the targets that
    // need them fail.
    if (!haveVips || !haveMogrify)
        std::printf("vipsthumbnail or mogrify is missing: run bench/upload_pipeline/setup for the comparisons\n");

    std::printf("\nUpload pipeline: fromData -> orientation -> fit into %gx%g -> jpegData(%g) -> multipart body\n",
        vexo::ImageProcessor::maximumUploadSide, vexo::ImageProcessor::maximumUploadSide, vexo::ImageProcessor::uploadJPEGQuality);
    std::printf("  times per picture; ours: median of %d runs [best]; others: best of batches of %d files; peak: child VmHWM above the file\n",
        options.iterations, options.files);
    std::printf("  %-5s %9s %18s %10s %12s %8s %12s %9s %10s\n", "", "file", "ours", "body", "vipsthumb", "ratio", "mogrify", "speedup", "peak");
    bool ok = true;
    std::vector<std::string> verdicts;
    // Kept per fixture index so the decoder floors can divide by the same comparison times.
    std::vector<std::pair<std::optional<double>, std::optional<double>>> comparisons; // vipsthumbnail, mogrify
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        Upload upload;
        // The last run's result is the one printed.
        const Timing ours = timeRuns(options.iterations, [&] { upload = uploadPipeline(fixture.bytes); });
        std::optional<double> vips;
        std::optional<double> mogrify;
        if (haveVips)
            vips = perPicture(work / "vips", fixture, options.files, 3, { "vipsthumbnail", "-s", "500x500", "-o", "%s_t.jpg[Q=90]" });
        if (haveMogrify)
            mogrify = perPicture(work / "mogrify", fixture, options.files, 1, { "mogrify", "-resize", "500x500", "-quality", "90" });
        bool exact = true;
        const auto peak = childPeakMiB(argv[0], "upload", paths[f], exact);
        comparisons.emplace_back(vips, mogrify);
        // Our median over theirs, so lower is better. For example, 40 ms against 100 ms gives
        // 0.40x, within the JPEG limit of 0.5.
        const std::optional<double> ratio = vips ? std::optional(ours.median / *vips) : std::nullopt;
        // For example, mogrify at 800 ms against our 40 ms gives 20x, above the 10x target.
        const std::optional<double> speedup = mogrify ? std::optional(*mogrify / ours.median) : std::nullopt;
        std::printf("  %-5s %7.2f MB %18s %10s %12s %8s %12s %9s %10s\n", fixture.name, fixture.bytes.size() / 1e6,
            format("%.1f ms [%.1f]", ours.median, ours.best).c_str(),
            format("%gx%g %zuK", upload.size.width, upload.size.height, upload.bodyBytes / 1024).c_str(), figure(vips).c_str(),
            figure(ratio, "%.2fx").c_str(), figure(mogrify).c_str(), figure(speedup, "%.1fx").c_str(),
            (figure(peak, "%.2f MiB") + (exact ? "" : "+")).c_str());
        // The JPEG row is held to a stricter ratio than PNG and WebP.
        const double maxRatio = fixture.extension == std::string("jpg") ? maxJpegRatioToVips : maxRatioToVips;
        // Each verdict is encoded as "name|flag|detail" and split apart again under Targets. Names
        // must contain no '|'.
        verdicts.push_back(format("%s|%d|%s", fixture.name, ratio && *ratio <= maxRatio ? 1 : 0,
            format("%s of vipsthumbnail's time (<= %.1fx)", figure(ratio, "%.2fx").c_str(), maxRatio).c_str()));
        verdicts.push_back(format("%s|%d|%s", fixture.name, speedup && *speedup >= minSpeedupOverMogrify ? 1 : 0,
            format("%s faster than mogrify (>= %.0fx)", figure(speedup, "%.1fx").c_str(), minSpeedupOverMogrify).c_str()));
        verdicts.push_back(format("%s|%d|%s", fixture.name, peak && *peak < maxPeakAboveFileMiB ? 1 : 0,
            format("peak %s above the file (< %.0f MiB)", figure(peak, "%.2f MiB").c_str(), maxPeakAboveFileMiB).c_str()));
    }

    // What the PNG and WebP rows cannot go below whatever the rest of the pipeline does: the one
    // step of each decoder that cannot be split over threads.
    std::printf("\nDecoder floors: the step that cannot be split, alone, median of %d runs; the best ratio and speedup it allows\n",
        options.iterations);
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        // JPEG has no floor row.
        if (fixture.extension == std::string("jpg"))
            continue;
        const bool png = fixture.extension == std::string("png");
        const Timing floor = timeRuns(options.iterations, [&] { png ? inflatePngImageData(fixture.bytes) : decodeWebpScaled(fixture.bytes); });
        // The floor over vipsthumbnail's time is the lowest ratio the rest of the pipeline could
        // reach. Mogrify's time over the floor is the highest speedup.
        const auto ratio = comparisons[f].first ? std::optional(floor.median / *comparisons[f].first) : std::nullopt;
        const auto speedup = comparisons[f].second ? std::optional(*comparisons[f].second / floor.median) : std::nullopt;
        std::printf("  %-5s %8.1f ms  %-52s ratio >= %s, speedup <= %s\n", fixture.name, floor.median,
            png ? "zlib inflate of the image data (one stream)" : "libwebp scaled decode, threaded (parsing: one thread)",
            figure(ratio, "%.2fx").c_str(), figure(speedup, "%.1fx").c_str());
    }

    std::printf("\nHistory save: fromData -> jpegData(1.0) of the whole %.0f MP picture, median of %d runs [best]\n",
        pictureWidth * double(pictureHeight) / 1e6, options.iterations);
    // Set only by the JPEG fixture. If it is never set, it stays 0 and the history check passes.
    double jpegHistory = 0;
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        size_t bytes = 0;
        const Timing save = timeRuns(options.iterations, [&] { bytes = historySave(fixture.bytes); });
        bool exact = true;
        const auto peak = childPeakMiB(argv[0], "history", paths[f], exact);
        if (fixture.extension == std::string("jpg"))
            jpegHistory = save.median;
        std::printf("  %-5s %7.1f ms [%.1f]  -> %.2f MB, peak %s\n", fixture.name, save.median, save.best, bytes / 1e6,
            figure(peak, "%.2f MiB").c_str());
    }
    {
        // The same JPEG without a turn decodes and encodes band by band.
        const auto upright = kit::Image::fromData(fixtures[0].bytes)->jpegData(0.9);
        // upright was encoded once before timing. It must come from fixtures[0], the JPEG.
        const Timing save = timeRuns(options.iterations, [&] { historySave(*upright); });
        std::printf("  %-5s %7.1f ms [%.1f]  (orientation 1: streamed, no full-size buffer)\n", "JPEG", save.median, save.best);
    }

    std::printf("\nHostile files through the upload pipeline: refused, or scaled in bounded time and memory\n");
    const struct {
        const char* name;
        Bytes bytes;
    } hostile[] = {
        { "progressive JPEG 16384x16384", vexo::test::HostilePictures::jpegDeclaring(16384, 16384, true) },
        // 69 bytes: 12 bytes of image data.
        { "PNG 1x268435456", vexo::test::HostilePictures::blackPng(1, 268435456, 1, 12) },
    };
    for (const auto& file : hostile) {
        bool accepted = false;
        // At most three timed runs, since each hostile file may be slow.
        const Timing time = timeRuns(std::min(options.iterations, 3), [&] { accepted = hostileUpload(file.bytes); });
        bool exact = true;
        // Each hostile file overwrites the same hostile.bin before its child measurement.
        const auto peak = childPeakMiB(argv[0], "hostile", save("hostile.bin", file.bytes), exact);
        std::printf("  %-30s %5zu bytes  %s  %8.2f ms  peak %s\n", file.name, file.bytes.size(), accepted ? "scaled " : "refused",
            time.median, figure(peak, "%.2f MiB").c_str());
        // Passes only when the time is under the limit and a peak was measured under its limit.
        verdicts.push_back(format("%s|%d|%s", file.name, time.median < maxHostileMs && peak && *peak < maxPeakAboveFileMiB ? 1 : 0,
            format("%s in %.2f ms (< %.0f ms), peak %s (< %.0f MiB)", accepted ? "scaled" : "refused", time.median, maxHostileMs,
                figure(peak, "%.2f MiB").c_str(), maxPeakAboveFileMiB).c_str()));
    }

    std::printf("\nTargets\n");
    for (const auto& verdict : verdicts) {
        const size_t first = verdict.find('|');
        const std::string what = verdict.substr(0, first);
        // The flag is the character right after the first '|'.
        const bool pass = verdict[first + 1] == '1';
        // first + 3 skips "|1|" or "|0|" to reach the detail.
        ok &= check(what.c_str(), pass, verdict.substr(first + 3));
    }
    ok &= check("history save of a 12 MP JPEG", jpegHistory <= maxHistorySaveMs, format("%.1f ms (<= %.0f ms)", jpegHistory, maxHistorySaveMs));

    std::filesystem::remove_all(work);
    // The exit status is 1 when any check failed.
    return ok ? 0 : 1;
}
