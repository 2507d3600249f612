/*
 * Tests ImageProcessor's upload, resize and download against three things: a real backend process,
 * a scripted responder that replays set replies and records requests, and a child process with
 * capped memory. Uploads go through the fixture's upload helper, which calls uploadImage and pumps
 * the test main loop until the completion reports. The completion also samples the shared Image
 * record and whether it runs on the session's delivery queue. The shared record is reset before
 * and after each fixture test, and the backend address is pointed at the one the transport-error
 * test expects to fail. Checks cover the multipart form byte for byte, the reply rules, a reply
 * size cap, an overall deadline, parsing of the timeout setting, and the thread a download
 * completes on.
 */
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/URLSession.h"
#include "kit/graphics/Image.h"
#include "services/BackendConfiguration.h"
#include "services/Image.h"
#include "services/ImageProcessor.h"
#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/BoundedChild.h"
#include "tests/support/HostilePictures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

using namespace vexo;

namespace {

// Copies the characters of a reply body into bytes for kit::Image::fromData.
std::vector<uint8_t> bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

class ImageProcessorTest : public testing::Test {
protected:
    void SetUp() override { Image::shared().reset(); }
    void TearDown() override
    {
        environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");
        Image::shared().reset();
    }

    std::optional<bool> upload(const std::shared_ptr<kit::Image>& image)
    {
        // -1 means the completion has not run; 1 and 0 carry its verdict.
        std::atomic<int> result { -1 };
        ImageProcessor::uploadImage("image", image, [&](bool success) {
            // The record is complete before the caller hears of the reply.
            recordedURL = Image::shared().imageUrl();
            // Records whether the completion ran on the shared session's delivery queue; the first
            // upload test requires it.
            onDeliveryQueue = kit::URLSession::shared().delegateQueue().isCurrent();
            result = success ? 1 : 0;
        });
        if (!loop.runUntil([&] { return result >= 0; }))
            return std::nullopt;
        return result == 1;
    }

    test::TempHome home;
    test::MainLoop loop;
    test::ScopedEnvironment environment;
    // Copy of the record's URL taken inside the completion, compared later to show the record was
    // already filled.
    std::optional<std::string> recordedURL;
    std::atomic<bool> onDeliveryQueue { false };
};

}

TEST_F(ImageProcessorTest, uploadFillsTheRecordAndTheBackendServesTheScaledPicture)
{
    test::BackendProcess backend;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    const auto original = test::TestJPEG::image(1000, 750);

    ASSERT_EQ(upload(original), true);
    EXPECT_TRUE(onDeliveryQueue);
    // EXPECT_EQ on shared pointers: the record keeps the very object passed in, not a copy.
    EXPECT_EQ(Image::shared().ImageOriginal(), original);
    ASSERT_TRUE(Image::shared().imageUrl());
    EXPECT_EQ(recordedURL, Image::shared().imageUrl());
    EXPECT_TRUE(Image::shared().imageFileName());

    test::BackendClient client(backend.baseURL());
    // pathOf keeps only the path, so the client asks this backend for the picture whatever host
    // the URL names.
    const auto served = client.get(test::BackendClient::pathOf(*Image::shared().imageUrl()));
    ASSERT_EQ(served.status, 200);
    const auto decoded = kit::Image::fromData(bytes(served.body));
    ASSERT_TRUE(decoded);
    // 1000 x 750 has its longer side cut to 500, a factor of 0.5, giving 500 x 375.
    EXPECT_EQ(decoded->size(), (kit::Size { 500, 375 }));
}

TEST_F(ImageProcessorTest, aSecondUploadRemovesTheFirstOnTheBackend)
{
    test::BackendProcess backend;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    test::BackendClient client(backend.baseURL());

    ASSERT_EQ(upload(test::TestJPEG::image(40, 30, 1)), true);
    const auto firstURL = *Image::shared().imageUrl();
    ASSERT_EQ(client.get(test::BackendClient::pathOf(firstURL)).status, 200);

    ASSERT_EQ(upload(test::TestJPEG::image(40, 30, 2)), true);
    // The removal arrives after the second upload has completed, so the test waits for it instead
    // of counting at once.
    ASSERT_TRUE(backend.waitForCount("POST", "/app/api/op/remove.php", 1));
    // The first picture's address is no longer served once it has been removed.
    EXPECT_EQ(client.get(test::BackendClient::pathOf(firstURL)).status, 404);
    EXPECT_EQ(client.get(test::BackendClient::pathOf(*Image::shared().imageUrl())).status, 200);
    EXPECT_EQ(backend.count("POST", "/app/api/op/remove.php"), 1u);
}

// Each size must fit into 500 x 500 keeping its ratio, with no rounding. For example, 750 x 100
// scales by 500/750 = 2/3 to 500 x 66.67, and 501 x 500 scales by 500/501.
TEST(ImageProcessor, resizeFitsTheLongerSideAndKeepsFractions)
{
    struct Case {
        double width, height;
        kit::Size expected;
        bool same;
    };
    const Case cases[] = {
        { 1000, 400, { 500, 200 }, false },
        { 400, 1000, { 200, 500 }, false },
        { 800, 800, { 500, 500 }, false },
        { 750, 100, { 500, 200.0 / 3.0 }, false },
        { 500, 300, { 500, 300 }, true },
        { 500, 500, { 500, 500 }, true },
        { 501, 500, { 500, 500 * 500.0 / 501.0 }, false },
    };
    for (const auto& c : cases) {
        kit::Bitmap bitmap;
        bitmap.width = static_cast<int>(c.width);
        bitmap.height = static_cast<int>(c.height);
        // Four bytes per pixel, every byte 200: a plain grey picture of the case's size.
        bitmap.rgba.assign(static_cast<size_t>(bitmap.width * bitmap.height * 4), 200);
        const auto image = kit::Image::fromBitmap(std::move(bitmap));
        const auto resized = ImageProcessor::resizeImage(image, 500, 500);
        ASSERT_TRUE(resized);
        EXPECT_NEAR(resized->size().width, c.expected.width, 1e-9) << c.width << "x" << c.height;
        EXPECT_NEAR(resized->size().height, c.expected.height, 1e-9) << c.width << "x" << c.height;
        // A picture that already fits comes back as the same object, as with 500 x 300; any other
        // size gives a new one.
        EXPECT_EQ(resized == image, c.same) << c.width << "x" << c.height;
    }
}

TEST(ImageProcessor, hostilePicturesAreRefusedOrScaledInBoundedMemory)
{
    // The upload's own steps (fit into 500 x 500, then JPEG) in a child with a capped address
    // space: a small file declaring a huge picture is refused, or scaled holding a few rows.
    for (const auto& c : test::HostilePictures::all()) {
        SCOPED_TRACE(c.name);
        // Returns 0 when the picture is refused, 1 when it is encoded within bounds, and 2
        // otherwise; 2 matches neither expectation.
        const auto outcome = test::runBounded(256, [&] {
            const auto image = kit::Image::fromData(c.bytes);
            if (!image)
                return 0;
            const auto resized = ImageProcessor::resizeImage(image, ImageProcessor::maximumUploadSide, ImageProcessor::maximumUploadSide);
            const auto jpeg = resized->jpegData(ImageProcessor::uploadJPEGQuality);
            return jpeg && resized->size().width <= 500 && resized->size().height <= 500 ? 1 : 2;
        });
        // finished is false if the child did not end normally, for instance when it ran past the
        // cap.
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.value, c.expect == test::HostilePictures::Expect::accepted ? 1 : 0);
        // Peak memory must stay under 16 MiB whatever size the file claims.
        EXPECT_LT(outcome.peakMiB, 16);
    }
}

TEST_F(ImageProcessorTest, theUploadRequestIsTheExactMultipartForm)
{
    test::ScriptedResponder responder;
    // The scripted reply is a full success, so the upload completes and its request can be
    // inspected.
    responder.reply("/app/api/op/fetch.php", { 200, "application/json", R"({"status":1,"imageUrl":"https://x/u.jpg","fileName":"f"})" });
    environment.set("VEXO_BACKEND_URL", responder.baseURL());
    ASSERT_EQ(upload(test::TestJPEG::image(1200, 600)), true);

    const auto requests = responder.requests("/app/api/op/fetch.php");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    std::smatch match;
    const auto contentType = request.header("Content-Type");
    // The boundary must be an upper-case hex UUID; it is captured to rebuild the expected framing.
    ASSERT_TRUE(std::regex_match(contentType, match, std::regex("multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})"))) << contentType;
    const std::string boundary = match[1];
    // The part takes its name from uploadImage's first argument, and its file name is "iw", then
    // the boundary, then ".jpg".
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"iw" + boundary + ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const auto& body = request.body;
    // Checks that some bytes lie between the head and the tail, so the JPEG slice below is not
    // empty.
    ASSERT_GT(body.size(), head.size() + tail.size());
    EXPECT_EQ(body.substr(0, head.size()), head);
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    const auto jpeg = body.substr(head.size(), body.size() - head.size() - tail.size());
    const auto part = kit::Image::fromData(bytes(jpeg));
    ASSERT_TRUE(part);
    // 1200 x 600 fitted into 500 x 500 gives 500 x 250.
    EXPECT_EQ(part->size(), (kit::Size { 500, 250 }));
    // The upload's User-Agent reads empty here, unlike downloads, which send downloadUserAgent.
    EXPECT_EQ(request.header("User-Agent"), "");
}

TEST_F(ImageProcessorTest, replyEdgeCases)
{
    test::ScriptedResponder responder;
    environment.set("VEXO_BACKEND_URL", responder.baseURL());
    struct Case {
        const char* body;
        int httpStatus;
        bool expected;
        std::optional<std::string> url;
        std::optional<std::string> fileName;
    };
    const Case cases[] = {
        { R"({"status":1,"imageUrl":"https://x/u.jpg","fileName":"f1"})", 200, true, "https://x/u.jpg", "f1" },
        { R"({"status":2,"imageUrl":"https://x/u.jpg","fileName":"f2"})", 200, true, "https://x/u.jpg", "f2" },
        { R"({"status":"1","imageUrl":"https://x/u.jpg","fileName":"f3"})", 200, false, "https://x/u.jpg", "f3" },
        { R"({"status":0,"imageUrl":"https://x/u.jpg","fileName":"f4"})", 200, false, "https://x/u.jpg", "f4" },
        { R"({"status":true})", 200, false, std::nullopt, std::nullopt },
        // A success without an address the results can search for is a failure.
        { R"({"status":1.0,"imageUrl":7,"fileName":null})", 500, false, std::nullopt, std::nullopt },
        { R"({"status":1})", 200, false, std::nullopt, std::nullopt },
        { R"({"status":1,"imageUrl":"","fileName":"f5"})", 200, false, "", "f5" },
        { R"({"status":1,"imageUrl":"not an address"})", 200, false, "not an address", std::nullopt },
        { R"({"status":1,"imageUrl":"ftp://x/u.jpg"})", 200, false, "ftp://x/u.jpg", std::nullopt },
        { R"({"status":1.0,"imageUrl":"http://127.0.0.1:8080/u.jpg"})", 500, true, "http://127.0.0.1:8080/u.jpg", std::nullopt },
        { R"([{"status":1}])", 200, false, std::nullopt, std::nullopt },
        { R"(1)", 200, false, std::nullopt, std::nullopt },
        { R"({"status":)", 200, false, std::nullopt, std::nullopt },
        { "", 200, false, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        // Each case replaces the scripted reply before its upload.
        responder.reply("/app/api/op/fetch.php", { c.httpStatus, "application/json", c.body });
        EXPECT_EQ(upload(test::TestJPEG::image(8, 8)), c.expected) << c.body;
        EXPECT_EQ(Image::shared().imageUrl(), c.url) << c.body;
        EXPECT_EQ(Image::shared().imageFileName(), c.fileName) << c.body;
    }
    // The names kept from a status-0 reply are removed on the next reset, form-encoded.
    responder.reply("/app/api/op/fetch.php", { 200, "application/json", R"({"status":0,"fileName":"a&remove_id=b"})" });
    // The upload fails, but the record keeps fileName, which the reset below asks the service to
    // remove.
    upload(test::TestJPEG::image(8, 8));
    // Counted before the reset, since earlier cases may already have sent removals.
    const size_t removalsBefore = responder.requests("/app/api/op/remove.php").size();
    Image::shared().reset();
    ASSERT_TRUE(responder.waitForRequests("/app/api/op/remove.php", removalsBefore + 1));
    const auto removal = responder.requests("/app/api/op/remove.php").back();
    // The & and = in the kept name are percent-encoded, so it stays a single remove_id value.
    EXPECT_TRUE(removal.body.starts_with("remove_id=a%26remove_id%3Db&device_id=")) << removal.body;
}

TEST_F(ImageProcessorTest, aReplyOverItsSizeCapIsAFailure)
{
    test::ScriptedResponder responder;
    environment.set("VEXO_BACKEND_URL", responder.baseURL());
    const std::string success = R"({"status":1,"imageUrl":"https://x/u.jpg","pad":")";
    // Builds a valid success reply of exactly size bytes: the prefix, then x padding, then the two
    // closing characters. At size = success.size() + 2 the padding is empty.
    const auto padded = [&](size_t size) { return success + std::string(size - success.size() - 2, 'x') + "\"}"; };
    struct Case {
        const char* what;
        std::string body;
        bool expected;
    };
    const Case cases[] = {
        { "exactly at the cap", padded(ImageProcessor::maximumUploadReplyBytes), true },
        { "one byte over", padded(ImageProcessor::maximumUploadReplyBytes + 1), false },
        // Parsed whole, this took gigabytes.
        { "64 MiB of brackets", std::string(64 << 20, '['), false },
    };
    for (const auto& c : cases) {
        responder.reply("/app/api/op/fetch.php", { 200, "application/json", c.body });
        EXPECT_EQ(upload(test::TestJPEG::image(8, 8)), c.expected) << c.what;
    }
}

TEST_F(ImageProcessorTest, anUploadThatDripsEndsAtItsOverallDeadline)
{
    test::ScriptedResponder responder;
    environment.set("VEXO_BACKEND_URL", responder.baseURL());
    // An overall deadline of one second for the whole upload.
    environment.set("VEXO_UPLOAD_TIMEOUT", "1");
    // A byte every 0.3 s never meets the idle timeout; the whole reply would take 15 s.
    const std::string reply = R"({"status":1,"imageUrl":"https://x/u.jpg","pad":"xx"})";
    // Only the body and drip rate are set; the status and content type keep the responder's
    // defaults.
    responder.reply("/app/api/op/fetch.php", { .body = reply, .dripSeconds = 0.3 });
    EXPECT_EQ(upload(test::TestJPEG::image(8, 8)), false);
}

// Only finite, positive decimal numbers are taken; empty, zero, negative, trailing text, inf and
// nan all fall back to the default.
TEST(BackendConfiguration, uploadTimeoutIsAPositiveNumberOfSecondsOrTheDefault)
{
    test::ScopedEnvironment environment;
    const std::pair<const char*, double> cases[] = {
        { "", BackendConfiguration::defaultUploadTimeout },
        { "90", 90 },
        { "2.5", 2.5 },
        { "0", BackendConfiguration::defaultUploadTimeout },
        { "-5", BackendConfiguration::defaultUploadTimeout },
        { "5 minutes", BackendConfiguration::defaultUploadTimeout },
        { "inf", BackendConfiguration::defaultUploadTimeout },
        { "nan", BackendConfiguration::defaultUploadTimeout },
    };
    for (const auto& [value, expected] : cases) {
        environment.set("VEXO_UPLOAD_TIMEOUT", value);
        EXPECT_EQ(BackendConfiguration::uploadTimeout(), expected) << value;
    }
}

TEST_F(ImageProcessorTest, aTransportErrorCompletesOnceWithFalse)
{
    environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");
    std::atomic<int> calls { 0 };
    std::atomic<bool> result { true };
    // Counts calls, so a second completion after the first would show.
    ImageProcessor::uploadImage("image", test::TestJPEG::image(8, 8), [&](bool success) {
        result = success;
        ++calls;
    });
    ASSERT_TRUE(loop.runUntil([&] { return calls > 0; }));
    // The predicate is never true, so this only pumps the loop for 0.2 s to let any late second
    // call arrive.
    loop.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);
}

TEST_F(ImageProcessorTest, aPlainHTTPBackendElsewhereIsNotContacted)
{
    // Plain HTTP to a host other than the loopback address the other tests use ends in failure.
    environment.set("VEXO_BACKEND_URL", "http://backend.invalid");
    std::atomic<int> result { -1 };
    ImageProcessor::uploadImage("image", test::TestJPEG::image(8, 8), [&](bool success) { result = success ? 1 : 0; });
    ASSERT_TRUE(loop.runUntil([&] { return result >= 0; }));
    EXPECT_EQ(result, 0);
}

// Where the completion runs depends on the outcome. Any HTTP reply, picture or not, completes on
// the main thread. A refused connection completes on the session's delivery queue. An address that
// cannot be used completes before downloadImage returns.
TEST_F(ImageProcessorTest, downloadCompletesOnTheThreadItsOutcomeNames)
{
    test::ScriptedResponder responder;
    const auto jpeg = test::TestJPEG::make(20, 10);
    responder.reply("/picture.jpg", { 200, "image/jpeg", jpeg });
    responder.reply("/page.html", { 200, "text/html", "<html>not a picture</html>" });

    // done is atomic because the completion may run on another thread while the loop polls it.
    struct Outcome {
        std::atomic<bool> done { false };
        bool onMain { false };
        bool onDelivery { false };
        std::shared_ptr<kit::Image> image;
    };
    auto download = [&](const std::string& address, Outcome& outcome) {
        // The completion captures outcome by reference; each Outcome lives until its wait has
        // ended.
        ImageProcessor::downloadImage(address, [&outcome](std::shared_ptr<kit::Image> image) {
            outcome.onMain = kit::RunLoop::isMainThread();
            outcome.onDelivery = kit::URLSession::shared().delegateQueue().isCurrent();
            outcome.image = std::move(image);
            outcome.done = true;
        });
    };

    Outcome picture;
    download(responder.baseURL() + "/picture.jpg", picture);
    ASSERT_TRUE(loop.runUntil([&] { return picture.done.load(); }));
    EXPECT_TRUE(picture.onMain);
    ASSERT_TRUE(picture.image);
    EXPECT_EQ(picture.image->size(), (kit::Size { 20, 10 }));
    // Downloads send downloadUserAgent, unlike the upload's empty header.
    EXPECT_EQ(responder.requests("/picture.jpg").front().header("User-Agent"), ImageProcessor::downloadUserAgent);

    Outcome page;
    download(responder.baseURL() + "/page.html", page);
    ASSERT_TRUE(loop.runUntil([&] { return page.done.load(); }));
    EXPECT_TRUE(page.onMain);
    // An HTML page decodes to no picture, but the completion still runs on the main thread.
    EXPECT_FALSE(page.image);

    Outcome refused;
    download("http://127.0.0.1:9/x.jpg", refused);
    ASSERT_TRUE(loop.runUntil([&] { return refused.done.load(); }));
    // Only the delivery queue is checked for a transport error, not the main thread.
    EXPECT_TRUE(refused.onDelivery);
    EXPECT_FALSE(refused.image);

    for (const char* address : { "not an address", "", "file:///etc/hostname", "ftp://127.0.0.1/x.jpg" }) {
        Outcome immediate;
        download(address, immediate);
        // done is already true with no loop pumping, so the completion ran inside downloadImage.
        EXPECT_TRUE(immediate.done) << address;
        EXPECT_TRUE(immediate.onMain) << address;
        EXPECT_FALSE(immediate.image) << address;
    }
}
