#pragma once

#include "backend/NameMap.h"
#include "backend/Result.h"

#include "kit/foundation/CompletionHandler.h"
#include "kit/foundation/Function.h"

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
// - New rows are committed in groups: each is queued, and a committer thread writes
//   everything queued in one transaction, synced to disk (synchronous=FULL), while another
//   thread syncs what the rows point to (Hooks::syncGroup); only then is any of them
//   reported committed. The two syncs overlap, so that a group waits for the disk about once.
// - Checkpoints run on their own connection and thread; the committer finishes one off only
//   when the WAL has grown large, so that the WAL can start over.
// Every statement is prepared once and takes its values as bound parameters.
class UploadIndex {
public:
    // What the index asks of the folder around it; both are called on the thread that writes.
    struct Hooks {
        // For each group of new rows, on a thread of its own while the group's transaction is
        // written and synced: makes what those rows point to durable (their files' directory
        // entries). The group is reported committed only when both are done; false fails it.
        kit::Function<bool()> syncGroup;
        // A removal, sweep or start-up write found the disk full: frees the space kept for
        // that. True when there is now room to try once more.
        kit::Function<bool()> makeRoom;
    };
    // Refuses an index that fails its integrity check or cannot be read whole or written.
    static Result<std::unique_ptr<UploadIndex>> open(const std::string& path, Hooks hooks = {});
    // The refusal for a damaged index: what was found, that nothing was deleted, how to recover.
    static std::string damagedMessage(const std::string& path, const std::string& findings);
    ~UploadIndex();
    UploadIndex(const UploadIndex&) = delete;
    UploadIndex& operator=(const UploadIndex&) = delete;

    struct NewRow {
        std::string publicId;
        std::string removalName;
        double createdAt { 0 };
        size_t size { 0 };
    };
    enum class Outcome {
        Committed, // on disk, and visible to createdAt() and removal
        NoSpace, // the disk is full
        Failed,
    };
    // Queues the row (both names of our form, RandomName::isValid) for the next group commit.
    // `completion` is called once, on the committer thread, after the group's transaction
    // has been synced (or has failed); a row queued while the index closes fails.
    void insert(NewRow row, kit::CompletionHandler<void(Outcome)> completion);
    // The same, waiting for the outcome.
    Outcome insert(NewRow row);
    // The upload's creation time, when it is indexed.
    std::optional<double> createdAt(std::string_view publicId) const;
    // Deletes the row with this removal name, and only that row; returns its public id.
    // Of two removals of one name, only the first finds it.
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
    // Deletes this row (the same rowid and names), for start-up reconciliation.
    bool removeRow(const Row& row);

private:
    struct Connection;
    struct PendingInsert;
    struct Removable {
        int64_t rowid { 0 };
        NameKey publicId {};
    };

    UploadIndex(std::string path, Hooks hooks);
    void commitQueued();
    Outcome commitGroup(std::vector<PendingInsert>& group);
    void syncGroups();
    // Deletes the rows of a group that was committed but whose sync failed.
    void uncommit(const std::vector<PendingInsert>& group);
    void checkpointPeriodically();
    void forget(std::string_view publicId, std::string_view removalName);
    // Runs a write; when it fails for lack of space, makes room once and runs it again.
    // Returns SQLite's status of the last run.
    template<typename Write>
    int writeMakingRoom(Write&& write);

    std::string m_path;
    Hooks m_hooks;
    size_t m_loadedRows { 0 };
    std::mutex m_writerMutex;
    std::unique_ptr<Connection> m_writer;
    NameMap<double> m_createdAtByPublicId;
    NameMap<Removable> m_rowByRemovalName;

    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    std::condition_variable m_stopRequested;
    std::vector<PendingInsert> m_queue;
    bool m_stopping { false };
    std::thread m_committer;

    // The committer asks for a sync by raising m_syncRequested; the sync thread answers by
    // bringing m_syncDone up to it.
    std::mutex m_syncMutex;
    std::condition_variable m_syncChanged;
    uint64_t m_syncRequested { 0 };
    uint64_t m_syncDone { 0 };
    bool m_syncSucceeded { true };
    bool m_syncStopping { false };
    std::thread m_syncThread;
    // Closes a connection of ours.
    struct DatabaseCloser {
        void operator()(sqlite3* database) const;
    };
    std::unique_ptr<sqlite3, DatabaseCloser> m_checkpointer;
    std::thread m_checkpointThread;
};

}
