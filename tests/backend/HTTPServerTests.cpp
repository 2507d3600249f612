// Connection handling of the server: kept-alive and pipelined requests, bodies that are
// refused unread, and request forms httplib's client would not send.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::TestJPEG;

namespace {

// Counts overlapping matches, because each new search starts one character after the previous hit.
// For example, "aa" in "aaaa" is found at 0, 1 and 2, giving 3.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Builds a complete multipart POST to fetch.php with boundary B, so callers must build the body
// with the same "B" boundary. Content-Length is taken from body.size(). Each entry in extraHeaders
// must end in CRLF, because it is placed just before the blank line that ends the header block.
std::string uploadRequest(const std::string& body, const std::string& extraHeaders = "")
{
    return "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// Each test gets a freshly started backend. The client must be declared after the backend, because
// members are initialised in declaration order and the client needs backend.baseURL() at
// construction.
class BackendConnections : public ::testing::Test {
protected:
    BackendProcess backend;
    BackendClient client { backend.baseURL() };
};

}

// All four requests go out in one write. Only the last asks to close, which lets the server end
// the exchange. The single "status":1 comes from the upload in the middle. The test waits for the
// last page to appear in the log before checking that exactly four requests were logged.
TEST_F(BackendConnections, servesSeveralRequestsOnOneConnectionEvenWhenPipelined)
{
    const std::string page = "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string upload = uploadRequest(BackendClient::uploadBody(TestJPEG::make(), "B"));
    const std::string last = "GET /docs/privacy.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string responses = client.exchange(page + upload + page + last);
    EXPECT_EQ(occurrences(responses, "HTTP/1.1 200 OK"), 4u) << responses.substr(0, 2000);
    EXPECT_EQ(occurrences(responses, "\"status\":1"), 1u);
    EXPECT_TRUE(backend.waitForCount("GET", "/docs/privacy.html", 1));
    EXPECT_EQ(backend.requestLog().size(), 4u);
}

// Each case is refused, or for GET answered, without its body being read. The server then has to
// close the connection so the leftover bytes are never parsed. The 300 KiB body is sent in full
// behind the headers even though the server does not consume it.
TEST_F(BackendConnections, aBodyLeftUnreadEndsTheConnectionAfterAReadableResponse)
{
    const std::string bigBody(300 * 1024, 'x');
    const struct {
        const char* what;
        std::string request;
        const char* statusLine;
    } cases[] = {
        { "unknown address", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody, "HTTP/1.1 404 " },
        { "wrong method", "PUT /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody,
            "HTTP/1.1 405 " },
        { "not multipart", "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody,
            "HTTP/1.1 400 " },
        { "form too large", "POST /app/api/op/remove.php HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody,
            "HTTP/1.1 413 " },
        { "chunked upload", "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 411 " },
        { "compressed form", "POST /app/controls/init.php HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 411 " },
        { "GET with a body", "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 " },
    };
    for (const auto& testCase : cases) {
        // A second request follows on the same connection; it must not be answered, and the
        // unread body must not be taken for requests.
        const std::string responses = client.exchange(testCase.request + "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(responses.starts_with(testCase.statusLine)) << testCase.what << ": " << responses.substr(0, 300);
        EXPECT_EQ(occurrences(responses, "HTTP/1.1 "), 1u) << testCase.what;
        EXPECT_EQ(BackendClient::rawHeader(responses, "Connection"), "close") << testCase.what;
    }
    // A log line starting with "- " is a request without a parsed method. Here that would mean
    // leftover body bytes were treated as a request line.
    for (const auto& line : backend.requestLog())
        EXPECT_FALSE(line.starts_with("- ")) << "a body was parsed as a request: " << line;
}

// Only the headers go out, announcing 1073741824 bytes (1 GiB). The 413 with a JSON "status":0
// must arrive without any body being sent.
TEST_F(BackendConnections, aDeclaredLengthOverTheLimitIsRefusedBeforeTheBodyIsSent)
{
    const std::string response = client.exchange(
        "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 1073741824\r\n\r\n", 5);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 413 ")) << response;
    EXPECT_NE(response.find("\"status\":0"), std::string::npos);
}

// The interim "100 Continue" and the final 200 are expected back to back on the same stream, with
// nothing between them.
TEST_F(BackendConnections, anUploadThatAsksToContinueIsAnsweredInTwoSteps)
{
    const std::string body = BackendClient::uploadBody(TestJPEG::make(), "B");
    const std::string response = client.exchange(uploadRequest(body, "Expect: 100-continue\r\nConnection: close\r\n"));
    EXPECT_TRUE(response.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << response.substr(0, 300);
}

// One request line has no target or version, and the other has an extra token after the version.
// In both cases the GET sent behind it must go unanswered. The 400 reply carries a four-byte body,
// as Content-Length 4 shows.
TEST_F(BackendConnections, aMalformedRequestGetsA400AndEndsTheConnection)
{
    for (const char* request : { "NONSENSE\r\n\r\n", "GET /docs/terms.html HTTP/1.1 extra\r\n\r\n" }) {
        const std::string response = client.exchange(std::string(request) + "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(response.starts_with("HTTP/1.1 400 ")) << response;
        EXPECT_EQ(occurrences(response, "HTTP/1.1 "), 1u) << response;
        EXPECT_EQ(BackendClient::rawHeader(response, "Connection"), "close") << response;
        EXPECT_EQ(BackendClient::rawHeader(response, "Content-Length"), "4") << response;
    }
}

// Every case, including the accepted HTTP/1.0 one, must end the connection. This keeps the
// trailing privacy-page request from being served.
TEST_F(BackendConnections, headerBlocksAreReadStrictly)
{
    const struct {
        const char* what;
        std::string request;
        const char* statusLine;
    } cases[] = {
        { "space before a colon", "POST /app/controls/init.php HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\napi=x", "HTTP/1.1 400 " },
        { "space before the Host colon", "GET /docs/terms.html HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 " },
        { "HTTP/1.1 without Host", "GET /docs/terms.html HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 " },
        { "two Host fields", "GET /docs/terms.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 " },
        { "bare LF line ends", "GET /docs/terms.html HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 " },
        { "a length and chunked framing", "POST /app/controls/init.php HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400 " },
        { "two different lengths", "POST /app/controls/init.php HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\napi=xy", "HTTP/1.1 400 " },
        { "HTTP/1.0 without Host", "GET /docs/terms.html HTTP/1.0\r\n\r\n", "HTTP/1.1 200 " },
    };
    for (const auto& testCase : cases) {
        // What follows must not be taken for another request.
        const std::string responses = client.exchange(testCase.request + "GET /docs/privacy.html HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(responses.starts_with(testCase.statusLine)) << testCase.what << ": " << responses.substr(0, 200);
        EXPECT_EQ(occurrences(responses, "HTTP/1.1 "), 1u) << testCase.what;
        EXPECT_EQ(BackendClient::rawHeader(responses, "Connection"), "close") << testCase.what;
    }
    // Checks across all cases at once that no trailing request reached the handler.
    EXPECT_EQ(backend.count("GET", "/docs/privacy.html"), 0u);
}

// The markup case (a JPEG start marker followed by HTML) and the truncated case (the first eighth
// of a real JPEG) are each refused with 400 and "not a JPEG". A valid upload follows each of them,
// and all three valid uploads must still succeed with "status":1.
TEST_F(BackendConnections, aRefusedPictureDoesNotSpoilLaterUploadsOnTheConnection)
{
    // One connection is served by one worker thread from start to end.
    const std::string jpeg = TestJPEG::make(20, 20, 5);
    const std::string valid = uploadRequest(BackendClient::uploadBody(jpeg, "B"));
    const std::string markup = uploadRequest(BackendClient::uploadBody(std::string("\xFF\xD8\xFF", 3) + "<html>", "B"));
    const std::string truncated = uploadRequest(BackendClient::uploadBody(jpeg.substr(0, jpeg.size() / 8), "B"));
    const std::string last = "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string responses = client.exchange(markup + valid + truncated + valid + valid + last);
    EXPECT_EQ(occurrences(responses, "HTTP/1.1 400 "), 2u) << responses.substr(0, 3000);
    EXPECT_EQ(occurrences(responses, "\"status\":1"), 3u) << responses.substr(0, 3000);
    EXPECT_EQ(occurrences(responses, "not a JPEG"), 2u) << responses.substr(0, 3000);
}

// The picture is uploaded first, and its URL path is then requested raw.
TEST_F(BackendConnections, imagesAnswerHeadWithTheirLengthAndIgnoreRanges)
{
    const std::string jpeg = TestJPEG::make(24, 24, 11);
    const std::string path = BackendClient::pathOf(client.upload(jpeg).json()["imageUrl"]);
    // HEAD must report the exact picture size and end right after the header block, with no body
    // bytes.
    const std::string head = client.exchange("HEAD " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
    EXPECT_EQ(BackendClient::rawHeader(head, "Content-Length"), std::to_string(jpeg.size()));
    EXPECT_NE(BackendClient::rawHeader(head, "Accept-Ranges"), "bytes") << "ranges are not served";
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "a HEAD reply has no body";

    // Valid, multi-range, reversed, out-of-bounds, garbage and suffix ranges must all produce a
    // plain 200 carrying the whole picture, never a partial reply.
    for (const char* range : { "bytes=0-9", "bytes=0-1,5-9", "bytes=9-0", "bytes=100000-", "nonsense", "bytes=-5" }) {
        const std::string get = client.exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(get.starts_with("HTTP/1.1 200 ")) << range << ": " << get.substr(0, 200);
        EXPECT_EQ(BackendClient::rawHeader(get, "Content-Type"), "image/jpeg") << range;
        EXPECT_TRUE(get.substr(get.find("\r\n\r\n") + 4) == jpeg) << range << ": the whole picture";
    }
    // Six range GETs and the single HEAD were all made on the stored path, so the log must show
    // six GETs and one HEAD for it.
    EXPECT_TRUE(backend.waitForCount("GET", path, 6));
    EXPECT_EQ(backend.count("HEAD", path), 1u);
}

// Each request is rejectable from its headers alone. The server must answer the final status
// without first sending "100 Continue", and then close. No body is ever sent.
TEST_F(BackendConnections, aRequestThatAsksToContinueIsRefusedBeforeTheBodyWhenItCannotBeTaken)
{
    const struct {
        const char* what;
        std::string request;
        const char* statusLine;
    } cases[] = {
        { "upload over the limit", "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 1073741824\r\n",
            "HTTP/1.1 413 " },
        { "form over the limit", "POST /app/api/op/remove.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n", "HTTP/1.1 413 " },
        { "unknown address", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n", "HTTP/1.1 404 " },
        { "wrong method", "PUT /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n", "HTTP/1.1 405 " },
    };
    for (const auto& testCase : cases) {
        const std::string response = client.exchange(testCase.request + "Expect: 100-continue\r\n\r\n");
        EXPECT_TRUE(response.starts_with(testCase.statusLine)) << testCase.what << ": " << response.substr(0, 200);
        EXPECT_EQ(response.find("100 Continue"), std::string::npos) << testCase.what;
        EXPECT_EQ(BackendClient::rawHeader(response, "Connection"), "close") << testCase.what;
    }
}

// With a 120-second keep-alive timeout, the idle connection left behind by the GET would otherwise
// stay open. stop() must still return exit status 0 while that connection is held.
TEST(BackendShutdown, idleKeptAliveConnectionsDoNotHoldUpAStop)
{
    BackendProcess::Options options;
    // Far longer than the fixture waits before it kills the service.
    options.config = { { "keep_alive_timeout_seconds", 120 } };
    BackendProcess backend(options);
    httplib::Client client(backend.baseURL());
    // Keeps the connection open after the reply, so that an idle kept-alive socket exists when
    // stop() is called.
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/docs/terms.html"));
    EXPECT_EQ(backend.stop(), 0);
}

