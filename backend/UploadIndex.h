#pragma once

#include "backend/Result.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vexo::backend {

// The SQLite index of stored uploads (WAL mode), one row per upload:
//   uploads(public_id TEXT PRIMARY KEY, removal_name TEXT UNIQUE, created_at REAL, size INTEGER)
// created_at is Unix time in seconds. Writes go through one connection behind a mutex held
// only for the statement; lookups use a small pool of read-only connections, so fetches never
// wait for a write to finish. Every statement is prepared once with bound parameters.
class UploadIndex {
public:
    static Result<std::unique_ptr<UploadIndex>> open(const std::string& path);
    ~UploadIndex();
    UploadIndex(const UploadIndex&) = delete;
    UploadIndex& operator=(const UploadIndex&) = delete;

    bool insert(std::string_view publicId, std::string_view removalName, double createdAt, size_t size);
    // The upload's creation time, when it is indexed.
    std::optional<double> createdAt(std::string_view publicId);
    // Deletes the row with this removal name; returns its public id.
    std::optional<std::string> removeByRemovalName(std::string_view removalName);
    // Deletes up to `limit` rows created at or before `cutoff`; returns their public ids.
    std::vector<std::string> removeCreatedBefore(double cutoff, size_t limit);
    bool removeByPublicId(std::string_view publicId);
    std::vector<std::string> allPublicIds();

private:
    struct Connection;
    class ReaderLease;

    explicit UploadIndex(std::string path);
    std::unique_ptr<Connection> openReader();

    std::string m_path;
    std::mutex m_writerMutex;
    std::unique_ptr<Connection> m_writer;
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<Connection>> m_idleReaders;
};

}
