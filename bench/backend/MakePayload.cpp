// Writes a JPEG of about the given size (noise, so it does not compress away) and the
// multipart body the app would send with it:
//   vexo_bench_backend_payload OUT_DIR [BYTES]  ->  OUT_DIR/image.jpg, OUT_DIR/upload.body

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Compresses a side x side RGB square of pseudo-random bytes at quality 90 with 4:2:0 chroma. It
// returns an empty string when the compressor cannot be made or fails, and main treats empty as
// failure.
std::string encode(int side, unsigned seed)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(side) * static_cast<size_t>(side) * 3);
    unsigned state = seed;
    for (auto& value : pixels) {
        // Linear congruential step. Only the state's top byte becomes a channel value.
        state = state * 1664525u + 1013904223u;
        value = static_cast<unsigned char>(state >> 24);
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::string bytes;
    // A pitch of 0 means the rows are packed at side * 3 bytes.
    if (handle && tjCompress2(handle, pixels.data(), side, 0, side, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0)
        bytes.assign(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    if (handle)
        tjDestroy(handle);
    return bytes;
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [BYTES]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // A BYTES argument that does not parse gives 0, so the loop below never runs and the program
    // exits with 1.
    const size_t target = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100 * 1024;

    std::string jpeg;
    // Grows the square by 4 pixels a side until the JPEG reaches the target, so the result lands
    // just above it. Below side 4096 the loop stops anyway, keeping the largest JPEG made.
    for (int side = 16; side < 4096 && jpeg.size() < target; side += 4)
        jpeg = encode(side, 7);
    if (jpeg.empty())
        return 1;

    const std::string boundary = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"iw" + boundary
        + ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n--" + boundary + "--\r\n";
    std::ofstream(folder + "/image.jpg", std::ios::binary) << jpeg;
    std::ofstream(folder + "/upload.body", std::ios::binary) << body;
    std::printf("%zu %s\n", jpeg.size(), boundary.c_str());
    return 0;
}
