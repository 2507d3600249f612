// vexo-backend: stores the pictures the app uploads and hands them out at public addresses.

#include "backend/CommandLine.h"
#include "backend/RequestLog.h"
#include "backend/Service.h"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace vexo::backend;

    // Keep freed memory for the next request instead of handing it back to the system at once:
    // with glibc's defaults, uploads of ~100 KB paid for a trim or an mmap/munmap each time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (CommandLine::wantsHelp(arguments)) {
        std::fputs(CommandLine::usage(), stdout);
        return 0;
    }
    if (CommandLine::wantsVersion(arguments)) {
        std::puts("vexo-backend " VEXO_VERSION);
        return 0;
    }
    auto config = CommandLine::parse(arguments);
    if (!config) {
        std::fprintf(stderr, "vexo-backend: %s (see vexo-backend --help)\n", config.error().c_str());
        return 2;
    }

    // Every thread inherits this mask, so the signals reach only the signalfd below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    // Written when the listening socket is lost for good.
    const int failureFd = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || failureFd < 0) {
        std::perror("vexo-backend: signalfd");
        return 1;
    }

    // Every connection is a descriptor: take all the system allows this process.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    auto service = Service::start(config.value(), nullptr, [failureFd](const std::string&) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(failureFd, &one, sizeof one);
    });
    if (!service) {
        std::fprintf(stderr, "vexo-backend: %s\n", service.error().c_str());
        return 1;
    }
    RequestLog::writeLine("listening on " + service.value()->listenURL());

    pollfd waits[2] = { { signalFd, POLLIN, 0 }, { failureFd, POLLIN, 0 } };
    while (::poll(waits, 2, -1) <= 0) { }
    if (waits[1].revents) {
        // The reason is on standard error already. A supervisor restarts a process that ends
        // with a failure.
        service.value()->stop();
        return 1;
    }
    signalfd_siginfo received {};
    [[maybe_unused]] const ssize_t got = ::read(signalFd, &received, sizeof received);
    std::fprintf(stderr, "vexo-backend: stopping (%s)\n", received.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
    service.value()->stop();
    return 0;
}
