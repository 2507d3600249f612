#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::test {

// Compares rendered pictures with reference PNGs kept in the repository.
class Snapshot {
public:
    struct Tolerance {
        // The largest difference of a channel (premultiplied, 0...255) that still counts as equal.
        int channel { 8 };
        // The share of pixels that may differ by more.
        double pixelFraction { 0.001 };
    };

    // Whether `png` matches the reference at `referencePath` within `tolerance`. With
    // VEXO_UPDATE_SNAPSHOTS=1 in the environment the reference is written instead (folders
    // made as needed) and the check passes. On a mismatch or a missing reference, the picture
    // and a difference picture (differing pixels red) are written to snapshot-failures/ under
    // the working directory, and the message says where.
    static ::testing::AssertionResult matchesReference(const std::vector<uint8_t>& png, const std::string& referencePath, Tolerance tolerance);
    static ::testing::AssertionResult matchesReference(const std::vector<uint8_t>& png, const std::string& referencePath)
    {
        return matchesReference(png, referencePath, Tolerance {});
    }
};

}
