#include "backend/UploadIndex.h"

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace vexo::backend {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS uploads (
    public_id TEXT NOT NULL,
    removal_name TEXT NOT NULL,
    created_at REAL NOT NULL,
    size INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS uploads_created_at ON uploads(created_at);
)sql";

// synchronous=NORMAL: commits append to the WAL without syncing; a crash of the machine may
// lose the last uploads, and start-up reconciliation then drops their files.
// A background checkpointer copies the WAL into the database as it grows, but under a steady
// stream of commits it never catches up at the moment a write begins, which is when SQLite
// can start the WAL over; so the writer finishes a checkpoint itself once the WAL holds
// 65536 pages (256 MiB), which takes a long stream of uploads (the sync it waits for is
// the only pause uploads ever see).
constexpr const char* pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=65536;"
                                "PRAGMA journal_size_limit=67108864;";

// What PRAGMA quick_check finds wrong with the database, if anything.
std::optional<std::string> checkIntegrity(sqlite3* database)
{
    std::string findings;
    char* message = nullptr;
    const int status = sqlite3_exec(
        database, "PRAGMA quick_check(5)",
        [](void* out, int, char** values, char**) {
            auto& text = *static_cast<std::string*>(out);
            if (values[0] && std::string_view(values[0]) != "ok")
                text += (text.empty() ? "" : "; ") + std::string(values[0]);
            return 0;
        },
        &findings, &message);
    if (status != SQLITE_OK) {
        findings = message ? message : sqlite3_errstr(status);
        sqlite3_free(message);
    }
    if (findings.empty())
        return std::nullopt;
    return findings;
}

std::string damaged(const std::string& path, const std::string& findings)
{
    return "the index " + path + " is damaged (" + findings + "). Nothing was deleted; the service does not start on a "
        + "damaged index, as it would take the uploads it cannot read for strays. To recover, with the service stopped and "
        + "a copy of the data folder kept: `sqlite3 " + path + " .recover | sqlite3 recovered.sqlite3`, then move "
        + "recovered.sqlite3 over the index and delete its -wal and -shm files; or, to start empty, move the index and "
        + "the uploads folder away.";
}

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* database, const char* sql)
    {
        if (sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr))
    {
    }
    Statement& operator=(Statement&& other) noexcept
    {
        std::swap(m_statement, other.m_statement);
        return *this;
    }

    sqlite3_stmt* get() const { return m_statement; }
    explicit operator bool() const { return m_statement; }

private:
    sqlite3_stmt* m_statement { nullptr };
};

// Resets and clears a statement when the use of it ends, whatever the path out.
class Use {
public:
    explicit Use(const Statement& statement)
        : m_statement(statement.get())
    {
    }
    ~Use()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    void bind(int index, std::string_view text) { sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC); }
    void bind(int index, double value) { sqlite3_bind_double(m_statement, index, value); }
    void bind(int index, sqlite3_int64 value) { sqlite3_bind_int64(m_statement, index, value); }
    int step() { return sqlite3_step(m_statement); }
    std::string text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))) : std::string();
    }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement { nullptr };
};

}

struct UploadIndex::PendingInsert {
    std::string_view publicId;
    std::string_view removalName;
    double createdAt { 0 };
    size_t size { 0 };
    int64_t rowid { 0 };
    bool done { false };
    bool stored { false };
};

struct UploadIndex::Connection {
    ~Connection()
    {
        // Statements first: a connection with live statements does not close.
        insert = {};
        begin = {};
        commit = {};
        rollback = {};
        removeRow = {};
        removeCreatedBefore = {};
        allRows = {};
        sqlite3_close(database);
    }

    sqlite3* database { nullptr };
    Statement insert {};
    Statement begin {};
    Statement commit {};
    Statement rollback {};
    Statement removeRow {};
    Statement removeCreatedBefore {};
    Statement allRows {};
};

UploadIndex::UploadIndex(std::string path)
    : m_path(std::move(path))
{
}

UploadIndex::~UploadIndex()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    m_stopRequested.notify_all();
    if (m_committer.joinable())
        m_committer.join();
    if (m_checkpointThread.joinable())
        m_checkpointThread.join();
}

void UploadIndex::DatabaseCloser::operator()(sqlite3* database) const
{
    sqlite3_close(database);
}

Result<std::unique_ptr<UploadIndex>> UploadIndex::open(const std::string& path)
{
    using Opened = Result<std::unique_ptr<UploadIndex>>;
    std::unique_ptr<UploadIndex> index(new UploadIndex(path));
    auto writer = std::make_unique<Connection>();
    if (sqlite3_open_v2(path.c_str(), &writer->database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Opened::failure("cannot open index " + path + ": " + (writer->database ? sqlite3_errmsg(writer->database) : "out of memory"));
    sqlite3_busy_timeout(writer->database, 5000);
    char* message = nullptr;
    if (sqlite3_exec(writer->database, (std::string(pragmas) + schema).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = "cannot set up index " + path + ": " + (message ? message : "unknown error");
        sqlite3_free(message);
        return Opened::failure(error);
    }
    writer->insert = Statement(writer->database, "INSERT INTO uploads (public_id, removal_name, created_at, size) VALUES (?1, ?2, ?3, ?4)");
    writer->begin = Statement(writer->database, "BEGIN IMMEDIATE");
    writer->commit = Statement(writer->database, "COMMIT");
    writer->rollback = Statement(writer->database, "ROLLBACK");
    writer->removeRow = Statement(writer->database, "DELETE FROM uploads WHERE rowid = ?1");
    writer->removeCreatedBefore = Statement(writer->database,
        "DELETE FROM uploads WHERE rowid IN (SELECT rowid FROM uploads WHERE created_at <= ?1 LIMIT ?2) RETURNING public_id, removal_name");
    writer->allRows = Statement(writer->database, "SELECT rowid, public_id, removal_name, created_at FROM uploads");
    if (!writer->insert || !writer->begin || !writer->commit || !writer->rollback || !writer->removeRow || !writer->removeCreatedBefore || !writer->allRows)
        return Opened::failure(std::string("cannot prepare index statements: ") + sqlite3_errmsg(writer->database));
    index->m_writer = std::move(writer);

    // Start-up reconciliation deletes every file the index does not list, so an index that
    // cannot be read whole must stop the service, not shrink the list.
    if (auto damage = checkIntegrity(index->m_writer->database))
        return Opened::failure(damaged(path, *damage));
    // The file may be read-only, or on a read-only mount: SQLite then opens it for reading
    // without saying so, and every upload would fail.
    if (sqlite3_db_readonly(index->m_writer->database, "main") == 1)
        return Opened::failure("cannot write the index " + path + " (read-only file or mount)");
    if (Use(index->m_writer->begin).step() != SQLITE_DONE || Use(index->m_writer->commit).step() != SQLITE_DONE) {
        std::string error = "cannot write the index " + path + ": " + sqlite3_errmsg(index->m_writer->database);
        return Opened::failure(error);
    }
    {
        Use use(index->m_writer->allRows);
        int status = SQLITE_ROW;
        while ((status = use.step()) == SQLITE_ROW) {
            ++index->m_loadedRows;
            const auto publicId = NameKey::fromName(use.text(1));
            const auto removalName = NameKey::fromName(use.text(2));
            // Rows with names not of our form are never served; reconciliation drops them.
            if (!publicId || !removalName)
                continue;
            index->m_createdAtByPublicId.insert(*publicId, use.real(3));
            index->m_rowByRemovalName.insert(*removalName, { use.integer(0), *publicId });
        }
        if (status != SQLITE_DONE)
            return Opened::failure(damaged(path, sqlite3_errmsg(index->m_writer->database)));
    }

    // A failed open may still hand back a handle; it is ours to close either way.
    sqlite3* checkpointer = nullptr;
    const int checkpointerOpened = sqlite3_open_v2(path.c_str(), &checkpointer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    index->m_checkpointer.reset(checkpointer);
    if (checkpointerOpened != SQLITE_OK)
        return Opened::failure("cannot open index " + path + " for checkpoints");
    sqlite3_busy_timeout(index->m_checkpointer.get(), 5000);
    // A connection learns that the database is in WAL mode on its first read; until then a
    // checkpoint through it does nothing.
    if (sqlite3_exec(index->m_checkpointer.get(), "SELECT COUNT(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Opened::failure("cannot read index " + path + " for checkpoints");

    index->m_committer = std::thread(&UploadIndex::commitQueued, index.get());
    index->m_checkpointThread = std::thread(&UploadIndex::checkpointPeriodically, index.get());
    return Opened::success(std::move(index));
}

bool UploadIndex::insert(std::string_view publicId, std::string_view removalName, double createdAt, size_t size)
{
    if (!NameKey::fromName(publicId) || !NameKey::fromName(removalName))
        return false;
    PendingInsert pending { publicId, removalName, createdAt, size };
    std::unique_lock lock(m_queueMutex);
    if (m_stopping)
        return false;
    m_queue.push_back(&pending);
    m_queued.notify_one();
    m_committed.wait(lock, [&] { return pending.done; });
    return pending.stored;
}

void UploadIndex::commitQueued()
{
    pthread_setname_np(pthread_self(), "vexo-commit");
    std::vector<PendingInsert*> batch;
    for (;;) {
        {
            std::unique_lock lock(m_queueMutex);
            m_queued.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                return;
            batch.swap(m_queue);
        }
        {
            std::lock_guard lock(m_writerMutex);
            const bool began = Use(m_writer->begin).step() == SQLITE_DONE;
            for (auto* pending : batch) {
                if (!began)
                    break;
                Use use(m_writer->insert);
                use.bind(1, pending->publicId);
                use.bind(2, pending->removalName);
                use.bind(3, pending->createdAt);
                use.bind(4, static_cast<sqlite3_int64>(pending->size));
                pending->stored = use.step() == SQLITE_DONE;
                pending->rowid = sqlite3_last_insert_rowid(m_writer->database);
                if (!pending->stored)
                    std::fprintf(stderr, "vexo-backend: index insert failed: %s\n", sqlite3_errmsg(m_writer->database));
            }
            if (!began || Use(m_writer->commit).step() != SQLITE_DONE) {
                std::fprintf(stderr, "vexo-backend: index commit failed: %s\n", sqlite3_errmsg(m_writer->database));
                if (began && !sqlite3_get_autocommit(m_writer->database))
                    Use(m_writer->rollback).step();
                for (auto* pending : batch)
                    pending->stored = false;
            }
            for (const auto* pending : batch) {
                if (!pending->stored)
                    continue;
                const auto publicId = *NameKey::fromName(pending->publicId);
                m_createdAtByPublicId.insert(publicId, pending->createdAt);
                m_rowByRemovalName.insert(*NameKey::fromName(pending->removalName), { pending->rowid, publicId });
            }
        }
        {
            std::lock_guard lock(m_queueMutex);
            for (auto* pending : batch)
                pending->done = true;
        }
        m_committed.notify_all();
        batch.clear();
    }
}

void UploadIndex::checkpointPeriodically()
{
    pthread_setname_np(pthread_self(), "vexo-checkpoint");
    std::unique_lock lock(m_queueMutex);
    while (!m_stopRequested.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_stopping; })) {
        lock.unlock();
        // PASSIVE: copies what it can without waiting for or blocking the writer.
        sqlite3_wal_checkpoint_v2(m_checkpointer.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_wal_checkpoint_v2(m_checkpointer.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::optional<double> UploadIndex::createdAt(std::string_view publicId) const
{
    const auto key = NameKey::fromName(publicId);
    return key ? m_createdAtByPublicId.find(*key) : std::nullopt;
}

void UploadIndex::forget(std::string_view publicId, std::string_view removalName)
{
    if (const auto key = NameKey::fromName(publicId))
        m_createdAtByPublicId.erase(*key);
    if (const auto key = NameKey::fromName(removalName))
        m_rowByRemovalName.erase(*key);
}

std::optional<std::string> UploadIndex::removeByRemovalName(std::string_view removalName)
{
    const auto removalKey = NameKey::fromName(removalName);
    if (!removalKey)
        return std::nullopt;
    const auto row = m_rowByRemovalName.find(*removalKey);
    if (!row)
        return std::nullopt;
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->removeRow);
    use.bind(1, static_cast<sqlite3_int64>(row->rowid));
    if (use.step() != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: index removal failed: %s\n", sqlite3_errmsg(m_writer->database));
        return std::nullopt;
    }
    // Two removals of one name at once: only the one that deleted the row reports it.
    if (sqlite3_changes(m_writer->database) == 0)
        return std::nullopt;
    const std::string publicId = row->publicId.name();
    forget(publicId, removalName);
    return publicId;
}

std::vector<std::string> UploadIndex::removeCreatedBefore(double cutoff, size_t limit)
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->removeCreatedBefore);
    use.bind(1, cutoff);
    use.bind(2, static_cast<sqlite3_int64>(limit));
    std::vector<std::pair<std::string, std::string>> removed;
    int status = SQLITE_ROW;
    while ((status = use.step()) == SQLITE_ROW)
        removed.emplace_back(use.text(0), use.text(1));
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: index sweep failed: %s\n", sqlite3_errmsg(m_writer->database));
        return {};
    }
    std::vector<std::string> publicIds;
    for (auto& [publicId, removalName] : removed) {
        forget(publicId, removalName);
        publicIds.push_back(std::move(publicId));
    }
    return publicIds;
}

std::optional<std::vector<UploadIndex::Row>> UploadIndex::allRows()
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->allRows);
    std::vector<Row> rows;
    int status = SQLITE_ROW;
    while ((status = use.step()) == SQLITE_ROW)
        rows.push_back({ use.integer(0), use.text(1), use.text(2) });
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: cannot read the whole index: %s\n", sqlite3_errmsg(m_writer->database));
        return std::nullopt;
    }
    return rows;
}

bool UploadIndex::removeRow(const Row& row)
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->removeRow);
    use.bind(1, static_cast<sqlite3_int64>(row.rowid));
    const bool removed = use.step() == SQLITE_DONE && sqlite3_changes(m_writer->database) > 0;
    if (removed)
        forget(row.publicId, row.removalName);
    return removed;
}

}
