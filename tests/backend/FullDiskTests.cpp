// A full disk: uploads are refused with a clear status, while removal, expiry and start-up go
// on, and uploads are taken again once space returns. The data folder is on a small tmpfs
// that only the service (and the test, through /proc) sees.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::TestJPEG;

namespace {

// A tmpfs of `size` mounted in a mount namespace of its own, held by a sleeping process: a
// service started through enter() sees it at path(), the test reaches it through /proc and
// the rest of the machine never sees it. Root uses a plain mount namespace; others a user
// namespace, where the system allows one.
class PrivateDisk {
public:
    // The unshare arguments that work here, or nothing.
    static std::optional<std::vector<std::string>> unshareCommand()
    {
        if (::geteuid() == 0 && std::system("unshare -m --propagation private true 2>/dev/null") == 0)
            return std::vector<std::string> { "unshare", "-m", "--propagation", "private" };
        if (std::system("unshare -Ur -m --propagation private true 2>/dev/null") == 0)
            return std::vector<std::string> { "unshare", "-Ur", "-m", "--propagation", "private" };
        return std::nullopt;
    }

    PrivateDisk(const std::vector<std::string>& unshare, const std::string& size)
        : m_userNamespace(unshare.at(1) == "-Ur")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-disk-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        m_path = m_root + "/disk";
        std::filesystem::create_directory(m_path);

        std::vector<std::string> argv = unshare;
        argv.insert(argv.end(), { "sh", "-c", "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" && echo mounted && exec sleep 1000000", "sh", m_path });
        std::vector<char*> pointers;
        for (auto& argument : argv)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(output[1], STDOUT_FILENO);
            ::execvp(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(output[1]);
        m_holder = pid;
        std::string said;
        char buffer[64];
        for (ssize_t got; said.find('\n') == std::string::npos && (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(got));
        ::close(output[0]);
        if (said != "mounted\n")
            throw std::runtime_error("the private tmpfs could not be mounted");
    }
    ~PrivateDisk()
    {
        ::kill(m_holder, SIGKILL);
        ::waitpid(m_holder, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::string& path() const { return m_path; }
    // The command that runs a program in the disk's mount namespace.
    std::vector<std::string> enter() const
    {
        std::vector<std::string> command { "nsenter", "-t", std::to_string(m_holder), "-m" };
        if (m_userNamespace)
            command.insert(command.end(), { "-U", "--preserve-credentials" });
        command.push_back("--");
        return command;
    }
    // A path on the disk as the test reaches it.
    std::string outside(const std::string& path) const { return "/proc/" + std::to_string(m_holder) + "/root" + path; }

    // Fills every last byte of the disk.
    void fill()
    {
        const std::string filler = outside(m_path) + "/filler-" + std::to_string(m_fillers++);
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << filler;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) { }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void empty()
    {
        for (int index = 0; index < m_fillers; ++index)
            std::filesystem::remove(outside(m_path) + "/filler-" + std::to_string(index));
        m_fillers = 0;
    }

private:
    bool m_userNamespace { false };
    std::string m_root;
    std::string m_path;
    pid_t m_holder { -1 };
    int m_fillers { 0 };
};

}

TEST(BackendFullDisk, refusesUploadsWhileRemovalExpiryAndStartUpGoOnAndRecovers)
{
    const auto unshare = PrivateDisk::unshareCommand();
    if (!unshare || std::system("nsenter --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs unshare and nsenter with mount namespaces (as root, or with user namespaces) for a private tmpfs";
    PrivateDisk disk(*unshare, "16m");
    BackendProcess::Options options;
    options.dataDir = disk.path() + "/data";
    options.wrapper = disk.enter();
    options.config = { { "min_free_bytes", 4 * 1024 * 1024 } };
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());
    const auto upload = [&] {
        const auto reply = client.upload(TestJPEG::make(16, 16, 3));
        return std::make_pair(reply.status, reply.json());
    };
    const auto [firstStatus, removed] = upload();
    const auto [secondStatus, expiring] = upload();
    ASSERT_EQ(firstStatus, 200);
    ASSERT_EQ(secondStatus, 200);
    const auto fileOf = [&](const nlohmann::json& reply) {
        const std::string url = reply["imageUrl"];
        return disk.outside(options.dataDir + "/uploads/" + url.substr(url.rfind('/') + 1));
    };
    ASSERT_TRUE(std::filesystem::exists(fileOf(removed)));

    disk.fill();
    const auto [refusedStatus, refused] = upload();
    EXPECT_EQ(refusedStatus, 507);
    EXPECT_EQ(refused.value("status", -1), 0);
    EXPECT_FALSE(refused.value("error", "").empty());
    EXPECT_TRUE(backend.waitForMessage("uploads are refused (507)"));

    EXPECT_EQ(client.remove(removed["fileName"].get<std::string>()).json().value("status", -1), 1);
    EXPECT_EQ(client.get(BackendClient::pathOf(removed["imageUrl"])).status, 404);
    EXPECT_FALSE(std::filesystem::exists(fileOf(removed)));

    // Start-up, and its sweep, on a disk filled again to the last byte.
    disk.fill();
    backend.restart({ { "retention_seconds", 0.001 } });
    EXPECT_TRUE(backend.waitForMessage("1 expired uploads"));
    EXPECT_FALSE(std::filesystem::exists(fileOf(expiring)));
    disk.fill();
    backend.restart({ { "retention_seconds", 86400 } });
    BackendClient restarted(backend.baseURL());
    EXPECT_EQ(restarted.upload(TestJPEG::make(16, 16, 4)).status, 507);

    disk.empty();
    const auto reply = restarted.upload(TestJPEG::make(16, 16, 5));
    ASSERT_EQ(reply.status, 200) << "space is back";
    EXPECT_EQ(restarted.get(BackendClient::pathOf(reply.json()["imageUrl"])).status, 200);
    EXPECT_TRUE(backend.waitForMessage("uploads are taken again"));
}
