/*
 * Runs a callable in a forked child under an address-space cap, and reports its result and how far
 * resident memory grew. runBounded makes a pipe and forks. In the child, runChild sets the cap,
 * resets the high-water mark, runs the work and writes one fixed-size Report. The parent trusts
 * that Report only when the read was complete and the child exited with status 0.
 */
#include "tests/support/BoundedChild.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXO_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEXO_UNDER_ASAN 1
#endif

namespace vexo::test {

namespace {

// Returns the number after "field:" in /proc/self/status (strtol skips the padding), or 0 when no
// line has that name; the colon check stops a field from matching a longer name that starts with
// it.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return 0;
}

struct Report {
    int value { 0 };
    long peakKiB { 0 };
};

[[noreturn]] void runChild(int output, size_t limitMiB, const std::function<int()>& work)
{
#if !defined(VEXO_UNDER_ASAN)
    // The cap counts from the current mapped size, so VmSize 200000 KiB with limitMiB 64 gives
    // 204800000 + 67108864 bytes.
    const rlim_t cap = rlim_t(statusKiB("VmSize")) * 1024 + rlim_t(limitMiB) * 1024 * 1024;
    const rlimit limit { cap, cap };
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)limitMiB;
#endif
    // VmHWM := VmRSS, so the mark tells what `work` took; where the kernel refuses, the mark
    // since fork (the parent's pages) makes the figure an upper bound.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    Report report;
    try {
        report.value = work();
    } catch (const std::bad_alloc&) {
        ::_exit(3);
    }
    report.peakKiB = statusKiB("VmHWM") - before;
    const bool written = ::write(output, &report, sizeof report) == ssize_t(sizeof report);
    ::_exit(written ? 0 : 4);
}

}

ChildOutcome runBounded(size_t limitMiB, const std::function<int()>& work)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    // The child leaves through _exit, which flushes nothing, so pending stdio output is flushed
    // once here rather than copied into the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        runChild(pipe[1], limitMiB, work);
    }
    ::close(pipe[1]);
    ChildOutcome outcome;
    Report report;
    const bool read = pid > 0 && ::read(pipe[0], &report, sizeof report) == ssize_t(sizeof report);
    ::close(pipe[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child killed by a signal, out of memory (3) or unable to write (4) leaves finished false
    // and the value and peak at zero.
    if (read && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.finished = true;
        outcome.value = report.value;
        outcome.peakMiB = report.peakKiB / 1024.0;
    }
    return outcome;
}

}
