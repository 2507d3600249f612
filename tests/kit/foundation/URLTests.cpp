#include "kit/foundation/URL.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(URL, parsesOrRejects)
{
    struct Case {
        const char* text;
        bool valid;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
        std::string path;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        { "https://example.com/a/b.jpg?x=1#top", true, "https", "example.com", "/a/b.jpg", "x=1" },
        { "VEXO://open?image_url=a", true, "VEXO", "open", "", "image_url=a" },
        { "vexo:?image_url=a", true, "vexo", std::nullopt, "", "image_url=a" },
        { "http://127.0.0.1:8080/u/x.jpg", true, "http", "127.0.0.1", "/u/x.jpg", std::nullopt },
        { "relative/path", true, std::nullopt, std::nullopt, "relative/path", std::nullopt },
        { "file:///etc/passwd", true, "file", "", "/etc/passwd", std::nullopt },
        { "", false, {}, {}, "", {} },
        { "http://a b/", false, {}, {}, "", {} },
        { "http://x/%zz", false, {}, {}, "", {} },
        { "vexo://?image_url=a%", false, {}, {}, "", {} },
        { "http://x:port/", false, {}, {}, "", {} },
        { "http://x/\xC3\xA9", false, {}, {}, "", {} },
        { "not a url", false, {}, {}, "", {} },
    };
    for (const auto& c : cases) {
        const auto url = URL::fromString(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url)
            continue;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->percentEncodedPath(), c.path) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
    }
}

TEST(URL, encodingInvalidCharactersWritesInternationalAddressesInASCII)
{
    struct Case {
        const char* text;
        std::optional<std::string> encoded;
    };
    const Case cases[] = {
        { "https://example.com/\u20AC.jpg", "https://example.com/%E2%82%AC.jpg" },
        { "https://b\u00FCcher.example/a.jpg", "https://xn--bcher-kva.example/a.jpg" },
        // Every part: the host mapped to lower case, the port kept, the rest escaped.
        { "https://\u00E4:p\u00E4ss@B\u00DCCHER.example:8443/\u00E4?q=\u00FC#\u00F6", "https://%C3%A4:p%C3%A4ss@xn--bcher-kva.example:8443/%C3%A4?q=%C3%BC#%C3%B6" },
        // ASCII is parsed as strictly as ever: nothing is escaped for it.
        { "https://example.com/a.jpg?x=%41", "https://example.com/a.jpg?x=%41" },
        { "https://example.com/a b.jpg", std::nullopt },
        { "https://example.com/%zz\u00E4", std::nullopt },
        // Blanks, invisible characters and broken UTF-8 are never escaped into an address.
        { "https://example.com/\u00A0.jpg", std::nullopt },
        { "https://example.com/a\u200B.jpg", std::nullopt },
        { "https://example.com/\xFF.jpg", std::nullopt },
        // A host that maps to a delimiter (a full-width "/") or is no host name at all.
        { "https://evil.example\uFF0Fgood.example/", std::nullopt },
        { "https://\u00E4..\u05D0a.example/", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto url = URL::fromString(c.text, true);
        ASSERT_EQ(url.has_value(), c.encoded.has_value()) << c.text;
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.encoded) << c.text;
        }
    }
    EXPECT_FALSE(URL::fromString("https://example.com/\u20AC.jpg", false));
}

TEST(URL, schemeComparisonIgnoresCaseAndLoopbackIsRecognised)
{
    EXPECT_TRUE(URL::fromString("HtTpS://x")->hasScheme("https"));
    EXPECT_FALSE(URL::fromString("ftp://x")->isHTTPOrHTTPS());
    EXPECT_TRUE(URL::fromString("http://127.0.0.1:9/")->isLoopback());
    EXPECT_TRUE(URL::fromString("http://LOCALHOST/")->isLoopback());
    EXPECT_FALSE(URL::fromString("http://example.com/")->isLoopback());
    EXPECT_EQ(URL::fromString("http://h:81/base/")->appendingPath("/app/x.php")->absoluteString(), "http://h:81/base/app/x.php");
}

TEST(URLComponents, queryItemsInOrderDecodedOnce)
{
    const auto components = URLComponents::fromString("vexo://open?image_url=a&image_url=http%253A%252F%252Fx&image_url&x=%2B+&=v&");
    ASSERT_TRUE(components);
    const auto items = components->queryItems();
    ASSERT_TRUE(items);
    const std::vector<URLQueryItem> expected {
        { "image_url", "a" },
        { "image_url", "http%3A%2F%2Fx" },
        { "image_url", std::nullopt },
        { "x", "++" },
        { "", "v" },
        { "", std::nullopt },
    };
    EXPECT_EQ(*items, expected);
    EXPECT_FALSE(URLComponents::fromString("vexo://open")->queryItems());
}

TEST(URLComponents, setQueryItemsEscapesDelimiters)
{
    auto components = *URLComponents::fromString("http://h/p");
    components.setQueryItems({ { "a", "x&y=z" }, { "b", std::nullopt } });
    EXPECT_EQ(components.url()->absoluteString(), "http://h/p?a=x%26y%3Dz&b");
    EXPECT_EQ(components.queryItems()->front().value, "x&y=z");
}

TEST(URLComponents, queryItemsSurviveARoundTrip)
{
    const std::vector<std::string> queries { "&a=1", "&&a=1", "a=1&", "a=1&&b", "=&", "&", "&=", "a&=&&b=" };
    for (const auto& query : queries) {
        SCOPED_TRACE(query);
        const auto parsed = URLComponents::fromString("http://h/p?" + query);
        ASSERT_TRUE(parsed);
        const auto items = parsed->queryItems();
        ASSERT_TRUE(items);
        auto rebuilt = *URLComponents::fromString("http://h/p");
        rebuilt.setQueryItems(*items);
        EXPECT_EQ(rebuilt.percentEncodedQuery, query);
        EXPECT_EQ(rebuilt.queryItems(), items);
    }
}
