#include "backend/UploadStore.h"

#include "backend/RandomName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace vexo::backend {

namespace {

constexpr const char* uploadSuffix = ".jpg";
constexpr size_t sweepBatch = 500;
// Below this much free space the service does not start: not even a small upload would fit.
constexpr unsigned long long minimumFreeBytes = 1024 * 1024;

std::string uploadFileName(std::string_view publicId)
{
    return std::string(publicId) + uploadSuffix;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Starts writing the file to disk now, without waiting for it. Left to the kernel, dirty
// uploads pile up by the gigabyte under load and are then flushed in bursts during which
// every writer is throttled: p99 upload latency went from 40-65 ms to 7-44 ms with this.
void startWriteback(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::vector<std::string> directoryEntries(int directory)
{
    std::vector<std::string> names;
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

bool isUploadFileName(std::string_view name)
{
    return name.size() == RandomName::length + std::strlen(uploadSuffix) && name.ends_with(uploadSuffix)
        && RandomName::isValid(name.substr(0, RandomName::length));
}

size_t countUploadFiles(int directory)
{
    size_t count = 0;
    for (const auto& name : directoryEntries(directory))
        count += isUploadFileName(name) ? 1 : 0;
    return count;
}

int openDirectory(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

}

UploadStore::UploadStore(std::string dataDir, double retentionSeconds, Clock clock)
    : m_dataDir(std::move(dataDir))
    , m_retentionSeconds(retentionSeconds)
    , m_clock(std::move(clock))
{
}

UploadStore::~UploadStore()
{
    m_index.reset();
    for (const int fd : { m_uploadsDir, m_incomingDir, m_lockFile }) {
        if (fd >= 0)
            ::close(fd);
    }
}

Result<std::unique_ptr<UploadStore>> UploadStore::open(const std::string& dataDir, double retentionSeconds, Clock clock)
{
    using Opened = Result<std::unique_ptr<UploadStore>>;
    std::unique_ptr<UploadStore> store(new UploadStore(dataDir, retentionSeconds, std::move(clock)));

    std::error_code error;
    std::filesystem::create_directories(dataDir + "/uploads", error);
    if (!error)
        std::filesystem::create_directories(dataDir + "/incoming", error);
    if (error)
        return Opened::failure("cannot create data folder " + dataDir + ": " + error.message());

    store->m_lockFile = ::open((dataDir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (store->m_lockFile < 0)
        return Opened::failure("cannot open " + dataDir + "/lock: " + std::strerror(errno));
    if (::flock(store->m_lockFile, LOCK_EX | LOCK_NB) != 0)
        return Opened::failure("data folder " + dataDir + " is in use by another vexo-backend");

    store->m_uploadsDir = openDirectory(dataDir + "/uploads");
    store->m_incomingDir = openDirectory(dataDir + "/incoming");
    if (store->m_uploadsDir < 0 || store->m_incomingDir < 0)
        return Opened::failure("cannot open the folders in " + dataDir + " (they must be real folders)");

    // Uploads without any index: start-up would take them all for strays and delete them.
    const std::string indexPath = dataDir + "/index.sqlite3";
    const bool indexExisted = std::filesystem::exists(indexPath, error);
    auto index = UploadIndex::open(indexPath);
    if (!index)
        return Opened::failure(index.error());
    store->m_index = std::move(index.value());
    if (store->m_index->loadedRows() == 0) {
        if (const size_t files = countUploadFiles(store->m_uploadsDir)) {
            return Opened::failure(dataDir + "/uploads holds " + std::to_string(files) + " uploads, but the index " + indexPath
                + (indexExisted ? " lists none" : " is missing") + ". Nothing was deleted; the service does not start, as it would "
                + "delete them all. Put the right index back from a copy, or move the uploads folder away to start empty.");
        }
    }
    if (auto problem = store->checkWritable())
        return Opened::failure(*problem);
    return Opened::success(std::move(store));
}

std::optional<std::string> UploadStore::checkWritable() const
{
    // A read-only mount, a folder of another owner or a full disk would otherwise show only
    // as failing uploads once the service says it is listening.
    struct statvfs space {};
    if (::fstatvfs(m_uploadsDir, &space) == 0 && static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < minimumFreeBytes)
        return "the disk of " + m_dataDir + " is full (" + std::to_string(static_cast<unsigned long long>(space.f_bavail) * space.f_frsize / 1024)
            + " KiB free): free some space first";
    const std::string probe = ".write-probe";
    ::unlinkat(m_uploadsDir, probe.c_str(), 0);
    const int fd = ::openat(m_uploadsDir, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot write in " + m_dataDir + "/uploads: " + std::strerror(errno);
    const bool written = writeAll(fd, std::string(4096, '\0')) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    ::unlinkat(m_uploadsDir, probe.c_str(), 0);
    if (!written) {
        if (writeError == ENOSPC || writeError == EDQUOT)
            return "the disk of " + m_dataDir + " is full: free some space first";
        return "cannot write in " + m_dataDir + "/uploads: " + std::strerror(writeError);
    }
    return std::nullopt;
}

double UploadStore::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<UploadStore::Stored> UploadStore::store(std::string_view bytes)
{
    Stored stored { RandomName::generate(), RandomName::generate() };
    const std::string finalName = uploadFileName(stored.publicId);
    if (!writeFile(finalName, bytes))
        return std::nullopt;
    if (!m_index->insert(stored.publicId, stored.removalName, now(), bytes.size())) {
        ::unlinkat(m_uploadsDir, finalName.c_str(), 0);
        return std::nullopt;
    }
    return stored;
}

bool UploadStore::writeFile(const std::string& finalName, std::string_view bytes)
{
    // Preferably an unnamed file in uploads/ that gets its name only once complete: nothing
    // half-written ever has a name, and no rename between folders (which the kernel
    // serialises across the whole file system) is needed.
    if (m_useUnnamedFiles.load(std::memory_order_relaxed)) {
        const int fd = ::openat(m_uploadsDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            bool written = writeAll(fd, bytes);
            if (written)
                startWriteback(fd);
            written = written && ::linkat(AT_FDCWD, procPath.c_str(), m_uploadsDir, finalName.c_str(), AT_SYMLINK_FOLLOW) == 0;
            const int linkError = errno;
            ::close(fd);
            if (written)
                return true;
            if (linkError != ENOENT) {
                std::fprintf(stderr, "vexo-backend: cannot write an upload file: %s\n", std::strerror(linkError));
                return false;
            }
            // No /proc: fall through to the named file for good.
        }
        m_useUnnamedFiles = false;
    }

    const std::string incomingName = finalName + ".part";
    const int fd = ::openat(m_incomingDir, incomingName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "vexo-backend: cannot create an upload file: %s\n", std::strerror(errno));
        return false;
    }
    const bool written = writeAll(fd, bytes);
    if (written)
        startWriteback(fd);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(m_incomingDir, incomingName.c_str(), m_uploadsDir, finalName.c_str()) != 0) {
        std::fprintf(stderr, "vexo-backend: cannot write an upload file: %s\n", std::strerror(errno));
        ::unlinkat(m_incomingDir, incomingName.c_str(), 0);
        return false;
    }
    return true;
}

std::optional<OpenFile> UploadStore::open(std::string_view publicId)
{
    if (!RandomName::isValid(publicId))
        return std::nullopt;
    const auto createdAt = m_index->createdAt(publicId);
    if (!createdAt || *createdAt + m_retentionSeconds <= now())
        return std::nullopt;

    // O_NOFOLLOW and the regular-file check: nothing but our own files is ever served.
    const int fd = ::openat(m_uploadsDir, uploadFileName(publicId).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    OpenFile file(fd, 0);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return OpenFile(std::move(file).release(), static_cast<size_t>(status.st_size));
}

std::optional<std::string> UploadStore::read(std::string_view publicId)
{
    const auto file = open(publicId);
    if (!file)
        return std::nullopt;
    std::string bytes(file->size(), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::pread(file->fd(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<size_t>(got);
    }
    return bytes;
}

bool UploadStore::remove(std::string_view removalName)
{
    if (!RandomName::isValid(removalName))
        return false;
    const auto publicId = m_index->removeByRemovalName(removalName);
    if (!publicId)
        return false;
    unlinkUpload(*publicId);
    return true;
}

size_t UploadStore::sweepExpired()
{
    const double cutoff = now() - m_retentionSeconds;
    size_t removed = 0;
    for (;;) {
        const auto publicIds = m_index->removeCreatedBefore(cutoff, sweepBatch);
        for (const auto& publicId : publicIds)
            unlinkUpload(publicId);
        removed += publicIds.size();
        if (publicIds.size() < sweepBatch)
            return removed;
    }
}

UploadStore::Reconciliation UploadStore::reconcile()
{
    Reconciliation result;
    for (const auto& name : directoryEntries(m_incomingDir)) {
        if (::unlinkat(m_incomingDir, name.c_str(), 0) != 0 && errno == EISDIR)
            std::filesystem::remove_all(m_dataDir + "/incoming/" + name);
    }

    // Every row whose file is found is crossed off; what is left has no file. Files are
    // deleted only against a list known to be whole.
    const auto allRows = m_index->allRows();
    if (!allRows) {
        result.complete = false;
        return result;
    }
    const auto& rows = *allRows;
    std::unordered_map<std::string, std::vector<const UploadIndex::Row*>> unseen;
    for (const auto& row : rows)
        unseen[row.publicId].push_back(&row);
    for (const auto& name : directoryEntries(m_uploadsDir)) {
        const bool wellFormed = isUploadFileName(name);
        struct stat status {};
        const bool regular = ::fstatat(m_uploadsDir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
        const auto found = wellFormed && regular ? unseen.find(name.substr(0, RandomName::length)) : unseen.end();
        if (found != unseen.end() && found->second.size() == 1) {
            unseen.erase(found);
            continue;
        }
        // A stray file, or one that two rows claim (which no upload ever does): both go.
        if (::unlinkat(m_uploadsDir, name.c_str(), 0) == 0)
            ++result.filesRemoved;
        else if (errno == EISDIR)
            std::fprintf(stderr, "vexo-backend: leaving folder %s/uploads/%s alone\n", m_dataDir.c_str(), name.c_str());
    }
    for (const auto& [publicId, orphans] : unseen) {
        for (const auto* row : orphans) {
            if (m_index->removeRow(*row))
                ++result.recordsRemoved;
        }
    }
    return result;
}

bool UploadStore::unlinkUpload(std::string_view publicId)
{
    return ::unlinkat(m_uploadsDir, uploadFileName(publicId).c_str(), 0) == 0;
}

}
