/*
 * Keeps a bounded, mutex-guarded list of cookies. setCookieFromHeader parses one Set-Cookie field
 * into an HTTPCookie and hands it to setCookie. setCookie replaces any cookie with the same name,
 * domain and path, evicts when full, drops expired cookies and then writes the file. cookiesForURL
 * and cookieHeaderForURL filter that list by host, path, security and expiry. The list stays in
 * the order cookies were last set, and both eviction and the order of matches rely on that.
 * Methods that change the list release the mutex before calling save, because save takes the mutex
 * itself.
 */
#include "kit/web/HTTPCookieStorage.h"

#include "kit/foundation/FileManager.h"
#include "kit/foundation/JSON.h"
#include "kit/foundation/PercentEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

namespace kit {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    // Lowercases byte by byte in ASCII; the cast to unsigned char keeps bytes above 127 valid
    // input for tolower.
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// "Wed, 21 Oct 2015 07:28:00 GMT" and its dash-separated variant.
std::optional<double> parseHTTPDate(std::string_view text)
{
    std::string value(text);
    // Dashes become spaces, so "21-Oct-2015" parses with the same formats as "21 Oct 2015".
    std::replace(value.begin(), value.end(), '-', ' ');
    // Formats are tried in order and the first one strptime accepts wins. Text after the matched
    // part, such as " GMT", is left over and ignored, because only a null result counts as
    // failure. timegm reads the fields as UTC.
    for (const char* format : { "%a, %d %b %Y %H:%M:%S", "%A, %d %b %y %H:%M:%S", "%a %b %d %H:%M:%S %Y", "%a, %d %b %y %H:%M:%S" }) {
        std::tm time {};
        if (const char* end = ::strptime(value.c_str(), format, &time); end)
            return static_cast<double>(::timegm(&time));
    }
    return std::nullopt;
}

bool domainMatches(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    // Example: host "a.example.com" matches domain "example.com" because the byte before the
    // suffix is a dot, but "badexample.com" does not match.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    // The cookie path must be a prefix that ends at a path boundary: "/docs" matches "/docs/a" but
    // not "/docsx". Indexing at cookiePath.size() stays in range because equality was ruled out
    // above and the prefix check makes the request path longer.
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

std::string defaultPath(const URL& url)
{
    const auto path = url.path();
    if (path.empty() || path.front() != '/')
        return "/";
    // Example: path "/a/b/c" gives "/a/b", "/a" gives "/" because its only slash is at 0, and an
    // empty or relative path gives "/".
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isExpired(const HTTPCookie& cookie, double now)
{
    // A session cookie, which has no expiry, never counts as expired; an expiry equal to now
    // already counts.
    return cookie.expiresDate && cookie.expiresDate->timeIntervalSince1970 <= now;
}

}

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage()
{
    // Built on first use with no file path, so save does nothing for it; the object is never
    // destroyed.
    static auto* storage = new HTTPCookieStorage;
    return *storage;
}

HTTPCookieStorage::HTTPCookieStorage(std::string filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

bool HTTPCookieStorage::setCookieFromHeader(std::string_view header, const URL& url)
{
    // Oversize fields, URLs without a host and sources that are not HTTP or HTTPS are refused
    // before any parsing.
    if (header.size() > maximumCookieBytes || !url.host() || !url.isHTTPOrHTTPS())
        return false;
    const std::string host = lowercased(*url.host());
    HTTPCookie cookie;
    // Defaults are the request host as a host-only domain and the directory of the request path;
    // Domain and Path attributes may override them below.
    cookie.domain = host;
    cookie.path = defaultPath(url);
    cookie.creationDate = Date::now();
    std::optional<double> maxAge;
    std::optional<double> expires;
    size_t start = 0;
    bool first = true;
    // Splits on ';'. The first part must be name=value; later parts are attributes matched without
    // regard to case, and unknown ones are ignored. Example: "id=7; Path=/a; Secure" gives name
    // id, value 7, path /a and secure.
    while (start <= header.size()) {
        auto end = header.find(';', start);
        if (end == std::string_view::npos)
            end = header.size();
        const auto part = trimmed(header.substr(start, end - start));
        start = end + 1;
        const auto equals = part.find('=');
        const auto name = trimmed(part.substr(0, equals));
        const auto value = equals == std::string_view::npos ? std::string_view() : trimmed(part.substr(equals + 1));
        if (first) {
            first = false;
            if (equals == std::string_view::npos || name.empty())
                return false;
            cookie.name = std::string(name);
            cookie.value = std::string(value);
            continue;
        }
        const auto attribute = lowercased(name);
        if (attribute == "domain" && !value.empty()) {
            // Example: from host a.example.com, Domain=.example.com becomes example.com and the
            // cookie also applies to subdomains. Domain=com has no dot and differs from the host,
            // so it is refused.
            auto domain = lowercased(value);
            if (domain.front() == '.')
                domain.erase(0, 1);
            // A cookie for another site, or for a whole top-level domain, is refused.
            if (domain.empty() || !domainMatches(host, domain) || (domain.find('.') == std::string::npos && domain != host))
                return false;
            cookie.domain = domain;
            cookie.hostOnly = false;
        } else if (attribute == "path" && !value.empty() && value.front() == '/') {
            // A Path that does not begin with '/' is ignored and the default path stays.
            cookie.path = std::string(value);
        } else if (attribute == "max-age") {
            char* parsedEnd = nullptr;
            const std::string text(value);
            // Max-Age counts only when the whole value parses as a number: "60" is used, while
            // "60s" or an empty value is ignored.
            const double seconds = std::strtod(text.c_str(), &parsedEnd);
            if (!text.empty() && parsedEnd && *parsedEnd == '\0')
                maxAge = seconds;
        } else if (attribute == "expires") {
            // A date matching none of the formats leaves expires empty, so the cookie stays a
            // session cookie unless Max-Age is set.
            expires = parseHTTPDate(value);
        } else if (attribute == "secure") {
            cookie.isSecure = true;
        } else if (attribute == "httponly") {
            cookie.isHTTPOnly = true;
        }
        if (end == header.size())
            break;
    }
    // Checked after parsing because Secure may appear anywhere in the field. A Secure cookie from
    // plain http is refused unless the host is loopback.
    if (cookie.isSecure && !url.hasScheme("https") && !url.isLoopback())
        return false;
    const double now = cookie.creationDate.timeIntervalSince1970;
    // Max-Age wins over Expires whatever their order. Example: Max-Age=0 or a negative value gives
    // an expiry at or before now, so setCookie removes any cookie with the same name, domain and
    // path and stores nothing.
    if (maxAge)
        cookie.expiresDate = Date { now + *maxAge };
    else if (expires)
        cookie.expiresDate = Date { *expires };
    setCookie(std::move(cookie));
    return true;
}

void HTTPCookieStorage::setCookie(HTTPCookie cookie)
{
    {
        std::lock_guard lock(m_mutex);
        const double now = Date::now().timeIntervalSince1970;
        // A cookie is identified by name, domain and path. A replacement keeps the creation date
        // of the cookie it replaces, and removeCookiesSinceDate relies on that date.
        auto existing = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const HTTPCookie& other) {
            return other.name == cookie.name && other.domain == cookie.domain && other.path == cookie.path;
        });
        if (existing != m_cookies.end()) {
            cookie.creationDate = existing->creationDate;
            m_cookies.erase(existing);
        }
        // An already expired cookie is not added, which is how a Set-Cookie field deletes one.
        if (!isExpired(cookie, now)) {
            // Full: the oldest cookies of the domain, then of the jar, make room.
            const auto sameDomain = [&](const HTTPCookie& other) { return other.domain == cookie.domain; };
            // Eviction removes the first matching entry, the one set longest ago. It first frees
            // room within the cookie's domain at the per-domain limit, then at the front of the
            // whole list at the jar-wide limit.
            if (static_cast<size_t>(std::count_if(m_cookies.begin(), m_cookies.end(), sameDomain)) >= maximumCookiesPerDomain)
                m_cookies.erase(std::find_if(m_cookies.begin(), m_cookies.end(), sameDomain));
            if (m_cookies.size() >= maximumCookies)
                m_cookies.erase(m_cookies.begin());
            m_cookies.push_back(std::move(cookie));
        }
        // Other cookies that have expired since they were stored are dropped too.
        prune(now);
    }
    // Called after the lock is released, because save locks the same non-recursive mutex.
    save();
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) const
{
    std::vector<HTTPCookie> matching;
    if (!url.host())
        return matching;
    const auto host = lowercased(*url.host());
    const auto path = url.path().empty() ? std::string("/") : url.path();
    // Loopback hosts count as secure, the same rule setCookieFromHeader uses when accepting Secure
    // cookies.
    const bool secure = url.hasScheme("https") || url.isLoopback();
    const double now = Date::now().timeIntervalSince1970;
    std::lock_guard lock(m_mutex);
    for (const auto& cookie : m_cookies) {
        if (isExpired(cookie, now))
            continue;
        // Host-only cookies need the exact host; the others also match subdomains through
        // domainMatches.
        if (cookie.hostOnly ? host != cookie.domain : !domainMatches(host, cookie.domain))
            continue;
        if (!pathMatches(path, cookie.path) || (cookie.isSecure && !secure))
            continue;
        matching.push_back(cookie);
    }
    // Longer paths first, then older cookies first.
    std::stable_sort(matching.begin(), matching.end(), [](const HTTPCookie& a, const HTTPCookie& b) { return a.path.size() > b.path.size(); });
    return matching;
}

std::optional<std::string> HTTPCookieStorage::cookieHeaderForURL(const URL& url) const
{
    const auto matching = cookiesForURL(url);
    // With no matches there is no header at all rather than an empty one. Otherwise the pairs are
    // joined by "; " in cookiesForURL's order, e.g. "a=1; b=2".
    if (matching.empty())
        return std::nullopt;
    std::string header;
    for (const auto& cookie : matching) {
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers can read it while other threads change the
    // jar.
    return m_cookies;
}

void HTTPCookieStorage::removeCookiesSinceDate(Date date)
{
    {
        std::lock_guard lock(m_mutex);
        // The comparison is inclusive: a cookie created exactly at date is removed.
        std::erase_if(m_cookies, [&](const HTTPCookie& cookie) { return cookie.creationDate.timeIntervalSince1970 >= date.timeIntervalSince1970; });
    }
    save();
}

void HTTPCookieStorage::prune(double now)
{
    // The caller must hold m_mutex; setCookie calls this inside its lock.
    std::erase_if(m_cookies, [&](const HTTPCookie& cookie) { return isExpired(cookie, now); });
}

void HTTPCookieStorage::save() const
{
    // A storage made without a file path keeps its cookies in memory only.
    if (m_filePath.empty())
        return;
    json::Value list = json::Value::array();
    {
        std::lock_guard lock(m_mutex);
        for (const auto& cookie : m_cookies) {
            // The file is JSON text: a cookie whose bytes are not UTF-8 cannot be written as it
            // is, so it lasts for this run only, as a session cookie does.
            if (!cookie.expiresDate || !isValidUTF8(cookie.name) || !isValidUTF8(cookie.value) || !isValidUTF8(cookie.domain) || !isValidUTF8(cookie.path))
                continue;
            // The creation date is written too, so the creation date kept on replacement and the
            // removeCookiesSinceDate cut-off hold after a reload.
            list.push_back({ { "name", cookie.name }, { "value", cookie.value }, { "domain", cookie.domain }, { "hostOnly", cookie.hostOnly },
                { "path", cookie.path }, { "expires", cookie.expiresDate->timeIntervalSince1970 }, { "secure", cookie.isSecure },
                { "httpOnly", cookie.isHTTPOnly }, { "created", cookie.creationDate.timeIntervalSince1970 } });
        }
    }
    // Written outside the lock; mode 0600 lets only the file's owner read or write it.
    FileManager::defaultManager().writeAtomically(m_filePath, list.dump(), 0600);
}

void HTTPCookieStorage::load()
{
    const auto data = FileManager::defaultManager().contentsAtPath(m_filePath);
    if (!data)
        return;
    const auto list = json::parse(std::span<const uint8_t>(*data));
    // A missing or unreadable file, or one that is not a JSON array, leaves the jar empty without
    // error.
    if (!list || !list->is_array())
        return;
    const double now = Date::now().timeIntervalSince1970;
    std::lock_guard lock(m_mutex);
    for (const auto& entry : *list) {
        // Entries that are not objects, and entries past the jar-wide limit, are skipped.
        if (!entry.is_object() || m_cookies.size() >= maximumCookies)
            continue;
        HTTPCookie cookie;
        auto name = json::text(entry, "name");
        auto value = json::text(entry, "value");
        auto domain = json::text(entry, "domain");
        auto path = json::text(entry, "path");
        const auto expires = entry.find("expires");
        const auto created = entry.find("created");
        // An entry missing any text field, or a numeric expiry or creation date, is skipped;
        // absent booleans take the HTTPCookie defaults.
        if (!name || !value || !domain || !path || expires == entry.end() || !expires->is_number() || created == entry.end() || !created->is_number())
            continue;
        cookie.name = std::move(*name);
        cookie.value = std::move(*value);
        cookie.domain = std::move(*domain);
        cookie.path = std::move(*path);
        cookie.hostOnly = json::boolean(entry, "hostOnly").value_or(true);
        cookie.isSecure = json::boolean(entry, "secure").value_or(false);
        cookie.isHTTPOnly = json::boolean(entry, "httpOnly").value_or(false);
        cookie.expiresDate = Date { expires->get<double>() };
        cookie.creationDate = Date { created->get<double>() };
        // Cookies that expired while the file sat on disk are dropped; the file itself is
        // rewritten only at the next change.
        if (!isExpired(cookie, now))
            m_cookies.push_back(std::move(cookie));
    }
}

}
