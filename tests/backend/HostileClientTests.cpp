// Clients that try to exhaust the service: huge or endless header blocks, bodies announced but
// never sent, and connections that trickle bytes to hold workers. Memory is read from the real
// process; no assertion depends on how long anything takes.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::TestJPEG;

namespace {

constexpr size_t mebibyte = 1024 * 1024;

// A raw connection to the service, from a chosen loopback address (127.0.0.0/8 is all ours,
// so each address is another client).
class RawConnection {
public:
    RawConnection(int port, const char* from = "127.0.0.1")
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_connected; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Reads what has arrived, waiting at most `seconds` for the first byte; false once the
    // connection has ended (what arrived before is kept).
    bool receive(double seconds)
    {
        pollfd readable { m_fd, POLLIN, 0 };
        if (::poll(&readable, 1, static_cast<int>(seconds * 1000)) <= 0)
            return true;
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return false;
        m_received.append(buffer, static_cast<size_t>(got));
        return true;
    }

    // Reads until `marker` has arrived or the connection ends (at most `seconds` of silence).
    bool receiveUntil(std::string_view marker, double seconds = 30)
    {
        while (m_received.find(marker) == std::string::npos) {
            const size_t before = m_received.size();
            if (!receive(seconds) || m_received.size() == before)
                return m_received.find(marker) != std::string::npos;
        }
        return true;
    }

    const std::string& received() const { return m_received; }

private:
    int m_fd { -1 };
    bool m_connected { false };
    std::string m_received;
};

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
