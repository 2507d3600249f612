#pragma once

#include "kit/foundation/Date.h"

#include <memory>
#include <optional>
#include <string>

namespace kit {

// Dates as text for people, through ICU: a pattern ("MMM d, yyyy h:mm a") in a time zone and a
// locale. Setting any of the three rebuilds the ICU formatter once; formatting reuses it. One
// formatter is for one thread at a time.
class DateFormatter {
public:
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // The time zone the system is set to now (TZ, else /etc/localtime), as an Olson identifier.
    static std::string currentTimeZoneIdentifier();
    // The locale the user's environment asks for dates (LC_ALL, LC_TIME, LANG), as an ICU
    // identifier ("en_US"); "en_US_POSIX" for the C locale.
    static std::string currentLocaleIdentifier();

    const std::string& timeZoneIdentifier() const { return m_timeZone; }
    void setTimeZoneIdentifier(std::string identifier);
    const std::string& localeIdentifier() const { return m_locale; }
    void setLocaleIdentifier(std::string identifier);
    const std::string& dateFormat() const { return m_format; }
    void setDateFormat(std::string format);

    // None for a date outside what the calendar can show or when ICU refuses the settings.
    std::optional<std::string> stringFromDate(Date date) const;

private:
    struct IcuFormatter;
    void rebuild() const;

    std::string m_timeZone;
    std::string m_locale;
    std::string m_format;
    mutable std::unique_ptr<IcuFormatter> m_formatter;
};

}
