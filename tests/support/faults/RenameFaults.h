#pragma once

#include <cerrno>

namespace vexo::test {

// While one of these lives, every rename that asks not to replace (renameat2 with
// RENAME_NOREPLACE) fails with `error`, as on a file system that does not support the flag
// (EINVAL: NFS, 9p, CephFS, FUSE mounts) or a kernel without the call (ENOSYS). Other renames
// go through. Works in test programs set up with vexo_inject_rename_faults() (CMake), which
// link them with --wrap=renameat2.
class NoReplaceRenameUnsupported {
public:
    explicit NoReplaceRenameUnsupported(int error = EINVAL);
    ~NoReplaceRenameUnsupported();
    NoReplaceRenameUnsupported(const NoReplaceRenameUnsupported&) = delete;
    NoReplaceRenameUnsupported& operator=(const NoReplaceRenameUnsupported&) = delete;

    // How many renames were refused so far: shows that the code under test met the fault.
    int refused() const;
};

}
