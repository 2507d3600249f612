/*
 * Checks SearchRedirect::location, which turns a form-encoded query carrying image_url and
 * search_engine into an engine's address template filled with the image address, or into an error.
 * Accepted queries must give exact Location strings. Refused ones must give an error with a
 * message. A custom engine list replaces the defaults entirely.
 */
#include "backend/SearchRedirect.h"

#include <gtest/gtest.h>

using vexo::backend::Config;
using vexo::backend::SearchRedirect;

TEST(SearchRedirect, fillsTheEngineTemplateWithTheImageAddressEncodedButForLettersAndDigits)
{
    const SearchRedirect redirect(Config::defaultSearchEngines());
    // Each case pairs a query with its expected address. Every byte of the decoded image address
    // other than letters and digits becomes an uppercase %XX escape, so "." in "a.example" turns
    // into %2E, and "_", "-" and "~" into %5F, %2D and %7E. The order of the parameters and an
    // extra platform field make no difference.
    const struct {
        const char* query;
        const char* location;
    } cases[] = {
        { "image_url=http%3A%2F%2F127.0.0.1%3A8080%2Fu%2Fab.jpg&search_engine=Google&platform=ios",
            "https://lens.google.com/uploadbyurl?url=http%3A%2F%2F127%2E0%2E0%2E1%3A8080%2Fu%2Fab%2Ejpg" },
        { "image_url=https%3A%2F%2Fa.example%2Fp&search_engine=Bing&platform=ios",
            "https://www.bing.com/images/search?view=detailv2&iss=sbi&q=imgurl:https%3A%2F%2Fa%2Eexample%2Fp" },
        { "search_engine=Yandex&image_url=https%3A%2F%2Fa.example%2Fp", "https://yandex.com/images/search?rpt=imageview&url=https%3A%2F%2Fa%2Eexample%2Fp" },
        { "image_url=https%3A%2F%2Fa.example%2Fp&search_engine=Lenso", "https://lenso.ai/en/search-by-url?url=https%3A%2F%2Fa%2Eexample%2Fp" },
        // Characters a URL keeps as they are are still escaped; "&" and "#" cannot break out.
        { "image_url=https%3A%2F%2Fa.example%2Fx_y-z~%3Fq%3D1%26r%3D2%23f&search_engine=Google",
            "https://lens.google.com/uploadbyurl?url=https%3A%2F%2Fa%2Eexample%2Fx%5Fy%2Dz%7E%3Fq%3D1%26r%3D2%23f" },
        // Query decoding: an unescaped address works too.
        { "image_url=http://a.example/p.jpg&search_engine=Google", "https://lens.google.com/uploadbyurl?url=http%3A%2F%2Fa%2Eexample%2Fp%2Ejpg" },
        { "image_url=HTTPS://a.example/&search_engine=Google", "https://lens.google.com/uploadbyurl?url=HTTPS%3A%2F%2Fa%2Eexample%2F" },
    };
    for (const auto& testCase : cases) {
        const auto location = redirect.location(testCase.query);
        // ASSERT stops at the first refused case and prints the query together with the error it
        // gave.
        ASSERT_TRUE(location) << testCase.query << ": " << location.error();
        EXPECT_EQ(location.value(), testCase.location) << testCase.query;
    }
}

TEST(SearchRedirect, refusesUnknownEnginesAndAddressesThatAreNotAbsoluteHTTP)
{
    const SearchRedirect redirect(Config::defaultSearchEngines());
    // These must be refused: engine names that differ in case or by a trailing space, unknown or
    // missing engines, a missing or empty address, schemes other than http and https, a relative
    // path, an address with no host, one holding a decoded space, a malformed escape and an empty
    // query.
    const char* const queries[] = {
        "image_url=https%3A%2F%2Fa.example%2Fp&search_engine=google",
        "image_url=https%3A%2F%2Fa.example%2Fp&search_engine=Google%20",
        "image_url=https%3A%2F%2Fa.example%2Fp&search_engine=Evil",
        "image_url=https%3A%2F%2Fa.example%2Fp",
        "search_engine=Google",
        "image_url=&search_engine=Google",
        "image_url=javascript%3Aalert(1)&search_engine=Google",
        "image_url=file%3A%2F%2F%2Fetc%2Fpasswd&search_engine=Google",
        "image_url=ftp%3A%2F%2Fa.example%2Fp&search_engine=Google",
        "image_url=%2Fu%2Fab.jpg&search_engine=Google",
        "image_url=https%3A%2F%2F&search_engine=Google",
        "image_url=https%3A%2F%2Fa.example%2Fa%20b&search_engine=Google",
        "image_url=https%3A%2F%2Fa.example%2Fp%ZZ&search_engine=Google",
        "",
    };
    for (const char* query : queries) {
        const auto location = redirect.location(query);
        EXPECT_FALSE(location) << query << " went to " << (location ? location.value() : "");
        if (!location) {
            // Every refusal must carry a message that can be reported.
            EXPECT_FALSE(location.error().empty());
        }
    }
}

TEST(SearchRedirect, usesOnlyTheConfiguredEngines)
{
    // {u} stands for the escaped address and is filled in at each place it appears in the
    // template.
    const SearchRedirect redirect(std::vector<vexo::backend::SearchEngine> { { "Local", "http://search.example/find?img={u}&again={u}" } });
    const auto location = redirect.location("image_url=https%3A%2F%2Fa.example%2F&search_engine=Local");
    ASSERT_TRUE(location);
    EXPECT_EQ(location.value(), "http://search.example/find?img=https%3A%2F%2Fa%2Eexample%2F&again=https%3A%2F%2Fa%2Eexample%2F");
    EXPECT_FALSE(redirect.location("image_url=https%3A%2F%2Fa.example%2F&search_engine=Google"));
}
