#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// A parsed URL string (RFC 3986 syntax, strict about characters and escapes).
// Components are kept in their percent-encoded form.
class URL {
public:
    // Parses without a base URL. Fails on an empty text, a character that may not appear in
    // a URL (space, control, non-ASCII, quote, angle bracket...), a malformed "%" escape, or a
    // port that is not a number.
    static std::optional<URL> fromString(std::string_view text);
    // The same, for an address as a person writes it (as in a browser's address bar): with
    // `encodingInvalidCharacters`, a host with non-ASCII letters becomes its IDNA ASCII form
    // ("bücher.example" -> "xn--bcher-kva.example") and every other non-ASCII character is
    // written as "%XX" escapes of its UTF-8 bytes ("/€.jpg" -> "/%E2%82%AC.jpg"). ASCII text is
    // parsed exactly as above; blanks, controls and invalid UTF-8 still fail.
    static std::optional<URL> fromString(std::string_view text, bool encodingInvalidCharacters);
    // A "file://" URL for an absolute file-system path.
    static URL fileURL(std::string_view path);

    const std::string& absoluteString() const { return m_string; }
    const std::optional<std::string>& scheme() const { return m_scheme; }
    const std::optional<std::string>& user() const { return m_user; }
    const std::optional<std::string>& password() const { return m_password; }
    const std::optional<std::string>& host() const { return m_host; }
    std::optional<int> port() const { return m_port; }
    const std::string& percentEncodedPath() const { return m_path; }
    // The path with its escapes decoded once (empty when decoding fails).
    std::string path() const;
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    // Case-insensitive test of the scheme.
    bool hasScheme(std::string_view scheme) const;
    bool isHTTPOrHTTPS() const { return hasScheme("http") || hasScheme("https"); }
    // True for "localhost", 127.0.0.0/8 and ::1.
    bool isLoopback() const;

    // Resolves a path such as "/app/api/op/fetch.php" against this URL's scheme and authority.
    std::optional<URL> appendingPath(std::string_view absolutePath) const;

    bool operator==(const URL& other) const { return m_string == other.m_string; }

private:
    friend class URLComponents;
    URL() = default;

    std::string m_string;
    std::optional<std::string> m_scheme;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    std::optional<std::string> m_host;
    std::optional<int> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

struct URLQueryItem {
    std::string name;
    // Absent for an item written without "=".
    std::optional<std::string> value;

    bool operator==(const URLQueryItem&) const = default;
};

// The parts of a URL, with query items decoded.
class URLComponents {
public:
    URLComponents() = default;
    static std::optional<URLComponents> fromURL(const URL& url);
    static std::optional<URLComponents> fromString(std::string_view text);

    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string percentEncodedPath;
    std::optional<std::string> percentEncodedQuery;
    std::optional<std::string> fragment;

    // The query split at "&" into items, in order; each name and value percent-decoded once
    // ("+" stays "+"). Absent when there is no query.
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // Sets the query from items, escaping what a query may not hold as it stands. queryItems()
    // gives the same items back, except that a lone item with an empty name and no value is an
    // empty query.
    void setQueryItems(const std::vector<URLQueryItem>& items);

    std::optional<URL> url() const;

private:
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
};

}
