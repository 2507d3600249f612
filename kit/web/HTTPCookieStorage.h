#pragma once

#include "kit/foundation/Date.h"
#include "kit/foundation/URL.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct HTTPCookie {
    std::string name;
    std::string value;
    // Without a leading dot; hostOnly when the cookie named no Domain.
    std::string domain;
    bool hostOnly { true };
    std::string path { "/" };
    // Absent for a cookie that ends with the session.
    std::optional<Date> expiresDate;
    bool isSecure { false };
    bool isHTTPOnly { false };
    Date creationDate;
};

// A cookie jar: takes Set-Cookie fields of replies, gives the Cookie field for requests.
// Bounded (cookie size, cookies per domain, cookies in all), so a hostile server cannot grow
// it without limit. With a file, cookies that have an expiry date are written there after
// every change and read back when the storage is made, so they survive a restart; session
// cookies are not written, nor are cookies whose bytes are not UTF-8 (they are kept for the
// run). Safe to use from any thread.
class HTTPCookieStorage {
public:
    static constexpr size_t maximumCookieBytes = 4096;
    static constexpr size_t maximumCookiesPerDomain = 50;
    static constexpr size_t maximumCookies = 3000;

    // The storage of the app's own requests. The URL session sends and keeps no cookies, so
    // it stays empty unless code sets cookies in it.
    static HTTPCookieStorage& sharedHTTPCookieStorage();

    HTTPCookieStorage() = default;
    explicit HTTPCookieStorage(std::string filePath);

    // Applies one Set-Cookie field received from `url`; false when it was refused.
    bool setCookieFromHeader(std::string_view header, const URL& url);
    void setCookie(HTTPCookie cookie);
    // The value of the Cookie field for a request to `url`, or absent when no cookie applies.
    std::optional<std::string> cookieHeaderForURL(const URL& url) const;
    std::vector<HTTPCookie> cookies() const;
    std::vector<HTTPCookie> cookiesForURL(const URL& url) const;
    // Removes the cookies made at `date` or later (all of them for the distant past).
    void removeCookiesSinceDate(Date date);

private:
    void prune(double now);
    void save() const;
    void load();

    mutable std::mutex m_mutex;
    std::vector<HTTPCookie> m_cookies;
    std::string m_filePath;
};

}
