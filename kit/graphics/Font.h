#pragma once

#include <string>

namespace kit {

// A font by family, size in points and weight. The system font is the one family the kit
// ships with on every machine, so text measures and draws the same everywhere.
struct Font {
    enum class Weight { Regular, Medium, Semibold, Bold };

    std::string family { systemFamily() };
    double pointSize { 17 };
    Weight weight { Weight::Regular };

    static const char* systemFamily() { return "DejaVu Sans"; }
    static Font systemFont(double size, Weight weight = Weight::Regular) { return { systemFamily(), size, weight }; }
    static Font boldSystemFont(double size) { return { systemFamily(), size, Weight::Bold }; }

    bool operator==(const Font&) const = default;
};

}
