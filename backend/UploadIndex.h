#pragma once

#include "backend/NameMap.h"
#include "backend/Result.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;

namespace vexo::backend {

// The index of stored uploads: durable in SQLite (WAL mode), looked up in memory.
//   uploads(public_id TEXT, removal_name TEXT, created_at REAL, size INTEGER)
// created_at is Unix time in seconds; rows are in insertion order (rowid), and only
// created_at has an index, for the sweep. Lookups by public id (every fetch) and by removal
// name (every removal) use maps in memory that every change made here keeps in step, so a
// commit only appends at the end of the table: a few pages per group of uploads, instead of a
// page at a random place per upload. (The service owns its data folder: change the index
// only while it is stopped.)
// - Inserts are committed in groups: callers queue their row and wait while a committer
//   thread writes everything queued in one transaction.
// - Checkpoints, which sync to disk, run on their own connection and thread; the committer
//   finishes one off only when the WAL has grown large, so that the WAL can start over.
// Every statement is prepared once and takes its values as bound parameters.
class UploadIndex {
public:
    // Refuses an index that fails its integrity check or cannot be read whole or written.
    static Result<std::unique_ptr<UploadIndex>> open(const std::string& path);
    ~UploadIndex();
    UploadIndex(const UploadIndex&) = delete;
    UploadIndex& operator=(const UploadIndex&) = delete;

    // Both names must be of our form (RandomName::isValid).
    bool insert(std::string_view publicId, std::string_view removalName, double createdAt, size_t size);
    // The upload's creation time, when it is indexed.
    std::optional<double> createdAt(std::string_view publicId) const;
    // Deletes the row with this removal name; returns its public id.
    std::optional<std::string> removeByRemovalName(std::string_view removalName);
    // Deletes up to `limit` rows created at or before `cutoff`; returns their public ids.
    std::vector<std::string> removeCreatedBefore(double cutoff, size_t limit);

    struct Row {
        int64_t rowid { 0 };
        std::string publicId;
        std::string removalName;
    };
    // Every row, or nothing when the index cannot be read whole.
    std::optional<std::vector<Row>> allRows();
    // How many rows there were when the index was opened.
    size_t loadedRows() const { return m_loadedRows; }
    bool removeRow(const Row& row);

private:
    struct Connection;
    struct PendingInsert;
    struct Removable {
        int64_t rowid { 0 };
        NameKey publicId {};
    };

    explicit UploadIndex(std::string path);
    void commitQueued();
    void checkpointPeriodically();
    void forget(std::string_view publicId, std::string_view removalName);

    std::string m_path;
    size_t m_loadedRows { 0 };
    std::mutex m_writerMutex;
    std::unique_ptr<Connection> m_writer;
    NameMap<double> m_createdAtByPublicId;
    NameMap<Removable> m_rowByRemovalName;

    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    std::condition_variable m_committed;
    std::condition_variable m_stopRequested;
    std::vector<PendingInsert*> m_queue;
    bool m_stopping { false };
    std::thread m_committer;
    // Closes a connection of ours.
    struct DatabaseCloser {
        void operator()(sqlite3* database) const;
    };
    std::unique_ptr<sqlite3, DatabaseCloser> m_checkpointer;
    std::thread m_checkpointThread;
};

}
