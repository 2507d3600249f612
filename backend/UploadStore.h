#pragma once

#include "backend/OpenFile.h"
#include "backend/Result.h"
#include "backend/UploadIndex.h"

#include "kit/foundation/CompletionHandler.h"
#include "kit/foundation/Function.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexo::backend {

// Uploaded pictures in the data folder, indexed in SQLite:
//   DATA/index.sqlite3        the index (see UploadIndex)
//   DATA/uploads/ID.jpg       one file per upload, ID its public id
//   DATA/incoming/            files being written, where unnamed files (O_TMPFILE) cannot be
//                             used; renamed into uploads/ when complete. Start-up empties
//                             it: nothing in it was ever acknowledged
//   DATA/kept-aside/          files found in uploads/ at start-up that the index does not list
//                             (never served; deleted once kept aside for the retention time)
//   DATA/spare-space          space held back so that removals, expiry and start-up can write
//                             the index on a full disk (given up then, made again later)
//   DATA/lock                 held (flock) while a service uses the folder
// An upload is acknowledged only once it is durable: its file is written, linked into
// uploads/ and synced, the folder synced, and its row committed and synced (the last two once
// per group of uploads, see UploadIndex); the file's sync runs beside its group's. The removal
// name is stored only in the index, so a public id gives no way to remove an upload.
// Uploads are refused while the disk has less than `minFreeBytes` free.
class UploadStore {
public:
    using Clock = std::function<double()>; // Unix time in seconds

    struct Stored {
        std::string publicId;
        std::string removalName;
    };
    enum class StoreError {
        NoSpace, // free space is below the reserve, or the disk filled up: answer 507
        Failed, // an I/O error: answer 500
    };
    // An upload's names once it is durable, or why it was not stored (then nothing of it is
    // left behind).
    struct StoreResult {
        std::optional<Stored> stored;
        StoreError error { StoreError::Failed };

        explicit operator bool() const { return stored.has_value(); }
        const Stored* operator->() const { return &*stored; }
        const Stored& operator*() const { return *stored; }
    };
    // Picture bytes that are already in a file: `length` bytes from `offset` of the open file
    // `fd` (for example a request body streamed to disk). They are copied (copy_file_range,
    // else read and write); fd's own offset is left alone and fd is never closed by the store.
    struct FileRange {
        int fd { -1 };
        uint64_t offset { 0 };
        size_t length { 0 };
    };
    using StoreCompletion = kit::CompletionHandler<void(StoreResult)>;

    struct Reconciliation {
        size_t incomingRemoved { 0 };
        // Files in uploads/ that no row lists, moved to kept-aside/ ...
        size_t filesKeptAside { 0 };
        // ... and those that could not be moved (they stay in uploads/, never served).
        size_t filesLeftInPlace { 0 };
        size_t recordsRemoved { 0 };
        // False when the index could not be read whole; then nothing was touched.
        bool complete { true };
    };
    struct SweepResult {
        size_t expired { 0 };
        size_t keptAsideDeleted { 0 };
    };

    static Result<std::unique_ptr<UploadStore>> open(const std::string& dataDir, double retentionSeconds, Clock clock = {}, uint64_t minFreeBytes = 0);
    // Finishes the uploads under way (their completions are called) before it returns.
    ~UploadStore();
    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    // Stores an upload and returns once it is durable (or failed): the file is written and
    // synced on the calling thread, which then waits for the group commit of its row.
    StoreResult store(std::string_view bytes);
    StoreResult store(const FileRange& range);
    // The same without blocking the caller: returns at once, the file is written and synced
    // on one of the store's own threads, and `completion` is called exactly once, on a thread
    // of the store (never inside this call), when the group commit holding the row has
    // synced, or when storing failed. The completion should only hand the result over (to
    // the connection's event loop, say). The range's fd is duplicated at once: the caller
    // may close its own after the call.
    void storeAsync(std::string bytes, StoreCompletion completion);
    void storeAsync(const FileRange& range, StoreCompletion completion);
    // Whether an upload of `bytes` would be taken now: false while the disk has less than the
    // reserve left beyond it. For refusing before a body is read; store() checks it again.
    bool hasRoomFor(size_t bytes);

    // The file of a live upload, opened for reading; nothing for a name of the wrong form, or
    // an unknown, removed or expired upload. The file stays readable even if the upload is
    // removed while it is being sent.
    std::optional<OpenFile> open(std::string_view publicId);
    // The bytes of a live upload, as open() finds it.
    std::optional<std::string> read(std::string_view publicId);
    // Removes the upload with this removal name; false when there was none (or it has just
    // been removed by another call). Works on a full disk.
    bool remove(std::string_view removalName);
    // Removes every upload older than the retention time, and the files kept aside for longer
    // than it. Works on a full disk.
    SweepResult sweepExpired();
    // At start-up, brings the index and the files into line without deleting anything that
    // may have been acknowledged: clears incoming/ (never acknowledged), moves the files of
    // uploads/ that no row lists to kept-aside/, and drops rows without a file.
    Reconciliation reconcile();

    const std::string& dataDir() const { return m_dataDir; }
    // Free space on the data folder's disk, in bytes.
    uint64_t freeBytes() const;
    uint64_t minFreeBytes() const { return m_minFreeBytes; }

private:
    struct Source;
    struct Job;
    struct Acknowledgement;

    UploadStore(std::string dataDir, double retentionSeconds, Clock clock, uint64_t minFreeBytes);
    double now() const;
    // Why uploads could not be written (read-only folder or mount), if so.
    std::optional<std::string> checkWritable() const;
    // Writes and links the file of a new upload; returns it open, for syncing.
    Result<int, StoreError> writeFile(const std::string& finalName, const Source& source);
    // Writes the file, queues its row and syncs the file; `completion` gets the outcome once
    // the file and the row's group are both synced.
    void storeFrom(const Source& source, StoreCompletion completion);
    void finish(Acknowledgement& acknowledgement);
    bool unlinkUpload(std::string_view publicId);
    // Syncs uploads/, so that the names of the files linked so far survive a crash.
    bool syncUploadsFolder();
    // The spare-space file: made when there is room, given up when the index needs room.
    void ensureSpare();
    bool releaseSpare();
    size_t deleteKeptAsideOlderThan(double cutoff);
    void runJobs();

    std::string m_dataDir;
    double m_retentionSeconds { 0 };
    Clock m_clock;
    uint64_t m_minFreeBytes { 0 };
    uint64_t m_spareBytes { 0 };
    int m_lockFile { -1 };
    int m_uploadsDir { -1 };
    int m_incomingDir { -1 };
    std::atomic<bool> m_useUnnamedFiles { true };
    // Whether the last look at the free space found it below the reserve (said once per change).
    std::atomic<bool> m_belowReserve { false };
    std::mutex m_spareMutex;
    std::atomic<bool> m_spareHeld { false };
    std::unique_ptr<UploadIndex> m_index;

    // The threads that write the files of storeAsync(): started as needed, up to a bound.
    std::mutex m_jobsMutex;
    std::condition_variable m_jobsChanged;
    std::deque<std::unique_ptr<Job>> m_jobs;
    std::vector<std::thread> m_jobThreads;
    size_t m_idleJobThreads { 0 };
    bool m_stoppingJobs { false };
};

}
