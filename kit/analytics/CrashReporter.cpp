/*
 * Writes a report file when the process dies from one of five fatal signals. configure prepares
 * the path prefix and heading in fixed buffers and installs the handler; the handler copies those
 * buffers, names the file by time and process id, writes heading, signal number and backtrace,
 * then restores the default action and re-raises so the process ends as it otherwise would.
 */
#include "kit/analytics/CrashReporter.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

namespace kit {

namespace {

std::atomic<bool> configured { false };
// Prepared at configuration time: a signal handler may not allocate.
char reportPathPrefix[4096] {};
char reportHeading[256] {};

// Loops because write may take fewer bytes than asked; an error or a zero-byte write ends the text
// early without notice.
void writeText(int fd, const char* text)
{
    const size_t length = std::strlen(text);
    size_t written = 0;
    while (written < length) {
        const auto result = ::write(fd, text + written, length - written);
        if (result <= 0)
            return;
        written += static_cast<size_t>(result);
    }
}

void writeNumber(int fd, long value)
{
    char digits[32];
    int count = 0;
    // Digits come out least significant first and are then reversed; e.g. -42 gives digits
    // '2','4','-' and the text "-42".
    unsigned long magnitude = value < 0 ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && count < 31);
    if (value < 0)
        digits[count++] = '-';
    char text[33];
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    writeText(fd, text);
}

void handleCrash(int signalNumber)
{
    char path[4200];
    std::strcpy(path, reportPathPrefix);
    // Append the time and the process id with async-signal-safe steps only.
    char suffix[64];
    int length = 0;
    // Each part becomes '-' followed by its decimal digits, so time 1700 and process 42 end the
    // path in "crash-1700-42.txt".
    long parts[] = { static_cast<long>(std::time(nullptr)), static_cast<long>(::getpid()) };
    for (long part : parts) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + part % 10);
            part /= 10;
        } while (part && count < 23);
        suffix[length++] = '-';
        while (count)
            suffix[length++] = digits[--count];
    }
    std::strcpy(suffix + length, ".txt");
    std::strcat(path, suffix);
    // O_EXCL never overwrites an existing report; if the name is taken or open fails, nothing is
    // written but the signal is still re-raised.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, reportHeading);
        writeNumber(fd, signalNumber);
        writeText(fd, "\nbacktrace:\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}

std::string CrashReporter::reportsFolder()
{
    return appendingPathComponent(AppPaths::homeDirectory(), "CrashReports");
}

void CrashReporter::configure()
{
    // The report folder follows the app's data folder as it is now; the handler is installed once.
    const auto folder = reportsFolder();
    FileManager::defaultManager().createDirectory(folder, true, 0700);
    const auto prefix = folder + "/crash";
    std::strncpy(reportPathPrefix, prefix.c_str(), sizeof reportPathPrefix - 1);
    const auto heading = Bundle::main().bundleName() + " crash report\nsignal: ";
    std::strncpy(reportHeading, heading.c_str(), sizeof reportHeading - 1);
    if (configured.exchange(true))
        return;
    // Load the unwinder now; the first backtrace() call may allocate.
    void* frames[1];
    ::backtrace(frames, 1);
    for (int signalNumber : { SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE }) {
        struct sigaction action {};
        action.sa_handler = handleCrash;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND puts back the default action as the handler starts, so a second fault
        // inside the handler ends the process instead of re-entering it.
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

bool CrashReporter::isConfigured()
{
    return configured.load();
}

}
