/*
 * With the test linked using --wrap=renameat2, calls to renameat2 reach __wrap_renameat2. It fails
 * NOREPLACE renames while a guard has stored a nonzero error, and passes the rest to the real call
 * through __real_renameat2.
 */
#include "tests/support/faults/RenameFaults.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>

namespace {

std::atomic<int> injectedError { 0 };
std::atomic<int> refusedCount { 0 };

}

extern "C" int __real_renameat2(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath, unsigned int flags);

extern "C" int __wrap_renameat2(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath, unsigned int flags)
{
    if (const int error = injectedError.load(); error && (flags & RENAME_NOREPLACE)) {
        ++refusedCount;
        errno = error;
        return -1;
    }
    return __real_renameat2(oldDirectory, oldPath, newDirectory, newPath, flags);
}

namespace vexo::test {

NoReplaceRenameUnsupported::NoReplaceRenameUnsupported(int error)
{
    // The count is reset before the fault is armed, so refused() counts only this guard's faults.
    refusedCount = 0;
    injectedError = error;
}

NoReplaceRenameUnsupported::~NoReplaceRenameUnsupported()
{
    injectedError = 0;
}

int NoReplaceRenameUnsupported::refused() const
{
    return refusedCount.load();
}

}
