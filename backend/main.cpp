// vexo-backend: stores the pictures the app uploads and hands them out at public addresses.

#include "backend/CommandLine.h"
#include "backend/RequestLog.h"
#include "backend/Service.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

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

    // Every thread inherits this mask, so the signals reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    auto service = Service::start(config.value());
    if (!service) {
        std::fprintf(stderr, "vexo-backend: %s\n", service.error().c_str());
        return 1;
    }
    RequestLog::writeLine("listening on " + service.value()->listenURL());

    int received = 0;
    while (sigwait(&signals, &received) != 0) { }
    std::fprintf(stderr, "vexo-backend: stopping (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    service.value()->stop();
    return 0;
}
