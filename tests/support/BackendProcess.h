#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexo::test {

// Runs the real vexo-backend on a free loopback port for the life of the object, with a
// generated config file, and reads its request log and its messages (standard error, passed
// on to the test's own). The child is killed if the test process
// dies (PR_SET_PDEATHSIG; note that this follows the thread that started it, so start and
// restart it from the test's own thread), and killed if SIGTERM does not end it in 30 s.
class BackendProcess {
public:
    struct Options {
        std::string apiKey {}; // empty: the service's default key
        double retentionSeconds { 86400 };
        std::string dataDir {}; // empty: a fresh temporary folder, removed at destruction
        nlohmann::json config {}; // extra config-file entries, merged over the generated ones
        // A command that runs before the binary and its arguments (e.g. nsenter), if any.
        std::vector<std::string> wrapper {};
    };

    BackendProcess();
    explicit BackendProcess(Options options);
    // Stops the service; a service that does not exit with 0 fails the running test.
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // "http://127.0.0.1:PORT", or "https://…" when the config sets tls_cert and tls_key.
    const std::string& baseURL() const { return m_baseURL; }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // The service's resident memory now (VmRSS), in bytes; 0 when it is not running.
    size_t residentBytes() const;
    // The most it has been resident so far (VmHWM), in bytes.
    size_t peakResidentBytes() const;
    const std::string& dataDir() const { return m_dataDir; }

    // One run of vexo-backend with these arguments, for start-up refusals: it is stopped with
    // SIGTERM as soon as it says it is listening (and killed after 20 s). `wrapper`, when
    // given, is a command that runs before the binary and its arguments (e.g. unshare).
    struct Run {
        bool started { false };
        int exitStatus { -1 }; // or 128 + the signal that ended it
        std::string errors {}; // standard error
    };
    static Run runOnce(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {});

    // Stops and starts again with the same data folder and options (the port may change),
    // with `configChanges` merged into the config file from now on.
    void restart(const nlohmann::json& configChanges = {});
    // SIGTERM, then waits. Returns the exit code, or 128 + the signal that ended it.
    int stop();
    // Freezes the process (SIGSTOP): connections are still accepted by the system but nothing
    // is answered until resume() (SIGCONT). For requests that must stay under way.
    void pause();
    void resume();

    // The request lines logged so far, across restarts, in order.
    std::vector<std::string> requestLog() const;
    // How many logged requests start with "METHOD PATH ".
    size_t count(std::string_view method, std::string_view path) const;
    // Waits (real time, at most `timeoutSeconds`) until count(method, path) >= n.
    bool waitForCount(std::string_view method, std::string_view path, size_t n, double timeoutSeconds = 5) const;
    // Waits (real time, at most `timeoutSeconds`) until a line on standard error contains `text`.
    bool waitForMessage(std::string_view text, double timeoutSeconds = 5) const;

private:
    void start();
    void readOutput(int outputFd, int errorFd);
    size_t memoryFigure(const char* name) const;
    size_t countLocked(std::string_view method, std::string_view path) const;

    Options m_options;
    std::string m_root {}; // our temporary folder: the config file, and the data unless given
    std::string m_dataDir {};
    std::string m_configPath {};
    std::string m_baseURL {};
    int m_port { 0 };
    pid_t m_pid { -1 };
    int m_exitStatus { -1 };
    std::thread m_reader {};

    mutable std::mutex m_mutex {};
    mutable std::condition_variable m_changed {};
    std::optional<std::string> m_listeningLine {};
    bool m_outputClosed { false };
    std::vector<std::string> m_log {};
    std::vector<std::string> m_messages {};
};

}
