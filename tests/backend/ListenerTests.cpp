// The service's listening socket and its stop, against the real process: accept() failing
// for want of descriptors, the listening socket breaking under it (shut down from outside
// through a copy of its descriptor), and SIGTERM while slow clients hold connections.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/RawConnection.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <vector>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::RawConnection;
using vexo::test::TestJPEG;

namespace {

const std::string pageRequest = "GET /docs/terms.html HTTP/1.1\r\nHost: x\r\n\r\n";

// The descriptor limit under which the process has exactly `free` descriptors left (new ones
// take the lowest free numbers, and the limit is on the numbers).
rlim_t limitLeaving(pid_t pid, size_t free)
{
    std::set<long> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::atol(entry.path().filename().c_str()));
    rlim_t limit = 0;
    for (size_t left = 0; left < free; ++limit)
        left += used.contains(static_cast<long>(limit)) ? 0 : 1;
    return limit;
}

// A copy of the service's listening socket (pidfd_getfd), or -1 where the system does not
// allow taking one.
int listeningSocketOf(pid_t pid, int port)
{
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return -1;
    int found = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::atoi(entry.path().filename().c_str()), 0));
        if (fd < 0)
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET
            && ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == port) {
            found = fd;
            break;
        }
        ::close(fd);
    }
    ::close(process);
    return found;
}

}

TEST(BackendListener, acceptsAgainOnceDescriptorsAreFree)
{
#ifdef VEXO_SANITIZE
    // The sanitizers' own checks open a pipe to read memory safely; out of descriptors, they
    // report errors that are not there and end the service.
    GTEST_SKIP() << "the service runs out of descriptors here, which the sanitizers cannot work without";
#endif
    BackendProcess::Options options;
    options.config = { { "keep_alive_timeout_seconds", 3600 } };
    BackendProcess backend(options);
    // Room for two more descriptors only.
    rlimit limit {};
    ASSERT_EQ(::prlimit(backend.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    const rlimit tight { limitLeaving(backend.pid(), 2), limit.rlim_max };
    ASSERT_EQ(::prlimit(backend.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int index = 0; index < 2; ++index) {
        holders.push_back(std::make_unique<RawConnection>(backend.port()));
        holders.back()->send(pageRequest);
        ASSERT_TRUE(holders.back()->receiveUntil("</html>"));
    }
    RawConnection waiting(backend.port());
    waiting.send(pageRequest);
    EXPECT_TRUE(backend.waitForMessage("cannot accept connections", 30));
    holders.clear();
    EXPECT_TRUE(waiting.receiveUntil("</html>")) << "served once descriptors were free: " << waiting.received();
    EXPECT_TRUE(waiting.received().starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(backend.waitForMessage("accepting connections again"));
    ::prlimit(backend.pid(), RLIMIT_NOFILE, &limit, nullptr);
}

TEST(BackendListener, aBrokenListeningSocketIsMadeAgainOnTheSamePort)
{
    BackendProcess backend;
    const int listener = listeningSocketOf(backend.pid(), backend.port());
    if (listener < 0)
        GTEST_SKIP() << "cannot take a copy of the service's listening socket here (pidfd_getfd)";
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    EXPECT_TRUE(backend.waitForMessage("listening again", 30));
    EXPECT_EQ(BackendClient(backend.baseURL()).get("/docs/terms.html").status, 200);
}

TEST(BackendListener, theServiceEndsWithAFailureWhenItCannotListenAgain)
{
    BackendProcess backend;
    const int listener = listeningSocketOf(backend.pid(), backend.port());
    if (listener < 0)
        GTEST_SKIP() << "cannot take a copy of the service's listening socket here (pidfd_getfd)";
    // Frozen, the service cannot make its socket again before the port is taken.
    backend.pause();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    const int taker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(backend.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taker, 1), 0);
    backend.resume();

    EXPECT_TRUE(backend.waitForMessage("cannot be made again", 30));
    EXPECT_EQ(backend.stop(), 1) << "a supervisor sees the failure";
    ::close(taker);
}

TEST(BackendListener, aStopRefusesNewClientsAtOnceAndEndsSlowOnesAfterTheGracePeriod)
{
    BackendProcess::Options options;
    // The clients' own deadlines are far away: only the stop ends them.
    options.config = { { "shutdown_grace_seconds", 1 }, { "header_timeout_seconds", 3600 }, { "body_timeout_seconds", 3600 }, { "io_timeout_seconds", 3600 },
        { "keep_alive_timeout_seconds", 3600 }, { "min_body_bytes_per_second", 1 }, { "min_reply_bytes_per_second", 1 } };
    BackendProcess backend(options);
    BackendClient setup(backend.baseURL());
    const auto uploaded = setup.upload(TestJPEG::make(1800, 1800, 5, 100));
    ASSERT_EQ(uploaded.status, 200);

    RawConnection idle(backend.port(), "127.0.0.2");
    idle.send(pageRequest);
    ASSERT_TRUE(idle.receiveUntil("</html>"));
    RawConnection slowBody(backend.port(), "127.0.0.3");
    slowBody.send("POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 100000\r\n"
                  "Expect: 100-continue\r\n\r\n");
    ASSERT_TRUE(slowBody.receiveUntil("100 Continue\r\n\r\n"));
    slowBody.send("--B\r\n");
    RawConnection slowReader(backend.port(), RawConnection::Options { .from = "127.0.0.4", .receiveBuffer = 4096 });
    slowReader.send("GET " + BackendClient::pathOf(uploaded.json()["imageUrl"]) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(slowReader.receiveUntil("\r\n\r\n"));

    auto stopped = std::async(std::launch::async, [&] { return backend.stop(); });
    ASSERT_TRUE(backend.waitForMessage("stopped accepting", 30));
    EXPECT_FALSE(RawConnection(backend.port(), "127.0.0.5").connected()) << "no new connection once stopping";
    EXPECT_TRUE(idle.receiveUntilClosed());
    EXPECT_TRUE(slowBody.receiveUntilClosed());
    EXPECT_EQ(stopped.get(), 0);
}
