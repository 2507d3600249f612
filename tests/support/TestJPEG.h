#pragma once

#include <string>

namespace vexo::test {

// Small real JPEGs made in the test with libjpeg-turbo: a pattern that differs with `seed`.
class TestJPEG {
public:
    static std::string make(int width = 8, int height = 8, unsigned seed = 1, int quality = 90);
};

}
