/*
 * Formats dates with an ICU SimpleDateFormat built lazily from a time zone identifier, a locale
 * identifier and a pattern. The constructor takes the zone and locale from the host. Each setter
 * stores its value and drops the cached formatter, and stringFromDate rebuilds it on its next
 * call. A failed rebuild leaves no formatter, so each call retries the build and answers none
 * while the settings stay refused.
 */
#include "kit/foundation/DateFormatter.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>

namespace kit {

namespace {

// ICU's calendar covers about +-5.8 million years; a moment past it has no calendar date.
constexpr double maximumSeconds = 183'882'168'921'600.0;

// An unset variable reads as empty, which the locale search treats like an absent one.
std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}

// Keeps the ICU type out of the header; m_formatter owns it.
struct DateFormatter::IcuFormatter {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter()
    : m_timeZone(currentTimeZoneIdentifier())
    , m_locale(currentLocaleIdentifier())
{
}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::currentTimeZoneIdentifier()
{
    // The host's zone now, not the one ICU cached at start-up, so a change of TZ is seen.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone)
        return "UTC";
    icu::UnicodeString identifier;
    zone->getID(identifier);
    std::string text;
    identifier.toUTF8String(text);
    // An undetermined zone falls back to UTC.
    return text.empty() || text == "Etc/Unknown" ? "UTC" : text;
}

std::string DateFormatter::currentLocaleIdentifier()
{
    std::string name;
    // The first non-empty variable wins; if all are empty, name stays empty and maps to
    // en_US_POSIX below.
    for (const char* variable : { "LC_ALL", "LC_TIME", "LANG" }) {
        name = environmentValue(variable);
        if (!name.empty())
            break;
    }
    // "de_DE.UTF-8@euro" -> "de_DE".
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US_POSIX";
    return name;
}

void DateFormatter::setTimeZoneIdentifier(std::string identifier)
{
    m_timeZone = std::move(identifier);
    m_formatter.reset();
}

void DateFormatter::setLocaleIdentifier(std::string identifier)
{
    m_locale = std::move(identifier);
    m_formatter.reset();
}

void DateFormatter::setDateFormat(std::string format)
{
    m_format = std::move(format);
    m_formatter.reset();
}

void DateFormatter::rebuild() const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(m_locale.c_str());
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(m_format), locale, status);
    // A pattern or locale ICU refuses leaves m_formatter empty.
    if (U_FAILURE(status))
        return;
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(m_timeZone)));
    m_formatter = std::make_unique<IcuFormatter>(IcuFormatter { std::move(format) });
}

std::optional<std::string> DateFormatter::stringFromDate(Date date) const
{
    const double seconds = date.timeIntervalSince1970;
    // NaN and the infinities are turned away here along with out-of-range moments.
    if (!std::isfinite(seconds) || std::abs(seconds) > maximumSeconds)
        return std::nullopt;
    if (!m_formatter)
        rebuild();
    if (!m_formatter)
        return std::nullopt;
    icu::UnicodeString text;
    // ICU counts milliseconds, so 1.5 seconds becomes 1500.
    m_formatter->format->format(seconds * 1000.0, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}
