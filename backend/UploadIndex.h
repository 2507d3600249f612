#pragma once

#include "backend/LiveUploads.h"
#include "backend/Result.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vexo::backend {

// The SQLite index of stored uploads (WAL mode), one row per upload:
//   uploads(public_id TEXT PRIMARY KEY, removal_name TEXT UNIQUE, created_at REAL, size INTEGER)
// created_at is Unix time in seconds. Every statement is prepared once with bound parameters.
// - Inserts are committed in groups: callers queue their row and wait while a committer
//   thread writes everything queued in one transaction, so many uploads share one commit.
// - Lookups read LiveUploads, a copy in memory that every write here keeps in step (the
//   service owns its data folder: change it only while the service is stopped).
// - Checkpoints (the only step that syncs to disk) run on their own connection and thread,
//   never inside a commit that uploads wait for.
class UploadIndex {
public:
    static Result<std::unique_ptr<UploadIndex>> open(const std::string& path);
    ~UploadIndex();
    UploadIndex(const UploadIndex&) = delete;
    UploadIndex& operator=(const UploadIndex&) = delete;

    bool insert(std::string_view publicId, std::string_view removalName, double createdAt, size_t size);
    // The upload's creation time, when it is indexed (from memory).
    std::optional<double> createdAt(std::string_view publicId);
    // Deletes the row with this removal name; returns its public id.
    std::optional<std::string> removeByRemovalName(std::string_view removalName);
    // Deletes up to `limit` rows created at or before `cutoff`; returns their public ids.
    std::vector<std::string> removeCreatedBefore(double cutoff, size_t limit);
    bool removeByPublicId(std::string_view publicId);
    std::vector<std::string> allPublicIds();

private:
    struct Connection;
    struct PendingInsert;

    explicit UploadIndex(std::string path);
    void commitQueued();
    void checkpointPeriodically();

    std::string m_path;
    std::mutex m_writerMutex;
    std::unique_ptr<Connection> m_writer;
    LiveUploads m_live;

    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    std::condition_variable m_committed;
    std::condition_variable m_stopRequested;
    std::vector<PendingInsert*> m_queue;
    bool m_stopping { false };
    std::thread m_committer;
    sqlite3* m_checkpointer { nullptr };
    std::thread m_checkpointThread;
};

}
