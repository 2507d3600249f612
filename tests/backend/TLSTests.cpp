// The service over TLS: certificates made for the test, the same limits and deadlines as in
// the clear, and start-up refusals for a certificate it cannot use. No assertion depends on
// how long anything takes.

#include "tests/support/BackendProcess.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using vexo::test::BackendProcess;
using vexo::test::TestCertificates;

namespace {

// One client connection, in the clear until handshake(); blocking, with a 30 s guard on every
// read so that a fault shows as a failed test rather than a hang.
class TLSConnection {
public:
    TLSConnection(int port, const std::string& authority, int maxVersion = 0)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , m_context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free)
    {
        // OpenSSL writes with write(2): a server that has closed must not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        const timeval guard { 30, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;

        SSL_CTX_load_verify_locations(m_context.get(), authority.c_str(), nullptr);
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
        if (maxVersion) {
            // Old versions offered for real: the client's own policy must not be what refuses them.
            SSL_CTX_set_security_level(m_context.get(), 0);
            SSL_CTX_set_cipher_list(m_context.get(), "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(m_context.get(), TLS1_VERSION);
            SSL_CTX_set_max_proto_version(m_context.get(), maxVersion);
        }
        m_tls.reset(SSL_new(m_context.get()));
        SSL_set_fd(m_tls.get(), m_fd);
        SSL_set1_host(m_tls.get(), "127.0.0.1");
    }
    ~TLSConnection() { ::close(m_fd); }
    TLSConnection(const TLSConnection&) = delete;
    TLSConnection& operator=(const TLSConnection&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    bool handshake() { return m_connected && SSL_connect(m_tls.get()) == 1; }
    // Tells the server this client is done (close_notify).
    void closeNotify() { SSL_shutdown(m_tls.get()); }
    bool send(const std::string& bytes) { return SSL_write(m_tls.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()); }
    // Reads until the server closes the connection (or 30 s of silence).
    std::string receiveAll()
    {
        std::string received;
        char buffer[16384];
        for (int got; (got = SSL_read(m_tls.get(), buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(got));
        return received;
    }

private:
    int m_fd { -1 };
    bool m_connected { false };
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_context;
    std::unique_ptr<SSL, decltype(&SSL_free)> m_tls { nullptr, SSL_free };
};

// Whether the server ends a connection on which the client sends nothing at all (reading raw
// bytes, at most 45 s).
bool closedByServer(int fd)
{
    char buffer[4096];
    for (int round = 0; round < 90; ++round) {
        pollfd readable { fd, POLLIN, 0 };
        if (::poll(&readable, 1, 500) <= 0)
            continue;
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
            return true;
    }
    return false;
}

BackendProcess::Options tlsOptions(const TestCertificates& certificates, nlohmann::json extra = nlohmann::json::object())
{
    BackendProcess::Options options;
    options.config = { { "tls_cert", certificates.server().certificate }, { "tls_key", certificates.server().key } };
    options.config.merge_patch(extra);
    return options;
}

const std::string termsRequest = "GET /docs/terms.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

}

TEST(BackendTLS, servesTLS12AndLaterWithinTheLimitsOfPlainHTTP)
{
    const TestCertificates certificates;
    BackendProcess backend(tlsOptions(certificates, { { "header_timeout_seconds", 1 } }));
    ASSERT_TRUE(backend.baseURL().starts_with("https://")) << backend.baseURL();

    for (const int version : { 0, TLS1_2_VERSION }) {
        TLSConnection connection(backend.port(), certificates.authority(), version);
        ASSERT_TRUE(connection.handshake()) << version;
        ASSERT_TRUE(connection.send(termsRequest));
        EXPECT_TRUE(connection.receiveAll().starts_with("HTTP/1.1 200 ")) << version;
    }
    TLSConnection old(backend.port(), certificates.authority(), TLS1_1_VERSION);
    EXPECT_FALSE(old.handshake());

    // A header block over 64 KiB: 431, as in the clear.
    TLSConnection large(backend.port(), certificates.authority());
    ASSERT_TRUE(large.handshake());
    large.send("GET /docs/terms.html HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'v') + "\r\n\r\n");
    EXPECT_TRUE(large.receiveAll().starts_with("HTTP/1.1 431 "));

    // Header lines trickled under TLS meet the same deadline: 408.
    TLSConnection slow(backend.port(), certificates.authority());
    ASSERT_TRUE(slow.handshake());
    slow.send("GET /docs/terms.html HTTP/1.1\r\n");
    bool answered = false;
    for (int line = 0; line < 90 && !answered; ++line) {
        if (!slow.send("X-Slow: 1\r\n"))
            break;
        pollfd readable { slow.fd(), POLLIN, 0 };
        answered = ::poll(&readable, 1, 500) > 0;
    }
    EXPECT_TRUE(slow.receiveAll().starts_with("HTTP/1.1 408 "));

    // A client that never starts the handshake is dropped at the header deadline. The requests
    // above are logged after their replies go out: count once all four are in.
    ASSERT_TRUE(backend.waitForCount("GET", "/docs/terms.html", 4));
    const size_t logged = backend.requestLog().size();
    TLSConnection silent(backend.port(), certificates.authority());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(closedByServer(silent.fd()));

    // Plain HTTP on the TLS port gets nothing served.
    TLSConnection plain(backend.port(), certificates.authority());
    ASSERT_TRUE(plain.connected());
    ::send(plain.fd(), termsRequest.data(), termsRequest.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closedByServer(plain.fd()));
    EXPECT_EQ(backend.requestLog().size(), logged);
}

TEST(BackendTLS, aClientPastItsShareIsClosedWithoutAHandshake)
{
    const TestCertificates certificates;
    BackendProcess backend(tlsOptions(certificates, { { "max_connections_per_client", 2 } }));

    std::vector<std::unique_ptr<TLSConnection>> idle;
    for (int index = 0; index < 2; ++index) {
        idle.push_back(std::make_unique<TLSConnection>(backend.port(), certificates.authority()));
        // A finished handshake shows that the service admitted the connection.
        ASSERT_TRUE(idle.back()->handshake());
    }
    TLSConnection refused(backend.port(), certificates.authority());
    EXPECT_FALSE(refused.handshake());

    // The service lets a connection go before it closes its end: once both idle clients have
    // said goodbye and seen the service close, the share is free again.
    for (auto& connection : idle) {
        connection->closeNotify();
        EXPECT_EQ(connection->receiveAll(), "");
    }
    TLSConnection admitted(backend.port(), certificates.authority());
    ASSERT_TRUE(admitted.handshake());
    ASSERT_TRUE(admitted.send(termsRequest));
    EXPECT_TRUE(admitted.receiveAll().starts_with("HTTP/1.1 200 "));
}

TEST(BackendTLS, startUpRefusesACertificateItCannotUse)
{
    const TestCertificates certificates;
    const std::string notPEM = certificates.folder() + "/not.pem";
    std::ofstream(notPEM) << "not a certificate\n";
    const std::string data = certificates.folder() + "/data";
    const struct {
        const char* what;
        std::string certificate;
        std::string key;
        const char* message;
    } cases[] = {
        { "missing certificate", certificates.folder() + "/missing.pem", certificates.server().key, "cannot use the TLS certificate" },
        { "not a certificate", notPEM, certificates.server().key, "cannot use the TLS certificate" },
        { "missing key", certificates.server().certificate, certificates.folder() + "/missing.key", "cannot use the TLS key" },
        { "another certificate's key", certificates.server().certificate, certificates.otherHost().key, "does not belong to the certificate" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = BackendProcess::runOnce({ "--listen", "127.0.0.1:0", "--data-dir", data, "--tls-cert", c.certificate, "--tls-key", c.key });
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
}
