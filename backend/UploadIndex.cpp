#include "backend/UploadIndex.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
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

// synchronous=FULL: a commit returns only once the WAL is synced, so a committed row
// survives a crash of the machine. Commits come in groups (see commitQueued), so the sync
// is shared by every upload of a group.
// A background checkpointer copies the WAL into the database as it grows, but under a steady
// stream of commits it never catches up at the moment a write begins, which is when SQLite
// can start the WAL over; so the writer finishes a checkpoint itself once the WAL holds
// 65536 pages (256 MiB), which takes a long stream of uploads (the sync it waits for is
// the only pause uploads ever see). journal_size_limit keeps up to 64 MiB of the WAL file
// when it starts over, so that the writes after a restart land in space the file already
// has: removals keep working on a full disk.
constexpr const char* pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=65536;"
                                "PRAGMA journal_size_limit=67108864;";

bool isDamage(int status)
{
    return (status & 0xFF) == SQLITE_CORRUPT || (status & 0xFF) == SQLITE_NOTADB;
}

// Whether a failed write failed for lack of space.
bool isNoSpace(sqlite3* database, int status)
{
    const int error = sqlite3_system_errno(database);
    return (status & 0xFF) == SQLITE_FULL || error == ENOSPC || error == EDQUOT;
}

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
    return UploadIndex::damagedMessage(path, findings);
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

std::string UploadIndex::damagedMessage(const std::string& path, const std::string& findings)
{
    return "the index " + path + " is damaged (" + findings + "). Nothing was deleted; the service does not start on a "
        + "damaged index, as it cannot tell which uploads it holds. To recover, with the service stopped and a copy of the "
        + "data folder kept: put back an undamaged copy of the index, or run `sqlite3 " + path + " .recover | sqlite3 "
        + "recovered.sqlite3` and move recovered.sqlite3 over the index, deleting its -wal and -shm files (uploads whose rows "
        + "are not recovered are then kept aside, not deleted); or, to start empty, move the index and the uploads folder away.";
}

struct UploadIndex::PendingInsert {
    NewRow row;
    kit::CompletionHandler<void(Outcome)> completion;
    int64_t rowid { 0 };
    bool inserted { false };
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

UploadIndex::UploadIndex(std::string path, Hooks hooks)
    : m_path(std::move(path))
    , m_hooks(std::move(hooks))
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
    {
        std::lock_guard lock(m_syncMutex);
        m_syncStopping = true;
    }
    m_syncChanged.notify_all();
    if (m_syncThread.joinable())
        m_syncThread.join();
    if (m_checkpointThread.joinable())
        m_checkpointThread.join();
}

void UploadIndex::DatabaseCloser::operator()(sqlite3* database) const
{
    sqlite3_close(database);
}

Result<std::unique_ptr<UploadIndex>> UploadIndex::open(const std::string& path, Hooks hooks)
{
    using Opened = Result<std::unique_ptr<UploadIndex>>;
    std::unique_ptr<UploadIndex> index(new UploadIndex(path, std::move(hooks)));
    auto writer = std::make_unique<Connection>();
    if (sqlite3_open_v2(path.c_str(), &writer->database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Opened::failure("cannot open index " + path + ": " + (writer->database ? sqlite3_errmsg(writer->database) : "out of memory"));
    sqlite3_busy_timeout(writer->database, 5000);
    // Setting up reads the first pages: a damaged header or schema shows here.
    const auto setUp = [&](const char* sql) {
        int status = SQLITE_OK;
        for (int attempt = 0; attempt < 2; ++attempt) {
            status = sqlite3_exec(writer->database, sql, nullptr, nullptr, nullptr);
            if (status == SQLITE_OK || !isNoSpace(writer->database, status) || !index->m_hooks.makeRoom || !index->m_hooks.makeRoom())
                break;
        }
        return status;
    };
    if (const int status = setUp((std::string(pragmas) + schema).c_str()); status != SQLITE_OK) {
        if (isDamage(status))
            return Opened::failure(damaged(path, sqlite3_errmsg(writer->database)));
        return Opened::failure("cannot set up index " + path + ": " + sqlite3_errmsg(writer->database));
    }
    writer->insert = Statement(writer->database, "INSERT INTO uploads (public_id, removal_name, created_at, size) VALUES (?1, ?2, ?3, ?4)");
    writer->begin = Statement(writer->database, "BEGIN IMMEDIATE");
    writer->commit = Statement(writer->database, "COMMIT");
    writer->rollback = Statement(writer->database, "ROLLBACK");
    // The row is named by its rowid (fast) and by its names (exact): a rowid alone could
    // meet another upload that took the number over after the row was deleted.
    writer->removeRow = Statement(writer->database, "DELETE FROM uploads WHERE rowid = ?1 AND public_id = ?2 AND removal_name = ?3");
    writer->removeCreatedBefore = Statement(writer->database,
        "DELETE FROM uploads WHERE rowid IN (SELECT rowid FROM uploads WHERE created_at <= ?1 LIMIT ?2) RETURNING public_id, removal_name");
    writer->allRows = Statement(writer->database, "SELECT rowid, public_id, removal_name, created_at FROM uploads");
    if (!writer->insert || !writer->begin || !writer->commit || !writer->rollback || !writer->removeRow || !writer->removeCreatedBefore || !writer->allRows) {
        if (isDamage(sqlite3_errcode(writer->database)))
            return Opened::failure(damaged(path, sqlite3_errmsg(writer->database)));
        return Opened::failure(std::string("cannot prepare index statements: ") + sqlite3_errmsg(writer->database));
    }
    index->m_writer = std::move(writer);

    // An index that cannot be read whole must stop the service, not shrink the list of uploads.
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

    if (index->m_hooks.syncGroup)
        index->m_syncThread = std::thread(&UploadIndex::syncGroups, index.get());
    index->m_committer = std::thread(&UploadIndex::commitQueued, index.get());
    index->m_checkpointThread = std::thread(&UploadIndex::checkpointPeriodically, index.get());
    return Opened::success(std::move(index));
}

void UploadIndex::insert(NewRow row, kit::CompletionHandler<void(Outcome)> completion)
{
    if (!NameKey::fromName(row.publicId) || !NameKey::fromName(row.removalName))
        return completion(Outcome::Failed);
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_stopping) {
            m_queue.push_back({ std::move(row), std::move(completion) });
            m_queued.notify_one();
            return;
        }
    }
    completion(Outcome::Failed);
}

UploadIndex::Outcome UploadIndex::insert(NewRow row)
{
    std::promise<Outcome> outcome;
    auto committed = outcome.get_future();
    insert(std::move(row), [&outcome](Outcome result) { outcome.set_value(result); });
    return committed.get();
}

void UploadIndex::commitQueued()
{
    pthread_setname_np(pthread_self(), "vexo-commit");
    std::vector<PendingInsert> group;
    for (;;) {
        {
            std::unique_lock lock(m_queueMutex);
            m_queued.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                return;
            group.swap(m_queue);
        }
        // Whatever was queued while the last group was being synced goes in this one, so under
        // load one sync serves many uploads.
        const Outcome outcome = commitGroup(group);
        for (auto& pending : group)
            pending.completion(pending.inserted ? outcome : (outcome == Outcome::Committed ? Outcome::Failed : outcome));
        group.clear();
    }
}

UploadIndex::Outcome UploadIndex::commitGroup(std::vector<PendingInsert>& group)
{
    const bool syncs = !!m_hooks.syncGroup;
    if (syncs) {
        std::lock_guard lock(m_syncMutex);
        ++m_syncRequested;
        m_syncChanged.notify_all();
    }
    const auto synced = [&] {
        if (!syncs)
            return true;
        std::unique_lock lock(m_syncMutex);
        m_syncChanged.wait(lock, [this] { return m_syncDone == m_syncRequested; });
        return m_syncSucceeded;
    };
    std::lock_guard lock(m_writerMutex);
    sqlite3* database = m_writer->database;
    int status = Use(m_writer->begin).step();
    for (auto& pending : group) {
        if (status != SQLITE_DONE)
            break;
        Use use(m_writer->insert);
        use.bind(1, pending.row.publicId);
        use.bind(2, pending.row.removalName);
        use.bind(3, pending.row.createdAt);
        use.bind(4, static_cast<sqlite3_int64>(pending.row.size));
        pending.inserted = use.step() == SQLITE_DONE;
        pending.rowid = sqlite3_last_insert_rowid(database);
        if (!pending.inserted)
            std::fprintf(stderr, "vexo-backend: index insert failed: %s\n", sqlite3_errmsg(database));
    }
    if (status == SQLITE_DONE)
        status = Use(m_writer->commit).step();
    if (status != SQLITE_DONE) {
        const bool noSpace = isNoSpace(database, status);
        std::fprintf(stderr, "vexo-backend: index commit failed: %s\n", sqlite3_errmsg(database));
        if (!sqlite3_get_autocommit(database))
            Use(m_writer->rollback).step();
        synced();
        return noSpace ? Outcome::NoSpace : Outcome::Failed;
    }
    if (!synced()) {
        uncommit(group);
        return Outcome::Failed;
    }
    for (const auto& pending : group) {
        if (!pending.inserted)
            continue;
        const auto publicId = *NameKey::fromName(pending.row.publicId);
        m_createdAtByPublicId.insert(publicId, pending.row.createdAt);
        m_rowByRemovalName.insert(*NameKey::fromName(pending.row.removalName), { pending.rowid, publicId });
    }
    return Outcome::Committed;
}

void UploadIndex::syncGroups()
{
    pthread_setname_np(pthread_self(), "vexo-sync");
    std::unique_lock lock(m_syncMutex);
    for (;;) {
        m_syncChanged.wait(lock, [this] { return m_syncRequested != m_syncDone || m_syncStopping; });
        if (m_syncRequested == m_syncDone)
            return;
        const uint64_t request = m_syncRequested;
        lock.unlock();
        const bool succeeded = m_hooks.syncGroup();
        lock.lock();
        m_syncSucceeded = succeeded;
        m_syncDone = request;
        m_syncChanged.notify_all();
    }
}

void UploadIndex::uncommit(const std::vector<PendingInsert>& group)
{
    // Called with the writer's lock held. Rows left behind if this fails too point to files
    // that the store deletes: start-up drops them as rows without a file.
    sqlite3* database = m_writer->database;
    int status = Use(m_writer->begin).step();
    for (const auto& pending : group) {
        if (status != SQLITE_DONE || !pending.inserted)
            continue;
        Use use(m_writer->removeRow);
        use.bind(1, static_cast<sqlite3_int64>(pending.rowid));
        use.bind(2, pending.row.publicId);
        use.bind(3, pending.row.removalName);
        status = use.step();
    }
    if (status == SQLITE_DONE)
        status = Use(m_writer->commit).step();
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: cannot take back the rows of a failed group: %s\n", sqlite3_errmsg(database));
        if (!sqlite3_get_autocommit(database))
            Use(m_writer->rollback).step();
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

template<typename Write>
int UploadIndex::writeMakingRoom(Write&& write)
{
    sqlite3* database = m_writer->database;
    int status = SQLITE_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = write();
        if (status == SQLITE_DONE)
            return status;
        if (!sqlite3_get_autocommit(database))
            Use(m_writer->rollback).step();
        if (!isNoSpace(database, status) || !m_hooks.makeRoom || !m_hooks.makeRoom())
            break;
    }
    return status;
}

std::optional<std::string> UploadIndex::removeByRemovalName(std::string_view removalName)
{
    const auto removalKey = NameKey::fromName(removalName);
    if (!removalKey)
        return std::nullopt;
    // The lookup, the delete and the map update are one step: a second removal of the name
    // finds nothing.
    std::lock_guard lock(m_writerMutex);
    const auto row = m_rowByRemovalName.find(*removalKey);
    if (!row)
        return std::nullopt;
    const std::string publicId = row->publicId.name();
    int changes = 0;
    const int status = writeMakingRoom([&] {
        Use use(m_writer->removeRow);
        use.bind(1, static_cast<sqlite3_int64>(row->rowid));
        use.bind(2, publicId);
        use.bind(3, removalName);
        const int stepped = use.step();
        changes = sqlite3_changes(m_writer->database);
        return stepped;
    });
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: index removal failed: %s\n", sqlite3_errmsg(m_writer->database));
        return std::nullopt;
    }
    if (changes == 0)
        return std::nullopt;
    forget(publicId, removalName);
    return publicId;
}

std::vector<std::string> UploadIndex::removeCreatedBefore(double cutoff, size_t limit)
{
    std::lock_guard lock(m_writerMutex);
    std::vector<std::pair<std::string, std::string>> removed;
    const int status = writeMakingRoom([&] {
        removed.clear();
        Use use(m_writer->removeCreatedBefore);
        use.bind(1, cutoff);
        use.bind(2, static_cast<sqlite3_int64>(limit));
        int stepped = SQLITE_ROW;
        while ((stepped = use.step()) == SQLITE_ROW)
            removed.emplace_back(use.text(0), use.text(1));
        return stepped;
    });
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
    int changes = 0;
    const int status = writeMakingRoom([&] {
        Use use(m_writer->removeRow);
        use.bind(1, static_cast<sqlite3_int64>(row.rowid));
        use.bind(2, row.publicId);
        use.bind(3, row.removalName);
        const int stepped = use.step();
        changes = sqlite3_changes(m_writer->database);
        return stepped;
    });
    const bool removed = status == SQLITE_DONE && changes > 0;
    if (removed)
        forget(row.publicId, row.removalName);
    return removed;
}

}
