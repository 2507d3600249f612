// Clients that try to exhaust the service: huge or endless header blocks, bodies announced but
// never sent, and connections that trickle bytes to hold workers. Memory is read from the real
// process; no assertion depends on how long anything takes.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/RawConnection.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::RawConnection;
using vexo::test::TestJPEG;

namespace {

constexpr size_t mebibyte = 1024 * 1024;

// A request with `fields` header fields in all.
std::string headerBlock(size_t fields, size_t valueSize)
{
    std::string request = "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n";
    for (size_t field = 2; field < fields; ++field)
        request += "X-Field-" + std::to_string(field) + ": " + std::string(valueSize, 'v') + "\r\n";
    return request + "Connection: close\r\n\r\n";
}

}

TEST(BackendHostileClients, headerBlocksAreLimitedInSizeAndFieldCount)
{
    BackendProcess backend;
    BackendClient client(backend.baseURL());
    const struct {
        const char* what;
        std::string request;
        const char* statusLine;
    } cases[] = {
        { "100 fields", headerBlock(100, 10), "HTTP/1.1 200 " },
        { "101 fields", headerBlock(101, 10), "HTTP/1.1 431 " },
        { "60 KiB in 8 fields", headerBlock(8, 7600), "HTTP/1.1 200 " },
        { "70 KiB in 12 fields", headerBlock(12, 7000), "HTTP/1.1 431 " },
        { "endless lines without CRLF", "GET /docs/terms.html HTTP/1.1\r\n" + std::string(70 * 1024, 'x'), "HTTP/1.1 431 " },
    };
    for (const auto& testCase : cases) {
        const std::string response = client.exchange(testCase.request);
        EXPECT_TRUE(response.starts_with(testCase.statusLine)) << testCase.what << ": " << response.substr(0, 200);
    }
    EXPECT_TRUE(backend.waitForCount("GET", "/docs/terms.html", std::size(cases)));
    EXPECT_EQ(client.get("/docs/terms.html").status, 200) << "the service goes on after refusals";
}

TEST(BackendHostileClients, neitherHeaderFloodsNorAnnouncedBodiesTakeMemory)
{
    BackendProcess::Options options;
    // One address announces a gigabyte here: far over the upload quota, which is not what
    // this test is about.
    options.config = { { "max_connections_per_client", 1000 }, { "upload_quota_bytes", 1LL << 40 } };
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());
    ASSERT_EQ(client.upload(TestJPEG::make()).status, 200);
    const size_t before = backend.residentBytes();
    ASSERT_GT(before, 0u);

    // 8 MiB of header lines on one connection: refused after the limit, not collected.
    {
        RawConnection flood(backend.port());
        std::string lines;
        for (int line = 0; line < 8 * 1024; ++line)
            lines += "X-Flood: " + std::string(1000, 'f') + "\r\n";
        flood.send("GET /docs/terms.html HTTP/1.1\r\n");
        flood.send(lines);
    }

    // Connections that announce the largest allowed body and send none of it. "Expect:
    // 100-continue" tells when the service has begun to read each body.
    constexpr size_t connections = 100;
    const size_t largestBody = 10 * mebibyte + 64 * 1024;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (size_t index = 0; index < connections; ++index) {
        idle.push_back(std::make_unique<RawConnection>(backend.port()));
        ASSERT_TRUE(idle.back()->send("POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                                      "Expect: 100-continue\r\nContent-Length: "
            + std::to_string(largestBody) + "\r\n\r\n"));
    }
    for (auto& connection : idle)
        ASSERT_TRUE(connection->receiveUntil("HTTP/1.1 100 Continue\r\n\r\n")) << connection->received();

    const size_t during = backend.residentBytes();
    EXPECT_LT(during, before + 128 * mebibyte) << "resident " << during / mebibyte << " MiB, before " << before / mebibyte << " MiB";
    idle.clear();
    EXPECT_EQ(client.get("/docs/terms.html").status, 200);
}

TEST(BackendHostileClients, slowClientsCannotTakeEveryWorker)
{
    BackendProcess::Options options;
    // Deadlines far away: only the share per client address keeps workers free here.
    options.config = { { "max_threads", 8 }, { "max_connections_per_client", 4 }, { "header_timeout_seconds", 3600 }, { "io_timeout_seconds", 3600 } };
    BackendProcess backend(options);

    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int index = 0; index < 12; ++index) {
        slow.push_back(std::make_unique<RawConnection>(backend.port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("GET /docs/terms.html HTTP/1.1\r\n");
    }
    std::atomic<bool> answered { false };
    std::thread trickle([&] {
        // One header line per connection every 500 ms until the fast client is answered: at
        // most 90 lines (under the field limit), 45 s.
        for (int round = 0; round < 90 && !answered.load(); ++round) {
            for (auto& connection : slow)
                connection->send("X-Slow: 1\r\n");
            for (int wait = 0; wait < 10 && !answered.load(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    httplib::Client fast(backend.baseURL());
    fast.set_read_timeout(60, 0);
    const auto reply = fast.Get("/docs/terms.html");
    answered = true;
    trickle.join();
    ASSERT_TRUE(reply) << "no reply while slow clients held connections";
    EXPECT_EQ(reply->status, 200);
}

TEST(BackendHostileClients, headersAndBodiesHaveADeadlineHoweverTheyArePaced)
{
    BackendProcess::Options options;
    options.config = { { "header_timeout_seconds", 1 }, { "body_timeout_seconds", 1 } };
    BackendProcess backend(options);
    const struct {
        const char* what;
        std::string start;
        std::string piece;
        const char* expected;
    } cases[] = {
        { "header lines", "GET /docs/terms.html HTTP/1.1\r\n", "X-Slow: 1\r\n", "HTTP/1.1 408 " },
        { "body bytes", "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 100000\r\n\r\n",
            "0123456789", "HTTP/1.1 408 " },
    };
    for (const auto& testCase : cases) {
        RawConnection connection(backend.port());
        connection.send(testCase.start);
        // 90 pieces, 500 ms apart: 45 s of trickling against a deadline of 1 s.
        bool open = true;
        for (int piece = 0; piece < 90 && open && connection.received().empty(); ++piece) {
            connection.send(testCase.piece);
            open = connection.receive(0.5);
        }
        EXPECT_TRUE(connection.received().starts_with(testCase.expected)) << testCase.what << ": " << connection.received().substr(0, 200);
    }
}

namespace {

std::string uploadHead(size_t contentLength, const std::string& extraFields = "")
{
    return "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " + std::to_string(contentLength)
        + "\r\n" + extraFields + "\r\n";
}

// A picture larger than what the kernel's socket buffers hold, so that a reader who takes
// nothing keeps the service from finishing its reply.
std::string largePicture()
{
    return TestJPEG::make(1800, 1800, 3, 100);
}

}

TEST(BackendHostileClients, slowAndIdleClientsFromManyAddressesDelayNobodyElse)
{
    BackendProcess::Options options;
    // Nothing cuts the attackers off while the test runs: every deadline and rate is far
    // away. Two worker threads: a service that gave each connection a thread would have none
    // left for the client that counts.
    options.config = { { "max_threads", 2 }, { "header_timeout_seconds", 3600 }, { "body_timeout_seconds", 3600 }, { "io_timeout_seconds", 3600 },
        { "keep_alive_timeout_seconds", 3600 }, { "min_body_bytes_per_second", 1 }, { "min_reply_bytes_per_second", 1 } };
    BackendProcess backend(options);
    BackendClient setup(backend.baseURL());
    const std::string big = largePicture();
    const auto bigReply = setup.upload(big);
    ASSERT_EQ(bigReply.status, 200) << bigReply.body;
    const std::string bigPath = BackendClient::pathOf(bigReply.json()["imageUrl"]);

    // From each of four addresses: idle sockets, header blocks and bodies trickled, and
    // readers that take nothing of a large reply.
    std::vector<std::unique_ptr<RawConnection>> idle;
    std::vector<std::unique_ptr<RawConnection>> slowHeaders;
    std::vector<std::unique_ptr<RawConnection>> slowBodies;
    std::vector<std::unique_ptr<RawConnection>> slowReaders;
    for (const char* from : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" }) {
        for (int index = 0; index < 15; ++index) {
            idle.push_back(std::make_unique<RawConnection>(backend.port(), from));
            slowHeaders.push_back(std::make_unique<RawConnection>(backend.port(), from));
            slowHeaders.back()->send("GET /docs/terms.html HTTP/1.1\r\nX-Slow: 1\r\n");
            slowBodies.push_back(std::make_unique<RawConnection>(backend.port(), from));
            slowBodies.back()->send(uploadHead(100000, "Expect: 100-continue\r\n"));
        }
        for (int index = 0; index < 4; ++index) {
            slowReaders.push_back(std::make_unique<RawConnection>(backend.port(), RawConnection::Options { .from = from, .receiveBuffer = 4096 }));
            slowReaders.back()->send("GET " + bigPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
        }
    }
    // Each body is under way once the service asked for it; each reply once it began.
    for (auto& connection : slowBodies) {
        ASSERT_TRUE(connection->receiveUntil("100 Continue\r\n\r\n")) << connection->received();
        connection->send("--B\r\n");
    }
    for (auto& connection : slowReaders)
        ASSERT_TRUE(connection->receiveUntil("\r\n\r\n")) << connection->received();
    for (auto& connection : idle)
        ASSERT_TRUE(connection->connected());

    // Another client is served in full while all of them hang on: it gets its replies within
    // the client's own timeout, long before any of the attackers' deadlines.
    BackendClient client(backend.baseURL());
    EXPECT_EQ(client.get("/docs/terms.html").status, 200);
    const std::string jpeg = TestJPEG::make(16, 16, 8);
    const auto uploaded = client.upload(jpeg);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    EXPECT_EQ(client.get(BackendClient::pathOf(uploaded.json()["imageUrl"])).body, jpeg);
    EXPECT_EQ(client.remove(uploaded.json()["fileName"].get<std::string>()).json()["status"], 1);

    // The attackers were all still there: no deadline helped.
    for (auto& connection : slowBodies)
        EXPECT_TRUE(connection->receive(0)) << "a slow body was cut off";
    for (auto& connection : slowHeaders)
        EXPECT_TRUE(connection->receive(0) && connection->received().empty()) << "a slow header block was cut off";
}

TEST(BackendHostileClients, idleSocketsGiveWayToNewcomersWhenTheServiceIsFull)
{
    BackendProcess::Options options;
    options.config = { { "max_connections", 4 }, { "keep_alive_timeout_seconds", 3600 }, { "header_timeout_seconds", 3600 }, { "io_timeout_seconds", 3600 },
        { "body_timeout_seconds", 3600 }, { "min_body_bytes_per_second", 1 } };
    BackendProcess backend(options);
    const std::string page = "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n\r\n";
    // A finished request shows that a connection was admitted; it is idle after it.
    const auto admitted = [&](const char* from) {
        auto connection = std::make_unique<RawConnection>(backend.port(), from);
        connection->send(page);
        EXPECT_TRUE(connection->receiveUntil("</html>")) << connection->received();
        return connection;
    };
    // An upload under way (the service asked for its body) is not idle.
    const auto busy = [](RawConnection& connection) {
        connection.send(uploadHead(100000, "Expect: 100-continue\r\n"));
        EXPECT_TRUE(connection.receiveUntil("100 Continue\r\n\r\n")) << connection.received();
    };
    std::vector<std::unique_ptr<RawConnection>> held;
    for (const char* from : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" })
        held.push_back(admitted(from));
    for (size_t index = 1; index < held.size(); ++index)
        busy(*held[index]);

    // The idle one gives way to a newcomer, which is served.
    RawConnection newcomer(backend.port(), "127.0.0.9");
    newcomer.send("GET /docs/terms.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(newcomer.receiveUntilClosed());
    EXPECT_TRUE(newcomer.received().starts_with("HTTP/1.1 200 ")) << newcomer.received();
    EXPECT_TRUE(held[0]->receiveUntilClosed()) << "the idle connection was closed";

    // Full of connections in the middle of requests: a newcomer is told to come back.
    held[0] = admitted("127.0.0.6");
    busy(*held[0]);
    RawConnection refused(backend.port(), "127.0.0.9");
    refused.send("GET /docs/terms.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    refused.receiveUntilClosed();
    EXPECT_TRUE(refused.received().starts_with("HTTP/1.1 503 ")) << refused.received();
    for (auto& connection : held)
        EXPECT_TRUE(connection->receive(0)) << "a busy connection was closed";
}

TEST(BackendHostileClients, bodiesAndRepliesMustKeepToAMinimumRate)
{
    BackendProcess::Options options;
    // The deadlines themselves far away; only the rates cut the clients off, once the first
    // second has passed.
    options.config = { { "io_timeout_seconds", 1 }, { "body_timeout_seconds", 3600 }, { "min_body_bytes_per_second", 100000 },
        { "min_reply_bytes_per_second", 10000000 } };
    BackendProcess backend(options);
    BackendClient setup(backend.baseURL());
    const std::string big = largePicture();
    const auto reply = setup.upload(big);
    ASSERT_EQ(reply.status, 200) << reply.body;

    // 100 bytes every 200 ms, for at most a minute: far under the rate.
    RawConnection body(backend.port(), "127.0.0.2");
    body.send(uploadHead(1000000));
    for (int piece = 0; piece < 300 && body.received().empty() && body.receive(0.2); ++piece)
        body.send(std::string(100, 'x'));
    EXPECT_TRUE(body.received().starts_with("HTTP/1.1 408 ")) << body.received().substr(0, 200);

    // A reader that takes 4 KiB every 100 ms for three seconds, then drains what is left: the
    // reply was cut off.
    RawConnection reader(backend.port(), RawConnection::Options { .from = "127.0.0.3", .receiveBuffer = 4096 });
    reader.send("GET " + BackendClient::pathOf(reply.json()["imageUrl"]) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[4096];
        const ssize_t got = ::recv(reader.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            break;
    }
    EXPECT_TRUE(reader.receiveUntilClosed());
    EXPECT_LT(reader.received().size() + 30 * 4096, big.size());
}

TEST(BackendHostileClients, bodiesHeldOpenAreNotKeptInMemory)
{
    BackendProcess::Options options;
    options.config = { { "max_connections_per_client", 1000 }, { "upload_quota_bytes", 1LL << 40 } };
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());
    ASSERT_EQ(client.upload(TestJPEG::make()).status, 200);
    const size_t before = backend.peakResidentBytes();
    ASSERT_GT(before, 0u);

    // Eight uploads of 10 MiB each, all sent but for their last byte.
    const std::string picture(10 * mebibyte, 'p');
    const std::string body = BackendClient::uploadBody(picture, "B");
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int index = 0; index < 8; ++index) {
        held.push_back(std::make_unique<RawConnection>(backend.port()));
        ASSERT_TRUE(held.back()->send(uploadHead(body.size(), "Expect: 100-continue\r\n")));
        ASSERT_TRUE(held.back()->receiveUntil("100 Continue\r\n\r\n"));
        ASSERT_TRUE(held.back()->send(std::string_view(body).substr(0, body.size() - 1)));
    }
    // The service has taken them in once a last byte sent after them is answered.
    for (auto& connection : held) {
        connection->send(body.substr(body.size() - 1));
        ASSERT_TRUE(connection->receiveUntil("\"status\":0")) << connection->received();
    }
    const size_t peak = backend.peakResidentBytes();
    EXPECT_LT(peak, before + 32 * mebibyte) << "peak " << peak / mebibyte << " MiB, before " << before / mebibyte << " MiB";
}

TEST(BackendHostileClients, oneAddressCanUploadOnlySoMuchPerPeriod)
{
    const std::string jpeg = TestJPEG::make(32, 32, 4);
    const std::string body = BackendClient::uploadBody(jpeg, "B");
    BackendProcess::Options options;
    options.config = { { "max_upload_bytes", jpeg.size() }, { "upload_quota_bytes", body.size() * 3 + body.size() / 2 } };
    BackendProcess backend(options);
    const auto upload = [&](const char* from, const std::string& extra = "") {
        RawConnection connection(backend.port(), from);
        connection.send(uploadHead(body.size(), extra + "Connection: close\r\n"));
        if (extra.empty())
            connection.send(body);
        connection.receiveUntilClosed();
        return connection.received();
    };
    for (int index = 0; index < 3; ++index)
        EXPECT_TRUE(upload("127.0.0.2").starts_with("HTTP/1.1 200 ")) << index;
    const std::string refused = upload("127.0.0.2");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 429 ")) << refused;
    EXPECT_GT(std::atoi(BackendClient::rawHeader(refused, "Retry-After").c_str()), 0) << refused;
    EXPECT_NE(refused.find("\"status\":0"), std::string::npos);
    const std::string asked = upload("127.0.0.2", "Expect: 100-continue\r\n");
    EXPECT_TRUE(asked.starts_with("HTTP/1.1 429 ")) << "refused before the body is sent: " << asked;
    EXPECT_TRUE(upload("127.0.0.3").starts_with("HTTP/1.1 200 ")) << "another address has its own quota";
}

TEST(BackendHostileClients, theAddressesOfOneIPv6Slash64ShareOneClientsShare)
{
    // In a network namespace of this test's own (this thread's, and the service's it starts),
    // with addresses from two /64s on its loopback interface.
    std::string skipped;
    std::thread inside([&] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
            skipped = "needs root to make a private network namespace with IPv6 addresses";
            return;
        }
        const char* setup = "PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && for a in 2001:db8:1::1 2001:db8:1::2 2001:db8:1::3 2001:db8:2::1; do "
                            "ip -6 addr add $a/64 dev lo nodad || exit 1; done";
        if (std::system(setup) != 0) {
            skipped = "cannot add IPv6 addresses to the loopback interface (ip)";
            return;
        }
        BackendProcess::Options options;
        options.config = { { "listen", "[::1]:0" }, { "max_connections_per_client", 4 }, { "keep_alive_timeout_seconds", 3600 } };
        BackendProcess backend(options);
        const std::string page = "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n\r\n";
        // Two addresses of one /64 fill its share of four connections (a finished request
        // shows each was admitted).
        std::vector<std::unique_ptr<RawConnection>> held;
        for (const char* from : { "2001:db8:1::1", "2001:db8:1::2", "2001:db8:1::1", "2001:db8:1::2" }) {
            held.push_back(std::make_unique<RawConnection>(backend.port(), from));
            held.back()->send(page);
            ASSERT_TRUE(held.back()->receiveUntil("</html>")) << from << ": " << held.back()->received();
        }
        RawConnection sameNetwork(backend.port(), "2001:db8:1::3");
        sameNetwork.send(page);
        sameNetwork.receiveUntilClosed();
        EXPECT_TRUE(sameNetwork.received().starts_with("HTTP/1.1 503 ")) << "a third address of the same /64: " << sameNetwork.received();
        RawConnection otherNetwork(backend.port(), "2001:db8:2::1");
        otherNetwork.send("GET /docs/terms.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        otherNetwork.receiveUntilClosed();
        EXPECT_TRUE(otherNetwork.received().starts_with("HTTP/1.1 200 ")) << "another /64: " << otherNetwork.received();
        EXPECT_TRUE(backend.waitForCount("GET", "/docs/terms.html", 5));
        const auto log = backend.requestLog();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("- - 503 ") && line.ends_with(" 2001:db8:1::3"); }))
            << "the refusal is logged with the client's address";
    });
    inside.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
