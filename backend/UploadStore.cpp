#include "backend/UploadStore.h"

#include "backend/RandomName.h"

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <unordered_map>
#include <vector>

namespace vexo::backend {

namespace {

constexpr const char* uploadSuffix = ".jpg";
constexpr const char* keptAsideFolder = "kept-aside";
constexpr const char* spareFile = "spare-space";
constexpr size_t sweepBatch = 500;
// The spare space: a quarter of the reserve, at most 8 MiB, given up a quarter at a time, so
// that a disk that stays full still leaves some for the next time (a restart, say). A removal
// writes a few pages to the WAL (a sweep batch a few dozen), which starts over, in space it
// already has, after each checkpoint; and both free the space of the files they delete.
// Opening the index makes its -wal and -shm files.
constexpr uint64_t maxSpareBytes = 8 * 1024 * 1024;
constexpr uint64_t spareParts = 4;
// Threads that write the files of storeAsync(). Each spends most of its time waiting for
// the disk to sync one file; syncs that wait together are done together, so the bound is
// what lets many uploads share one.
constexpr size_t maxJobThreads = 64;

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

// Copies `length` bytes from `offset` of `source` to the end of `target`: in the kernel where
// it can (copy_file_range), else through a buffer.
bool copyRange(int target, int source, uint64_t offset, size_t length)
{
    bool inKernel = true;
    std::vector<char> buffer;
    while (length > 0) {
        if (inKernel) {
            loff_t from = static_cast<loff_t>(offset);
            const ssize_t copied = ::copy_file_range(source, &from, target, nullptr, length, 0);
            if (copied > 0) {
                offset += static_cast<uint64_t>(copied);
                length -= static_cast<size_t>(copied);
                continue;
            }
            if (copied == 0) {
                errno = EIO; // the range goes past the end of the file
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            inKernel = false;
            buffer.resize(64 * 1024);
        }
        const ssize_t got = ::pread(source, buffer.data(), std::min(buffer.size(), length), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        if (!writeAll(target, std::string_view(buffer.data(), static_cast<size_t>(got))))
            return false;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

UploadStore::StoreError errorFor(int error)
{
    return error == ENOSPC || error == EDQUOT ? UploadStore::StoreError::NoSpace : UploadStore::StoreError::Failed;
}

std::string mebibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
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

struct UploadStore::Source {
    std::string_view bytes {};
    bool fromFile { false }; // then `length` bytes from `offset` of `fd`
    int fd { -1 };
    uint64_t offset { 0 };
    size_t length { 0 };

    size_t size() const { return fromFile ? length : bytes.size(); }
    bool writeTo(int target) const { return fromFile ? copyRange(target, fd, offset, length) : writeAll(target, bytes); }
};

struct UploadStore::Job {
    std::string bytes {};
    int fd { -1 }; // ours (a duplicate), when the bytes are in a file
    uint64_t offset { 0 };
    size_t length { 0 };
    bool fromFile { false };
    StoreCompletion completion {};

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

UploadStore::UploadStore(std::string dataDir, double retentionSeconds, Clock clock, uint64_t minFreeBytes)
    : m_dataDir(std::move(dataDir))
    , m_retentionSeconds(retentionSeconds)
    , m_clock(std::move(clock))
    , m_minFreeBytes(minFreeBytes)
    , m_spareBytes(std::min(minFreeBytes / 4, maxSpareBytes))
{
}

UploadStore::~UploadStore()
{
    // The job threads finish what is queued, then the committer commits what they queued.
    {
        std::lock_guard lock(m_jobsMutex);
        m_stoppingJobs = true;
    }
    m_jobsChanged.notify_all();
    for (auto& thread : m_jobThreads)
        thread.join();
    m_index.reset();
    for (const int fd : { m_uploadsDir, m_incomingDir, m_lockFile }) {
        if (fd >= 0)
            ::close(fd);
    }
}

Result<std::unique_ptr<UploadStore>> UploadStore::open(const std::string& dataDir, double retentionSeconds, Clock clock, uint64_t minFreeBytes)
{
    using Opened = Result<std::unique_ptr<UploadStore>>;
    std::unique_ptr<UploadStore> store(new UploadStore(dataDir, retentionSeconds, std::move(clock), minFreeBytes));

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

    // Uploads without any index: not the index of these uploads, or none at all.
    const std::string indexPath = dataDir + "/index.sqlite3";
    const bool indexExisted = std::filesystem::exists(indexPath, error);
    UploadStore* self = store.get();
    UploadIndex::Hooks hooks;
    hooks.syncGroup = [self] { return self->syncUploadsFolder(); };
    hooks.makeRoom = [self] { return self->releaseSpare(); };
    auto index = UploadIndex::open(indexPath, std::move(hooks));
    if (!index)
        return Opened::failure(index.error());
    store->m_index = std::move(index.value());
    if (store->m_index->loadedRows() == 0) {
        if (const size_t files = countUploadFiles(store->m_uploadsDir)) {
            return Opened::failure(dataDir + "/uploads holds " + std::to_string(files) + " uploads, but the index " + indexPath
                + (indexExisted ? " lists none" : " is missing") + ". Nothing was deleted; the service does not start, as this "
                + "is not the index of these uploads. Put the right index back from a copy (with its -wal file), or move the "
                + "uploads folder away to start empty.");
        }
    }
    if (auto problem = store->checkWritable())
        return Opened::failure(*problem);
    store->m_belowReserve = store->freeBytes() < store->m_minFreeBytes;
    if (store->m_spareBytes == 0)
        ::unlink((dataDir + "/" + spareFile).c_str()); // from a run with a reserve
    else if (!store->m_belowReserve)
        store->ensureSpare();
    return Opened::success(std::move(store));
}

std::optional<std::string> UploadStore::checkWritable() const
{
    // A read-only mount or a folder of another owner would otherwise show only as failing
    // uploads once the service says it is listening. A full disk is no reason to stop:
    // removal and expiry still work, and uploads are taken again when space returns.
    const std::string probe = ".write-probe";
    ::unlinkat(m_uploadsDir, probe.c_str(), 0);
    const int fd = ::openat(m_uploadsDir, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENOSPC || errno == EDQUOT)
            return std::nullopt;
        return "cannot write in " + m_dataDir + "/uploads: " + std::strerror(errno);
    }
    const bool written = writeAll(fd, std::string(4096, '\0')) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    ::unlinkat(m_uploadsDir, probe.c_str(), 0);
    if (!written && writeError != ENOSPC && writeError != EDQUOT)
        return "cannot write in " + m_dataDir + "/uploads: " + std::strerror(writeError);
    return std::nullopt;
}

double UploadStore::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

uint64_t UploadStore::freeBytes() const
{
    struct statvfs space {};
    if (::fstatvfs(m_uploadsDir, &space) != 0)
        return UINT64_MAX; // unknown: refuse nothing for it
    return static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

bool UploadStore::hasRoomFor(size_t bytes)
{
    const uint64_t free = freeBytes();
    const bool below = free < m_minFreeBytes;
    if (m_belowReserve.exchange(below) != below) {
        if (below)
            std::fprintf(stderr, "vexo-backend: the disk of %s has %s free, less than min_free_bytes (%s): uploads are refused (507) until "
                "space is freed; removal and expiry go on\n", m_dataDir.c_str(), mebibytes(free).c_str(), mebibytes(m_minFreeBytes).c_str());
        else
            std::fprintf(stderr, "vexo-backend: the disk of %s has %s free again: uploads are taken again\n", m_dataDir.c_str(), mebibytes(free).c_str());
    }
    if (!below && !m_spareHeld.load(std::memory_order_relaxed))
        ensureSpare();
    return !below && free - m_minFreeBytes >= bytes;
}

void UploadStore::ensureSpare()
{
    if (m_spareBytes == 0)
        return;
    std::unique_lock lock(m_spareMutex, std::try_to_lock);
    if (!lock || m_spareHeld)
        return;
    const std::string path = m_dataDir + "/" + spareFile;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat status {};
    const uint64_t held = ::fstat(fd, &status) == 0 ? std::min(static_cast<uint64_t>(status.st_blocks) * 512, static_cast<uint64_t>(status.st_size)) : 0;
    if (static_cast<uint64_t>(status.st_size) > m_spareBytes) // from a run with a larger reserve
        ::ftruncate(fd, static_cast<off_t>(m_spareBytes));
    // Only from space beyond the reserve, so that making it never refuses an upload.
    if (held >= m_spareBytes || freeBytes() >= m_minFreeBytes + (m_spareBytes - held)) {
        if (::posix_fallocate(fd, 0, static_cast<off_t>(m_spareBytes)) == 0)
            m_spareHeld = true;
        else
            ::ftruncate(fd, static_cast<off_t>(held)); // what may have been taken in part
    }
    ::close(fd);
}

bool UploadStore::releaseSpare()
{
    std::lock_guard lock(m_spareMutex);
    m_spareHeld = false;
    const int fd = ::open((m_dataDir + "/" + spareFile).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    const uint64_t held = ::fstat(fd, &status) == 0 ? std::min(static_cast<uint64_t>(status.st_blocks) * 512, static_cast<uint64_t>(status.st_size)) : 0;
    const uint64_t part = std::max<uint64_t>(m_spareBytes / spareParts, 4096);
    const uint64_t left = held > part ? held - part : 0;
    const bool released = held > 0 && ::ftruncate(fd, static_cast<off_t>(left)) == 0;
    ::close(fd);
    if (released)
        std::fprintf(stderr, "vexo-backend: the disk of %s is full: gave up %s of %s/%s (%s left) so that the index can still be written; "
            "it is made whole again when space returns\n", m_dataDir.c_str(), mebibytes(held - left).c_str(), m_dataDir.c_str(), spareFile,
            mebibytes(left).c_str());
    return released;
}

UploadStore::StoreResult UploadStore::store(std::string_view bytes)
{
    std::promise<StoreResult> result;
    auto done = result.get_future();
    storeFrom(Source { bytes }, [&result](StoreResult outcome) { result.set_value(std::move(outcome)); });
    return done.get();
}

UploadStore::StoreResult UploadStore::store(const FileRange& range)
{
    std::promise<StoreResult> result;
    auto done = result.get_future();
    storeFrom(Source { {}, true, range.fd, range.offset, range.length }, [&result](StoreResult outcome) { result.set_value(std::move(outcome)); });
    return done.get();
}

void UploadStore::storeAsync(std::string bytes, StoreCompletion completion)
{
    auto job = std::make_unique<Job>();
    job->bytes = std::move(bytes);
    job->completion = std::move(completion);
    std::lock_guard lock(m_jobsMutex);
    m_jobs.push_back(std::move(job));
    if (m_jobs.size() > m_idleJobThreads && m_jobThreads.size() < maxJobThreads)
        m_jobThreads.emplace_back(&UploadStore::runJobs, this);
    m_jobsChanged.notify_one();
}

void UploadStore::storeAsync(const FileRange& range, StoreCompletion completion)
{
    auto job = std::make_unique<Job>();
    job->fromFile = true;
    job->fd = range.fd >= 0 ? ::fcntl(range.fd, F_DUPFD_CLOEXEC, 0) : -1;
    job->offset = range.offset;
    job->length = range.length;
    job->completion = std::move(completion);
    std::lock_guard lock(m_jobsMutex);
    m_jobs.push_back(std::move(job));
    if (m_jobs.size() > m_idleJobThreads && m_jobThreads.size() < maxJobThreads)
        m_jobThreads.emplace_back(&UploadStore::runJobs, this);
    m_jobsChanged.notify_one();
}

void UploadStore::runJobs()
{
    pthread_setname_np(pthread_self(), "vexo-store");
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_jobsMutex);
            ++m_idleJobThreads;
            m_jobsChanged.wait(lock, [this] { return !m_jobs.empty() || m_stoppingJobs; });
            --m_idleJobThreads;
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job->fromFile && job->fd < 0) {
            job->completion(StoreResult { std::nullopt, StoreError::Failed });
            continue;
        }
        const Source source = job->fromFile ? Source { {}, true, job->fd, job->offset, job->length } : Source { job->bytes };
        // Returns once the file is written and its row queued: the job (the bytes, the file)
        // is not needed for the commit.
        storeFrom(source, std::move(job->completion));
    }
}

// What an upload waits for before it is acknowledged: its file's sync, and the group commit
// of its row (with the sync of uploads/). The two run at the same time; the last to end
// answers.
struct UploadStore::Acknowledgement {
    Stored stored;
    std::string fileName;
    StoreCompletion completion;
    std::mutex mutex {};
    int waitingFor { 2 };
    int fileError { 0 };
    UploadIndex::Outcome outcome { UploadIndex::Outcome::Failed };
};

void UploadStore::storeFrom(const Source& source, StoreCompletion completion)
{
    if (!hasRoomFor(source.size()))
        return completion(StoreResult { std::nullopt, StoreError::NoSpace });
    auto acknowledgement = std::make_shared<Acknowledgement>();
    acknowledgement->stored = { RandomName::generate(), RandomName::generate() };
    acknowledgement->fileName = uploadFileName(acknowledgement->stored.publicId);
    acknowledgement->completion = std::move(completion);
    const auto written = writeFile(acknowledgement->fileName, source);
    if (!written)
        return acknowledgement->completion(StoreResult { std::nullopt, written.error() });
    const int fd = written.value();

    UploadIndex::NewRow row { acknowledgement->stored.publicId, acknowledgement->stored.removalName, now(), source.size() };
    m_index->insert(std::move(row), [this, acknowledgement](UploadIndex::Outcome outcome) {
        acknowledgement->outcome = outcome;
        finish(*acknowledgement);
    });
    const bool synced = ::fdatasync(fd) == 0;
    acknowledgement->fileError = synced ? 0 : errno;
    ::close(fd);
    if (!synced)
        std::fprintf(stderr, "vexo-backend: cannot sync an upload file: %s\n", std::strerror(acknowledgement->fileError));
    finish(*acknowledgement);
}

void UploadStore::finish(Acknowledgement& acknowledgement)
{
    {
        std::lock_guard lock(acknowledgement.mutex);
        if (--acknowledgement.waitingFor > 0)
            return;
    }
    const bool committed = acknowledgement.outcome == UploadIndex::Outcome::Committed;
    if (committed && !acknowledgement.fileError)
        return acknowledgement.completion(StoreResult { std::move(acknowledgement.stored), StoreError::Failed });
    // Never acknowledged: nothing of it stays.
    if (committed)
        m_index->removeByRemovalName(acknowledgement.stored.removalName);
    ::unlinkat(m_uploadsDir, acknowledgement.fileName.c_str(), 0);
    const bool noSpace = acknowledgement.outcome == UploadIndex::Outcome::NoSpace || errorFor(acknowledgement.fileError) == StoreError::NoSpace;
    acknowledgement.completion(StoreResult { std::nullopt, noSpace ? StoreError::NoSpace : StoreError::Failed });
}

Result<int, UploadStore::StoreError> UploadStore::writeFile(const std::string& finalName, const Source& source)
{
    using Written = Result<int, StoreError>;
    // Preferably an unnamed file in uploads/ that gets its name only once complete: nothing
    // half-written ever has a name, and no rename between folders (which the kernel
    // serialises across the whole file system) is needed. The file is synced by the caller,
    // and uploads/ once per group commit (syncUploadsFolder), both before the upload is
    // acknowledged; what a crash leaves before that was never acknowledged, and its random
    // name was never handed out.
    if (m_useUnnamedFiles.load(std::memory_order_relaxed)) {
        const int fd = ::openat(m_uploadsDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            const bool written = source.writeTo(fd);
            int error = errno;
            const bool linked = written && ::linkat(AT_FDCWD, procPath.c_str(), m_uploadsDir, finalName.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (linked)
                return Written::success(fd);
            if (written)
                error = errno;
            ::close(fd);
            if (!written || error != ENOENT) {
                std::fprintf(stderr, "vexo-backend: cannot write an upload file: %s\n", std::strerror(error));
                return Written::failure(errorFor(error));
            }
            // No /proc: the named file from now on.
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            std::fprintf(stderr, "vexo-backend: cannot create an upload file: %s\n", std::strerror(errno));
            return Written::failure(errorFor(errno));
        }
        m_useUnnamedFiles = false;
    }

    const std::string incomingName = finalName + ".part";
    const int fd = ::openat(m_incomingDir, incomingName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "vexo-backend: cannot create an upload file: %s\n", std::strerror(errno));
        return Written::failure(errorFor(errno));
    }
    if (!source.writeTo(fd) || ::renameat(m_incomingDir, incomingName.c_str(), m_uploadsDir, finalName.c_str()) != 0) {
        const int error = errno;
        std::fprintf(stderr, "vexo-backend: cannot write an upload file: %s\n", std::strerror(error));
        ::close(fd);
        ::unlinkat(m_incomingDir, incomingName.c_str(), 0);
        return Written::failure(errorFor(error));
    }
    return Written::success(fd);
}

bool UploadStore::syncUploadsFolder()
{
    if (::fsync(m_uploadsDir) == 0)
        return true;
    std::fprintf(stderr, "vexo-backend: cannot sync %s/uploads: %s\n", m_dataDir.c_str(), std::strerror(errno));
    return false;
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

UploadStore::SweepResult UploadStore::sweepExpired()
{
    SweepResult result;
    const double cutoff = now() - m_retentionSeconds;
    for (;;) {
        const auto publicIds = m_index->removeCreatedBefore(cutoff, sweepBatch);
        for (const auto& publicId : publicIds)
            unlinkUpload(publicId);
        result.expired += publicIds.size();
        if (publicIds.size() < sweepBatch)
            break;
    }
    result.keptAsideDeleted = deleteKeptAsideOlderThan(cutoff);
    // Space may have come back since the last upload looked.
    hasRoomFor(0);
    return result;
}

size_t UploadStore::deleteKeptAsideOlderThan(double cutoff)
{
    const int folder = openDirectory(m_dataDir + "/" + keptAsideFolder);
    if (folder < 0)
        return 0;
    size_t deleted = 0;
    for (const auto& name : directoryEntries(folder)) {
        // The time it was kept aside: moving a file sets its change time.
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode))
            continue;
        const double keptAt = static_cast<double>(status.st_ctim.tv_sec) + static_cast<double>(status.st_ctim.tv_nsec) / 1e9;
        if (keptAt <= cutoff && ::unlinkat(folder, name.c_str(), 0) == 0)
            ++deleted;
    }
    ::close(folder);
    return deleted;
}

UploadStore::Reconciliation UploadStore::reconcile()
{
    // The rows first: on an index that cannot be read whole, nothing at all is touched.
    Reconciliation result;
    const auto allRows = m_index->allRows();
    if (!allRows) {
        result.complete = false;
        return result;
    }

    // incoming/ holds only files that were never acknowledged.
    for (const auto& name : directoryEntries(m_incomingDir)) {
        if (::unlinkat(m_incomingDir, name.c_str(), 0) == 0)
            ++result.incomingRemoved;
        else if (errno == EISDIR)
            std::filesystem::remove_all(m_dataDir + "/incoming/" + name);
    }

    // Every row whose file is found is crossed off; what is left has no file. A file that no
    // row lists may still be an acknowledged upload that the index lost (a lost WAL, an older
    // copy put back): it is moved aside, never deleted on the index's word.
    const auto& rows = *allRows;
    std::unordered_map<std::string, std::vector<const UploadIndex::Row*>> unseen;
    for (const auto& row : rows)
        unseen[row.publicId].push_back(&row);
    int keptAside = -1;
    const std::string keptAsidePath = m_dataDir + "/" + keptAsideFolder;
    for (const auto& name : directoryEntries(m_uploadsDir)) {
        struct stat status {};
        if (::fstatat(m_uploadsDir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool wellFormed = isUploadFileName(name);
        const auto found = wellFormed && S_ISREG(status.st_mode) ? unseen.find(name.substr(0, RandomName::length)) : unseen.end();
        if (found != unseen.end() && found->second.size() == 1) {
            unseen.erase(found);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            std::fprintf(stderr, "vexo-backend: leaving folder %s/uploads/%s alone\n", m_dataDir.c_str(), name.c_str());
            continue;
        }
        // A file no row lists, or one that two rows claim (which no upload ever does).
        if (keptAside < 0) {
            if (::mkdir(keptAsidePath.c_str(), 0700) != 0 && (errno == ENOSPC || errno == EDQUOT) && releaseSpare())
                ::mkdir(keptAsidePath.c_str(), 0700);
            keptAside = openDirectory(keptAsidePath);
        }
        if (keptAside >= 0 && ::renameat2(m_uploadsDir, name.c_str(), keptAside, name.c_str(), RENAME_NOREPLACE) == 0) {
            ++result.filesKeptAside;
        } else {
            ++result.filesLeftInPlace;
            std::fprintf(stderr, "vexo-backend: cannot move %s/uploads/%s to %s (%s); it stays where it is, not served\n", m_dataDir.c_str(),
                name.c_str(), keptAsidePath.c_str(), std::strerror(errno));
        }
    }
    if (keptAside >= 0) {
        ::fsync(keptAside);
        ::fsync(m_uploadsDir);
        ::close(keptAside);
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
