// The service's addresses, over loopback against the real vexo-backend.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::TestJPEG;

namespace {

// This is the key the service accepts when none is configured. statusDefaultsAnswerTheBuiltInKey
// depends on it, and a service given its own key must refuse it.
constexpr const char* defaultKey = "4z4n4emkr4e092f4ex07nvfl0sa7w47";
// This boundary is used for every hand-built body. The Content-Type in uploadRefusalsStoreNothing
// names the same one.
constexpr const char* boundary = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Appends the close delimiter. Given no parts, the body is only the close delimiter.
std::string multipart(const std::string& parts)
{
    return parts + "--" + boundary + "--\r\n";
}

// Builds one file part with the given form name and content. Every part carries the same file name
// and JPEG type, so only name and content vary between cases.
std::string part(const std::string& name, const std::string& content)
{
    return std::string("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"iw.jpg\"\r\n"
        + "Content-Type: image/jpeg\r\n\r\n" + content + "\r\n";
}

// Counts entries in a folder. Tests use it to show that refused or removed uploads leave no file
// behind.
size_t filesIn(const std::string& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Takes the 32 characters after the last slash. For an address ending in /u/ plus 32 hex digits
// plus .jpg, this gives the id without its suffix.
std::string publicIdOf(const std::string& imageURL)
{
    const auto slash = imageURL.rfind('/');
    return imageURL.substr(slash + 1, 32);
}

// Each test gets its own service process and a client bound to that process's address.
class BackendRoutes : public ::testing::Test {
protected:
    BackendProcess backend;
    BackendClient client { backend.baseURL() };
};

}

TEST_F(BackendRoutes, uploadStoresTheJPEGAndServesItAtItsPublicAddress)
{
    const std::string jpeg = TestJPEG::make(16, 12, 7);
    const auto reply = client.upload(jpeg);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    const auto json = reply.json();
    EXPECT_EQ(json["status"], 1);
    const std::string imageURL = json["imageUrl"];
    const std::string fileName = json["fileName"];
    // The public address is /u/ plus 32 lowercase hex digits plus .jpg. The removal name is also
    // 32 hex digits.
    EXPECT_TRUE(std::regex_match(imageURL, std::regex(backend.baseURL() + "/u/[0-9a-f]{32}\\.jpg"))) << imageURL;
    EXPECT_TRUE(std::regex_match(fileName, std::regex("[0-9a-f]{32}"))) << fileName;
    // The removal name must not appear in the public address, so knowing the address is not enough
    // to remove the picture.
    EXPECT_EQ(imageURL.find(fileName), std::string::npos) << "the removal name must not be the public name";

    const auto image = client.get(BackendClient::pathOf(imageURL));
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
    // The stored picture comes back byte for byte.
    EXPECT_EQ(image.body, jpeg);
}

TEST_F(BackendRoutes, uploadRefusalsStoreNothing)
{
    const std::string jpeg = TestJPEG::make(8, 8, 3);
    // A correct multipart type, shared by the cases whose fault lies in the body.
    const std::string multipartType = std::string("multipart/form-data; boundary=") + boundary;
    const struct {
        const char* what;
        std::string contentType;
        std::string body;
    } cases[] = {
        { "not multipart", "image/jpeg", jpeg },
        { "form body", "application/x-www-form-urlencoded", "image=abc" },
        { "no boundary", "multipart/form-data", BackendClient::uploadBody(jpeg, boundary) },
        { "no part", multipartType, multipart("") },
        { "empty body", multipartType, "" },
        { "another part name", multipartType, multipart(part("photo", jpeg)) },
        { "an extra part", multipartType, multipart(part("image", jpeg) + part("note", "hi")) },
        { "two images", multipartType, multipart(part("image", jpeg) + part("image", jpeg)) },
        { "not a JPEG", multipartType, multipart(part("image", "GIF89a not a jpeg at all")) },
        { "PNG bytes", multipartType, multipart(part("image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))) },
        { "only the JPEG start", multipartType, multipart(part("image", jpeg.substr(0, 12))) },
        { "empty image", multipartType, multipart(part("image", "")) },
        { "no close delimiter", multipartType, part("image", jpeg) },
        { "other boundary", multipartType, BackendClient::uploadBody(jpeg, "ANOTHER-BOUNDARY") },
    };
    // Every refusal must answer 400 with status 0 and a non-empty error text.
    for (const auto& testCase : cases) {
        const auto reply = client.post("/app/api/op/fetch.php", testCase.body, testCase.contentType);
        EXPECT_EQ(reply.status, 400) << testCase.what;
        const auto json = reply.json();
        EXPECT_EQ(json.value("status", -1), 0) << testCase.what;
        EXPECT_FALSE(json.value("error", "").empty()) << testCase.what;
    }
    // Neither the stored folder nor the incoming folder holds a file, so refused bodies leave no
    // partial file behind.
    EXPECT_EQ(filesIn(backend.dataDir() + "/uploads"), 0u);
    EXPECT_EQ(filesIn(backend.dataDir() + "/incoming"), 0u);
    // Confirms that all fourteen cases reached the service as POSTs to the upload address.
    EXPECT_TRUE(backend.waitForCount("POST", "/app/api/op/fetch.php", std::size(cases)));
}

TEST(BackendUploadLimit, anImageOverTheLimitIs413AndOneAtTheLimitIsStored)
{
    const std::string jpeg = TestJPEG::make(32, 32, 5);
    BackendProcess::Options options;
    // The limit equals this picture's exact size. The picture itself is stored, while one extra
    // byte is refused with 413, and so is an extra 512 KiB.
    options.config = { { "max_upload_bytes", jpeg.size() } };
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());

    EXPECT_EQ(client.upload(jpeg).status, 200);
    const auto oneByteOver = client.upload(jpeg + "x");
    EXPECT_EQ(oneByteOver.status, 413);
    EXPECT_EQ(oneByteOver.json().value("status", -1), 0);
    const auto farOver = client.upload(jpeg + std::string(512 * 1024, 'x'));
    EXPECT_EQ(farOver.status, 413);
    EXPECT_EQ(farOver.json().value("status", -1), 0);
    // Only the upload at the limit was stored.
    EXPECT_EQ(filesIn(backend.dataDir() + "/uploads"), 1u);
}

TEST_F(BackendRoutes, publicAddressesServeOnlyWellFormedNamesOfLiveUploads)
{
    const auto reply = client.upload(TestJPEG::make()).json();
    const std::string publicId = publicIdOf(reply["imageUrl"]);
    const std::string removalName = reply["fileName"];
    ASSERT_EQ(client.get("/u/" + publicId + ".jpg").status, 200);

    std::string upper = publicId;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Each must be 404: a missing or empty id, no suffix or an uppercase one, a trailing slash or
    // extra suffix, 31 digits, uppercase hex, the removal name, a well-formed id of no upload, raw
    // or percent-encoded dot-dot paths, and the stored folder's own name.
    const std::string paths[] = {
        "/u/",
        "/u/.jpg",
        "/u/" + publicId,
        "/u/" + publicId + ".JPG",
        "/u/" + publicId + ".jpg/",
        "/u/" + publicId + ".jpg.part",
        "/u/" + publicId.substr(1) + ".jpg",
        "/u/" + upper + ".jpg",
        "/u/" + removalName + ".jpg",
        "/u/00000000000000000000000000000000.jpg",
        "/u/../index.sqlite3",
        "/u/%2e%2e/index.sqlite3",
        "/u/..%2Findex.sqlite3",
        "/u/%2Fetc%2Fpasswd",
        "/uploads/" + publicId + ".jpg",
    };
    for (const auto& path : paths) {
        const auto fetched = client.get(path);
        EXPECT_EQ(fetched.status, 404) << path;
        // A line of a system password file would contain root:, so no reply may carry it, whatever
        // the path.
        EXPECT_EQ(fetched.body.find("root:"), std::string::npos) << path;
    }
}

TEST_F(BackendRoutes, onlyTheRemovalNameRemovesAnUpload)
{
    const auto reply = client.upload(TestJPEG::make()).json();
    const std::string imagePath = BackendClient::pathOf(reply["imageUrl"]);
    const std::string publicId = publicIdOf(reply["imageUrl"]);
    const std::string removalName = reply["fileName"];

    // The public id is not a removal name. Removal answers only status 0, and the picture is still
    // served.
    EXPECT_EQ(client.remove(publicId).json(), nlohmann::json({ { "status", 0 } }));
    EXPECT_EQ(client.get(imagePath).status, 200);

    // The removal name deletes both the public address and the stored file.
    const auto removed = client.remove(removalName);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.json(), nlohmann::json({ { "status", 1 } }));
    EXPECT_EQ(client.get(imagePath).status, 404);
    EXPECT_EQ(filesIn(backend.dataDir() + "/uploads"), 0u);

    // A second removal with the same name finds nothing and answers status 0.
    EXPECT_EQ(client.remove(removalName).json(), nlohmann::json({ { "status", 0 } }));
}

TEST_F(BackendRoutes, removalBodiesThatNameNoUploadTouchNothing)
{
    const auto reply = client.upload(TestJPEG::make()).json();
    const std::string imagePath = BackendClient::pathOf(reply["imageUrl"]);
    const std::string removalName = reply["fileName"];
    std::string upper = removalName;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    const struct {
        std::string body;
        int status;
    } cases[] = {
        { "", 200 },
        { "device_id=abc", 200 },
        { "remove_id=", 200 },
        { "remove_id=" + upper, 200 },
        { "remove_id=" + removalName + "0", 200 },
        { "remove_id=" + removalName.substr(0, 31), 200 },
        { "remove_id=..%2F..%2Findex.sqlite3", 200 },
        { "remove_id=%25&device_id=x", 200 },
        { "remove_id=%zz", 400 },
        { "remove_id=" + removalName.substr(0, 30) + "%G1", 400 },
    };
    for (const auto& testCase : cases) {
        const auto removed = client.post("/app/api/op/remove.php", testCase.body, "application/x-www-form-urlencoded");
        EXPECT_EQ(removed.status, testCase.status) << testCase.body;
        EXPECT_EQ(removed.json(), nlohmann::json({ { "status", 0 } })) << testCase.body;
    }
    // The upload survived every case above.
    EXPECT_EQ(client.get(imagePath).status, 200);
    // The app sends the form with no Content-Type at all; the name may also be form-encoded.
    const auto removed = client.post("/app/api/op/remove.php", "remove_id=" + removalName + "&device_id=A%20B", "");
    EXPECT_EQ(removed.json(), nlohmann::json({ { "status", 1 } }));
}

TEST(BackendStatus, repliesWithTheConfiguredValuesOnlyToTheRightKey)
{
    const nlohmann::json status = {
        { "app_url", "https://a.example/app" },
        { "app_share_url", "https://a.example/share" },
        { "check_for_updates", true },
        { "latest_app_version", "2.3" },
        { "force_update", true },
        { "show_ads", false },
    };
    BackendProcess::Options options;
    // The key holds + and &, so a form must carry it percent-encoded. Sent raw, + decodes to a
    // space and & splits the field, which is why "the key not decoded" gets 403.
    options.apiKey = "k3y-with+symbols&more";
    options.config = { { "status", status } };
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());

    const std::string encodedKey = "k3y-with%2Bsymbols%26more";
    const struct {
        const char* what;
        std::string body;
        int status;
    } cases[] = {
        { "the app's body", "api=" + encodedKey + "&app_version&app_version=1.0&device_id=ABC-123&system_version=17.1&launches=4", 200 },
        { "encoded values", "api=" + encodedKey + "&app_version&app_version=1.0%20%28beta%29&device_id=%E2%9C%93&system_version=a+b&launches=1", 200 },
        { "key only", "api=" + encodedKey, 200 },
        { "the default key", std::string("api=") + defaultKey + "&app_version&app_version=1.0", 403 },
        { "a wrong key", "api=nope&app_version&app_version=1.0", 403 },
        { "the key cut short", "api=k3y-with%2Bsymbols%26mor", 403 },
        { "the key and more", "api=" + encodedKey + "x", 403 },
        { "the key not decoded", "api=k3y-with+symbols&more", 403 },
        { "an empty key", "api=&app_version=1.0", 403 },
        { "a bare key name", "api&app_version=1.0", 403 },
        { "no key", "app_version&app_version=1.0&device_id=x", 403 },
        { "an empty body", "", 403 },
        { "a malformed escape", "api=" + encodedKey + "&device_id=%Q1", 400 },
    };
    // Only 200 replies carry the configured status object. A 403 or 400 reply carries only status
    // 0.
    for (const auto& testCase : cases) {
        const auto reply = client.post("/app/controls/init.php", testCase.body, "application/x-www-form-urlencoded; charset=utf-8");
        EXPECT_EQ(reply.status, testCase.status) << testCase.what;
        EXPECT_EQ(reply.json(), testCase.status == 200 ? status : nlohmann::json({ { "status", 0 } })) << testCase.what;
    }
}

TEST_F(BackendRoutes, statusDefaultsAnswerTheBuiltInKey)
{
    // With no configured status or key, the built-in values answer the default key.
    const auto reply = client.post("/app/controls/init.php", std::string("api=") + defaultKey + "&app_version&app_version=1.0&device_id=x&system_version=1&launches=1",
        "application/x-www-form-urlencoded");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(),
        nlohmann::json({ { "app_url", "https://vexo.example/app" }, { "app_share_url", "https://vexo.example/app" }, { "check_for_updates", false },
            { "latest_app_version", "1.0" }, { "force_update", false }, { "show_ads", false } }));
}

TEST_F(BackendRoutes, searchRedirectSendsTheBrowserToTheEngineOrExplainsWhyNot)
{
    const std::string imageURL = backend.baseURL() + "/u/0123456789abcdef0123456789abcdef.jpg";
    std::string encoded;
    // Percent-encodes every character that is not a letter or digit. For example, ':' becomes %3A
    // and '.' becomes %2E, matching the encoding the service puts into Location.
    for (const char c : imageURL) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            encoded += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            encoded += escape;
        }
    }
    // Raw, because httplib's client decodes Location.
    const std::string found = client.exchange("GET /app/api/op/search_redirect.php?image_url=" + encoded
        + "&search_engine=Bing&platform=ios HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(found.starts_with("HTTP/1.1 302 ")) << found;
    // The engine's address receives the image address in that same encoding, appended after
    // q=imgurl:.
    EXPECT_EQ(BackendClient::rawHeader(found, "Location"), "https://www.bing.com/images/search?view=detailv2&iss=sbi&q=imgurl:" + encoded);

    // Refused: an engine name differing only in letter case, an engine given as an address, file:
    // and data: image addresses, a missing image address, and no query at all.
    const std::string refused[] = {
        "?image_url=" + encoded + "&search_engine=bing&platform=ios",
        "?image_url=" + encoded + "&search_engine=https%3A%2F%2Fevil.example%2F%7Bu%7D",
        "?image_url=file%3A%2F%2F%2Fetc%2Fpasswd&search_engine=Google&platform=ios",
        "?image_url=data%3Atext%2Fhtml%2C%3Cscript%3E&search_engine=Google",
        "?search_engine=Google&platform=ios",
        "",
    };
    for (const auto& query : refused) {
        const auto reply = client.get("/app/api/op/search_redirect.php" + query);
        EXPECT_EQ(reply.status, 400) << query;
        EXPECT_EQ(reply.header("Location"), "") << query;
        // Refusals are HTML pages for a browser, not JSON.
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << query;
        EXPECT_NE(reply.body.find("<html"), std::string::npos) << query;
        EXPECT_EQ(reply.body.find("evil"), std::string::npos) << "request text must not be echoed";
    }
}

TEST(BackendSearchEngines, configuredEnginesReplaceTheDefaults)
{
    BackendProcess::Options options;
    // The template's {u} is replaced by the encoded image address.
    options.config = { { "search_engines", { { "Local", "http://127.0.0.1:1/find?img={u}" } } } };
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());
    const std::string local = client.exchange(
        "GET /app/api/op/search_redirect.php?image_url=http%3A%2F%2Fa.example%2Fx&search_engine=Local&platform=ios HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(local.starts_with("HTTP/1.1 302 ")) << local;
    // The dot in the image address comes out as %2E.
    EXPECT_EQ(BackendClient::rawHeader(local, "Location"), "http://127.0.0.1:1/find?img=http%3A%2F%2Fa%2Eexample%2Fx");
    // Configured engines replace the defaults, so a default engine name now answers 400.
    EXPECT_EQ(client.get("/app/api/op/search_redirect.php?image_url=http%3A%2F%2Fa.example%2Fx&search_engine=Google").status, 400);
}

TEST_F(BackendRoutes, policyPagesSayWhatHappensToUploads)
{
    for (const char* path : { "/docs/privacy.html", "/docs/terms.html" }) {
        const auto page = client.get(path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8") << path;
        // Each policy page must mention each of these phrases.
        for (const char* words : { "public", "search engines", "deleted", "24 hours", "removes", "no account", "tracking" })
            EXPECT_NE(page.body.find(words), std::string::npos) << path << " does not mention " << words;
    }
}

TEST_F(BackendRoutes, unknownAddressesAre404AndOtherMethodsOnKnownOnes405)
{
    // A plain httplib client lets the test send PUT and DELETE, which the support client's helpers
    // do not offer.
    httplib::Client http(backend.baseURL());
    const auto get = [&](const char* path) { return http.Get(path); };
    const auto post = [&](const char* path) { return http.Post(path, "x=1", "application/x-www-form-urlencoded"); };
    const auto put = [&](const char* path) { return http.Put(path, "x=1", "text/plain"); };
    const auto del = [&](const char* path) { return http.Delete(path); };
    const struct {
        std::function<httplib::Result(const char*)> send;
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        { get, "GET", "/", 404 },
        { get, "GET", "/app/api/op/other.php", 404 },
        { get, "GET", "/docs/other.html", 404 },
        { get, "GET", "/app/api/op/fetch.php/", 404 },
        { post, "POST", "/index.php", 404 },
        { get, "GET", "/app/api/op/fetch.php", 405 },
        { get, "GET", "/app/api/op/remove.php", 405 },
        { get, "GET", "/app/controls/init.php", 405 },
        { put, "PUT", "/app/api/op/fetch.php", 405 },
        { del, "DELETE", "/app/controls/init.php", 405 },
        { post, "POST", "/app/api/op/search_redirect.php", 405 },
        { post, "POST", "/docs/privacy.html", 405 },
        { post, "POST", "/u/0123456789abcdef0123456789abcdef.jpg", 405 },
        { del, "DELETE", "/u/0123456789abcdef0123456789abcdef.jpg", 405 },
    };
    for (const auto& testCase : cases) {
        const auto result = testCase.send(testCase.path);
        ASSERT_TRUE(result) << testCase.method << " " << testCase.path;
        EXPECT_EQ(result->status, testCase.status) << testCase.method << " " << testCase.path;
        // A 405 reply must name the allowed methods in Allow.
        if (testCase.status == 405) {
            EXPECT_FALSE(result->get_header_value("Allow").empty()) << testCase.path;
        }
    }
}
