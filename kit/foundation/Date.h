#pragma once

#include <functional>

namespace kit {

// A point in wall-clock time as seconds since 00:00:00 UTC on 1 January 1970.
struct Date {
    double timeIntervalSince1970 { 0 };

    static Date now();
    // A moment before any data can have been written (the platform's distant past).
    static Date distantPast() { return Date { -62135769600.0 }; }
    // Replaces the source of now() (tests); an empty function restores the system clock.
    static void setNowProviderForTesting(std::function<double()> provider);

    bool operator==(const Date&) const = default;
};

}
