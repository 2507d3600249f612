#pragma once

#include <memory>
#include <string>

namespace kit {
class Image;
}

namespace vexo::test {

// Small real JPEGs made in the test with libjpeg-turbo: a pattern that differs with `seed`.
class TestJPEG {
public:
    static std::string make(int width = 8, int height = 8, unsigned seed = 1, int quality = 90);
    // The same picture decoded, as the app holds one it was given.
    static std::shared_ptr<kit::Image> image(int width = 8, int height = 8, unsigned seed = 1);
};

}
