/*
 * Starts a backend process that serves HTTPS with certificate pairs made for the test, points the
 * app at it through VEXO_BACKEND_URL and VEXO_CA_FILE, and drives the start-up status form and a
 * picture upload end to end. The fixture's send runs one data task on the app's shared URL session
 * and pumps the test main loop until its completion has filled an Outcome; status and upload build
 * on that path. One test follows the good path, including fetching the uploaded picture back by
 * its public address and reaching the server as localhost. The other walks a table of certificate
 * and trust mismatches, each of which must fail before the backend logs any request.
 */
#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/URLSession.h"
#include "kit/graphics/Image.h"
#include "services/Image.h"
#include "services/ImageProcessor.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

// The app and the backend over HTTPS, with certificates made for the test: the app trusts the
// test's authority through VEXO_CA_FILE, in addition to the system's, and nothing else.

using namespace vexo;

namespace {

// What one request ended with: status and error stay empty unless the completion supplied them, so
// a refused handshake shows as an error with no status.
struct Outcome {
    std::optional<int> status;
    std::optional<kit::URLError::Code> error;
    std::string body;
};

class BackendTLSTest : public testing::Test {
protected:
    // Clears the shared picture record, so no upload URL from an earlier test is seen.
    void SetUp() override { Image::shared().reset(); }
    void TearDown() override
    {
        // Nothing of this test reaches the next through the shared session.
        environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");
        environment.set("VEXO_CA_FILE", "");
        // The reset comes after the address change, so any removal request it sends follows the
        // new address rather than a backend this test started.
        Image::shared().reset();
    }

    // Only the certificate and key files of the given pair are set; every other backend option
    // keeps its default.
    test::BackendProcess::Options tls(const test::TestCertificates::Pair& pair)
    {
        test::BackendProcess::Options options;
        options.config = { { "tls_cert", pair.certificate }, { "tls_key", pair.key } };
        return options;
    }

    // A request through the app's shared session, waited for on the main loop.
    Outcome send(kit::URLRequest request)
    {
        // The completion may run on another thread, so the mutex guards outcome while the atomic
        // flag is polled without the lock.
        std::mutex mutex;
        Outcome outcome;
        std::atomic<bool> done { false };
        // The completion captures locals by reference and is waited for below before they go out
        // of scope.
        auto task = kit::URLSession::shared().dataTask(std::move(request),
            [&](std::optional<std::vector<uint8_t>> data, std::optional<kit::HTTPURLResponse> response, std::optional<kit::URLError> error) {
                std::lock_guard lock(mutex);
                if (response)
                    outcome.status = response->statusCode;
                if (error)
                    outcome.error = error->code;
                if (data)
                    outcome.body.assign(data->begin(), data->end());
                done = true;
            });
        // A task does nothing until resumed.
        task->resume();
        // A false result from runUntil is recorded as a test failure, and whatever the completion
        // had set by then is returned.
        EXPECT_TRUE(loop.runUntil([&] { return done.load(); }));
        // Taking the lock makes the completion's writes visible before the copy is returned.
        std::lock_guard lock(mutex);
        return outcome;
    }

    // The status request the app makes at start-up: the form with the default key.
    Outcome status(const std::string& baseURL)
    {
        // The optional from fromString is dereferenced directly, so baseURL must parse.
        kit::URLRequest request(*kit::URL::fromString(baseURL + "/app/controls/init.php"));
        request.httpMethod = "POST";
        const auto body = kit::formURLEncodedBody({ { "api", "4z4n4emkr4e092f4ex07nvfl0sa7w47" }, { "app_version", "1.0" },
            { "device_id", "tls-test" }, { "system_version", "12" }, { "launches", "1" } });
        request.httpBody = std::vector<uint8_t>(body.begin(), body.end());
        request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
        return send(std::move(request));
    }

    // Returns nullopt if the loop gave up waiting, otherwise the completion's verdict; the atomic
    // starts at -1 so "not called yet" differs from false.
    std::optional<bool> upload()
    {
        std::atomic<int> result { -1 };
        ImageProcessor::uploadImage("image", test::TestJPEG::image(64, 48, 7),
            [&](bool success) { result = success ? 1 : 0; });
        if (!loop.runUntil([&] { return result >= 0; }))
            return std::nullopt;
        return result == 1;
    }

    test::TempHome home;
    test::MainLoop loop;
    test::ScopedEnvironment environment;
    test::TestCertificates certificates;
};

}

TEST_F(BackendTLSTest, statusAndUploadGoOverHTTPSWithTheExtraAuthority)
{
    test::BackendProcess backend(tls(certificates.server()));
    // Setting tls_cert turns the backend's scheme to https; the port is whatever it was given.
    ASSERT_TRUE(backend.baseURL().starts_with("https://127.0.0.1:")) << backend.baseURL();
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    environment.set("VEXO_CA_FILE", certificates.authority());

    const auto reply = status(backend.baseURL());
    EXPECT_FALSE(reply.error);
    ASSERT_EQ(reply.status, 200);
    // With exceptions off, a body that is not JSON parses to a discarded value, is_object fails
    // and the body is printed.
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(json.is_object()) << reply.body;
    EXPECT_EQ(json.value("latest_app_version", ""), "1.0");

    // Compared against true, so a timed-out upload (nullopt) fails here as well.
    ASSERT_EQ(upload(), true);
    // The public address follows the scheme, and is served over the same TLS.
    const auto imageURL = Image::shared().imageUrl();
    ASSERT_TRUE(imageURL);
    EXPECT_TRUE(imageURL->starts_with(backend.baseURL() + "/u/")) << *imageURL;
    // The picture is fetched through the same shared session, so it needs the same extra
    // authority.
    const auto served = send(kit::URLRequest(*kit::URL::fromString(*imageURL)));
    ASSERT_EQ(served.status, 200);
    EXPECT_TRUE(kit::Image::fromData(std::vector<uint8_t>(served.body.begin(), served.body.end())));

    // "localhost" is named in the certificate as well.
    const auto byName = status("https://localhost:" + std::to_string(backend.port()));
    EXPECT_EQ(byName.status, 200);
    EXPECT_EQ(backend.count("POST", "/app/controls/init.php"), 2u);
}

TEST_F(BackendTLSTest, aCertificateThatDoesNotCheckOutIsRefused)
{
    // served refers to a pair owned by the fixture's certificates, which outlives the loop.
    struct Case {
        const char* name;
        const test::TestCertificates::Pair& served;
        std::string trusted; // VEXO_CA_FILE
    };
    // The last case points the authority file at a private key, which holds no certificate.
    const Case cases[] = {
        { "signed by an authority the app was not given", certificates.otherAuthorityServer(), certificates.authority() },
        { "made for another host", certificates.otherHost(), certificates.authority() },
        { "no extra authority: the system's do not know the test's", certificates.server(), "" },
        { "another authority given", certificates.server(), certificates.otherAuthority() },
        { "the authority file is missing", certificates.server(), certificates.folder() + "/missing.pem" },
        { "the authority file holds no certificate", certificates.server(), certificates.server().key },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend per case, stopped at the end of each iteration.
        test::BackendProcess backend(tls(c.served));
        environment.set("VEXO_BACKEND_URL", backend.baseURL());
        environment.set("VEXO_CA_FILE", c.trusted);

        const auto reply = status(backend.baseURL());
        // No status at all: the connection ended at the handshake, before any HTTP reply.
        EXPECT_FALSE(reply.status);
        EXPECT_EQ(reply.error, kit::URLError::Code::ServerCertificateUntrusted);
        // false rather than nullopt: the upload reports its failure instead of hanging.
        EXPECT_EQ(upload(), false);
        EXPECT_FALSE(Image::shared().imageUrl());
        // Nothing reached the service.
        EXPECT_EQ(backend.requestLog().size(), 0u);
    }
}
