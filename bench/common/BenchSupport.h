#pragma once

// Pieces the app benchmarks share: a photo-like picture and a fresh home for the app.

#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// Light across the frame and sensor noise: compresses like a photo.
inline kit::Bitmap cameraLikeBitmap(int width, int height)
{
    kit::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(size_t(width) * size_t(height) * 4);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const double u = double(x) / width, v = double(y) / height;
            const int noise = int(state & 15) - 8;
            uint8_t* p = bitmap.rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = uint8_t(std::clamp(120 + 100 * (1 - v) + 40 * std::sin(u * 9) + noise, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(140 + 80 * (1 - v) - 30 * u + noise, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(200 - 120 * v + 30 * std::cos(v * 7) + noise, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return bitmap;
}

// Points the app's home and XDG folders into `root` and reloads the user defaults from there.
inline void setHome(const std::string& root)
{
    for (const auto& [name, folder] : { std::pair { "HOME", "" }, { "XDG_DATA_HOME", "/data" }, { "XDG_CONFIG_HOME", "/config" }, { "XDG_CACHE_HOME", "/cache" }, { "XDG_RUNTIME_DIR", "/run" } }) {
        const std::string path = root + folder;
        std::filesystem::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    }
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    kit::UserDefaults::reloadStandard();
}

}
