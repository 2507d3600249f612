/*
 * Runs vexo-backend as a child process with a generated config file and collects what it prints.
 * start forks and execs the binary with its standard output and error on two pipes. A reader
 * thread splits both into lines under m_mutex: the first output line gives the listening address,
 * later output lines form the request log, and error lines are echoed and kept as messages. Every
 * change signals m_changed, which start, stop and the waitFor methods wait on. stop sends SIGTERM,
 * escalates to SIGKILL after stopTimeout, reaps the child and joins the reader, so it must run
 * before start is called again. runOnce is a separate run, tied to no instance, for seeing how the
 * binary exits.
 */
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#ifndef VEXO_BACKEND_BINARY
#error "VEXO_BACKEND_BINARY must name the vexo-backend executable"
#endif

namespace vexo::test {

namespace {

// How long start waits for the first output line, and how long a runOnce run may last.
constexpr auto startTimeout = std::chrono::seconds(20);
// Longer than the service's default grace period for requests under way.
constexpr auto stopTimeout = std::chrono::seconds(30);

std::string makeTemporaryFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the string itself becomes the new folder's
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexo-backend-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("BackendProcess: cannot create a temporary folder");
    return pattern;
}

}

BackendProcess::BackendProcess()
    : BackendProcess(Options {})
{
}

BackendProcess::BackendProcess(Options options)
    : m_options(std::move(options))
{
    m_root = makeTemporaryFolder();
    // A given dataDir lies outside m_root, so removing the folder at destruction leaves it in
    // place.
    m_dataDir = m_options.dataDir.empty() ? m_root + "/data" : m_options.dataDir;
    m_configPath = m_root + "/config.json";

    // Port 0 lets the system pick a free port. The service reports the port it got in its first
    // output line, which start reads.
    nlohmann::json config = {
        { "listen", "127.0.0.1:0" },
        { "data_dir", m_dataDir },
        { "retention_seconds", m_options.retentionSeconds },
    };
    if (!m_options.apiKey.empty())
        config["api_key"] = m_options.apiKey;
    // merge_patch lets the caller's entries replace generated ones, and a null entry removes one.
    if (m_options.config.is_object())
        config.merge_patch(m_options.config);
    std::ofstream(m_configPath) << config.dump(2);

    // A constructor that throws runs no destructor, so the folder is removed here before
    // rethrowing.
    try {
        start();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        throw;
    }
}

BackendProcess::~BackendProcess()
{
    // A crash, a sanitizer report or a hang on shutdown is a fault of the service under test.
    const bool running = m_pid > 0;
    // running is read first because stop sets m_pid to -1. A service the test already stopped adds
    // no failure here, whatever its status was.
    const int status = stop();
    if (running && status != 0)
        ADD_FAILURE() << "vexo-backend did not exit cleanly (status " << status << ")";
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void BackendProcess::start()
{
    int pipeFds[2];
    int errorFds[2];
    // O_CLOEXEC keeps these pipe ends out of the exec'd binary. dup2 in the child gives it its
    // standard output and error without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("BackendProcess: pipe failed");
    if (::pipe2(errorFds, O_CLOEXEC) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("BackendProcess: pipe failed");
    }
    // Built before fork so that the child only passes ready pointers to exec and allocates
    // nothing.
    std::vector<std::string> argv = m_options.wrapper;
    argv.insert(argv.end(), { VEXO_BACKEND_BINARY, "--config", m_configPath });
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (const int fd : { pipeFds[0], pipeFds[1], errorFds[0], errorFds[1] })
            ::close(fd);
        throw std::runtime_error("BackendProcess: fork failed");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // parent was read before fork. If the test process died before prctl took effect, the
        // child now has another parent and exits at once.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(errorFds[1], STDERR_FILENO);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(errorFds[1]);
    {
        // Reset under the lock because the reader thread and the waiters read these. m_log and
        // m_messages are kept, so they span restarts.
        std::lock_guard lock(m_mutex);
        m_pid = pid;
        m_exitStatus = -1;
        m_listeningLine.reset();
        m_outputClosed = false;
    }
    // The read ends now belong to the reader thread, which closes them.
    m_reader = std::thread(&BackendProcess::readOutput, this, pipeFds[0], errorFds[0]);

    std::unique_lock lock(m_mutex);
    // Waits at most startTimeout for the first output line, or for both pipes to close when the
    // child exits without one; a failed exec exits with 127.
    m_changed.wait_for(lock, startTimeout, [this] { return m_listeningLine || m_outputClosed; });
    const std::optional<std::string> line = m_listeningLine;
    lock.unlock();
    // A first line missing the expected prefix, or no line at all, stops the child and fails the
    // start.
    if (!line || !(line->starts_with("listening on http://") || line->starts_with("listening on https://"))) {
        stop();
        throw std::runtime_error("BackendProcess: vexo-backend did not start (first line: " + line.value_or("none") + ")");
    }
    m_baseURL = line->substr(std::string("listening on ").size());
    m_port = std::atoi(m_baseURL.substr(m_baseURL.rfind(':') + 1).c_str());
}

void BackendProcess::readOutput(int outputFd, int errorFd)
{
    // Standard output: the "listening on" line, then the request log. Standard error: messages,
    // kept and passed on to ours so that they show with the test's output.
    const auto take = [this](size_t stream, std::string line) {
        // Called with m_mutex held. Stream 1 is standard error; on standard output, only the first
        // line becomes the listening line.
        if (stream == 1) {
            std::fprintf(stderr, "%s\n", line.c_str());
            m_messages.push_back(std::move(line));
        } else if (!m_listeningLine) {
            m_listeningLine = std::move(line);
        } else {
            m_log.push_back(std::move(line));
        }
    };
    std::string pending[2];
    pollfd fds[2] { { outputFd, POLLIN, 0 }, { errorFd, POLLIN, 0 } };
    // poll ignores negative descriptors, so a closed stream stays in the array until both are
    // closed.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // No timeout: the thread sleeps until output arrives or a pipe closes, and a signal that
        // interrupts poll just retries.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (size_t stream = 0; stream < 2; ++stream) {
            if (fds[stream].fd < 0 || !fds[stream].revents)
                continue;
            char buffer[4096];
            // One read per ready stream on each pass. A hang-up with no data left reads 0.
            const ssize_t got = ::read(fds[stream].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(m_mutex);
            if (got > 0) {
                // Bytes may end mid-line, so only complete lines are taken and the rest waits in
                // pending: "GET /a 200\nGET" takes "GET /a 200" and keeps "GET". Any carriage
                // return stays in the line.
                pending[stream].append(buffer, static_cast<size_t>(got));
                for (size_t newline = pending[stream].find('\n'); newline != std::string::npos; newline = pending[stream].find('\n')) {
                    take(stream, pending[stream].substr(0, newline));
                    pending[stream].erase(0, newline + 1);
                }
            } else {
                // At end of stream, a last line without a newline is still taken.
                if (!pending[stream].empty())
                    take(stream, std::exchange(pending[stream], {}));
                ::close(fds[stream].fd);
                fds[stream].fd = -1;
            }
            // Wakes every waiter after each read so each can re-check its condition.
            m_changed.notify_all();
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    std::lock_guard lock(m_mutex);
    // Set only after both streams have closed, which happens when the child exits. start and stop
    // wait for it.
    m_outputClosed = true;
    m_changed.notify_all();
}

BackendProcess::Run BackendProcess::runOnce(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper)
{
    int output[2];
    int errors[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("BackendProcess: pipe failed");
    if (::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("BackendProcess: pipe failed");
    std::vector<std::string> argv = wrapper;
    argv.push_back(VEXO_BACKEND_BINARY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("BackendProcess: fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(errors[1]);

    Run run;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    std::string firstLine;
    pollfd fds[2] = { { output[0], POLLIN, 0 }, { errors[0], POLLIN, 0 } };
    // Counts the streams still open. The loop ends when both are closed or the deadline passes.
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // A 100 ms poll, so the deadline is still checked while the child is silent.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (auto& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            // End of stream or a read error closes that stream.
            if (got <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
                continue;
            }
            // Standard error is kept whole. Standard output is kept only until the listening
            // prefix shows, and chunks are joined so a prefix split over two reads still matches.
            if (fd.fd == errors[0]) {
                run.errors.append(buffer, static_cast<size_t>(got));
            } else if (!run.started) {
                firstLine.append(buffer, static_cast<size_t>(got));
                if (firstLine.starts_with("listening on ")) {
                    // Once listening, the run counts as started and is asked to exit, so a start
                    // that should have been refused ends quickly.
                    run.started = true;
                    ::kill(pid, SIGTERM);
                }
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    // If the child is still running (outputs done or deadline hit), it gets SIGTERM. The loop then
    // checks every 5 ms for up to stopTimeout before sending SIGKILL and waiting without limit.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        const auto stopDeadline = std::chrono::steady_clock::now() + stopTimeout;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= stopDeadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A normal exit gives its code, and a signal gives 128 plus its number, so an end by SIGTERM
    // gives 143.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

size_t BackendProcess::memoryFigure(const char* name) const
{
    if (m_pid <= 0)
        return 0;
    // Finds the "NAME:" line in the child's /proc status file. "VmRSS:   2048 kB" gives 2048 *
    // 1024 = 2097152 bytes, since strtoull skips the spaces and stops at "kB".
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(prefix))
            return static_cast<size_t>(std::strtoull(line.c_str() + prefix.size(), nullptr, 10)) * 1024;
    }
    // Returns 0 when the file or the line is missing.
    return 0;
}

size_t BackendProcess::residentBytes() const
{
    return memoryFigure("VmRSS");
}

size_t BackendProcess::peakResidentBytes() const
{
    return memoryFigure("VmHWM");
}

void BackendProcess::pause()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void BackendProcess::resume()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

int BackendProcess::stop()
{
    // With no child running, it only joins and returns the last saved status, or -1 if no child
    // has ended yet, so a second call repeats the first one's result.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // The child's output closes when it exits.
        bool exited = false;
        {
            std::unique_lock lock(m_mutex);
            // Waits up to stopTimeout for the exit before sending SIGKILL.
            exited = m_changed.wait_for(lock, stopTimeout, [this] { return m_outputClosed; });
        }
        if (!exited)
            ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Same encoding as runOnce: the exit code, or 128 plus the signal.
        m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
    }
    // The reader ends by itself once both pipes close. Joining here also lets start assign a new
    // reader, since assigning to a joinable std::thread calls std::terminate.
    if (m_reader.joinable())
        m_reader.join();
    return m_exitStatus;
}

void BackendProcess::restart(const nlohmann::json& configChanges)
{
    // stop reaps the old child and joins its reader before start reuses both.
    stop();
    // The changes are written into the config file, so they hold for every later restart as well.
    // A value that is not an object leaves the file as it is.
    if (configChanges.is_object()) {
        std::ifstream file(m_configPath);
        auto config = nlohmann::json::parse(file);
        config.merge_patch(configChanges);
        std::ofstream(m_configPath) << config.dump(2);
    }
    start();
}

std::vector<std::string> BackendProcess::requestLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

size_t BackendProcess::countLocked(std::string_view method, std::string_view path) const
{
    // Callers must hold m_mutex. The trailing space makes the path match whole: "POST /a " counts
    // "POST /a 200" but not "POST /ab 200" or "POST /a?x 200".
    const std::string prefix = std::string(method) + " " + std::string(path) + " ";
    size_t total = 0;
    for (const auto& line : m_log)
        total += line.starts_with(prefix) ? 1 : 0;
    return total;
}

size_t BackendProcess::count(std::string_view method, std::string_view path) const
{
    std::lock_guard lock(m_mutex);
    return countLocked(method, path);
}

bool BackendProcess::waitForMessage(std::string_view text, double timeoutSeconds) const
{
    std::unique_lock lock(m_mutex);
    // Seconds given as a double become a steady_clock duration, so 0.5 waits at most 500 ms.
    const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // Messages are never cleared, so a matching line from earlier in the test, even from before a
    // restart, ends the wait at once.
    return m_changed.wait_for(lock, timeout, [&] {
        return std::any_of(m_messages.begin(), m_messages.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
}

bool BackendProcess::waitForCount(std::string_view method, std::string_view path, size_t n, double timeoutSeconds) const
{
    std::unique_lock lock(m_mutex);
    const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // The predicate is re-checked on every notify from the reader. The log spans restarts, so n
    // counts requests from every run.
    return m_changed.wait_for(lock, timeout, [&] { return countLocked(method, path) >= n; });
}

}
