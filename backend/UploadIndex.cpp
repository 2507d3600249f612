#include "backend/UploadIndex.h"

#include <sqlite3.h>

#include <cstdio>
#include <utility>

namespace vexo::backend {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS uploads (
    public_id TEXT PRIMARY KEY NOT NULL,
    removal_name TEXT NOT NULL UNIQUE,
    created_at REAL NOT NULL,
    size INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS uploads_created_at ON uploads(created_at);
)sql";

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

private:
    sqlite3_stmt* m_statement { nullptr };
};

}

struct UploadIndex::Connection {
    ~Connection()
    {
        // Statements first: a connection with live statements does not close.
        insert = {};
        createdAt = {};
        removeByRemovalName = {};
        removeCreatedBefore = {};
        removeByPublicId = {};
        allPublicIds = {};
        sqlite3_close(database);
    }

    sqlite3* database { nullptr };
    Statement insert {};
    Statement createdAt {};
    Statement removeByRemovalName {};
    Statement removeCreatedBefore {};
    Statement removeByPublicId {};
    Statement allPublicIds {};
};

// A reader connection borrowed from the pool for one lookup.
class UploadIndex::ReaderLease {
public:
    explicit ReaderLease(UploadIndex& index)
        : m_index(index)
    {
        {
            std::lock_guard lock(index.m_readersMutex);
            if (!index.m_idleReaders.empty()) {
                m_connection = std::move(index.m_idleReaders.back());
                index.m_idleReaders.pop_back();
            }
        }
        if (!m_connection)
            m_connection = index.openReader();
    }
    ~ReaderLease()
    {
        if (!m_connection)
            return;
        std::lock_guard lock(m_index.m_readersMutex);
        m_index.m_idleReaders.push_back(std::move(m_connection));
    }
    ReaderLease(const ReaderLease&) = delete;
    ReaderLease& operator=(const ReaderLease&) = delete;

    Connection* get() const { return m_connection.get(); }

private:
    UploadIndex& m_index;
    std::unique_ptr<Connection> m_connection {};
};

UploadIndex::UploadIndex(std::string path)
    : m_path(std::move(path))
{
}

UploadIndex::~UploadIndex() = default;

Result<std::unique_ptr<UploadIndex>> UploadIndex::open(const std::string& path)
{
    using Opened = Result<std::unique_ptr<UploadIndex>>;
    std::unique_ptr<UploadIndex> index(new UploadIndex(path));
    auto writer = std::make_unique<Connection>();
    if (sqlite3_open_v2(path.c_str(), &writer->database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Opened::failure("cannot open index " + path + ": " + (writer->database ? sqlite3_errmsg(writer->database) : "out of memory"));
    sqlite3_busy_timeout(writer->database, 5000);
    char* message = nullptr;
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") + schema;
    if (sqlite3_exec(writer->database, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = "cannot set up index " + path + ": " + (message ? message : "unknown error");
        sqlite3_free(message);
        return Opened::failure(error);
    }
    writer->insert = Statement(writer->database, "INSERT INTO uploads (public_id, removal_name, created_at, size) VALUES (?1, ?2, ?3, ?4)");
    writer->removeByRemovalName = Statement(writer->database, "DELETE FROM uploads WHERE removal_name = ?1 RETURNING public_id");
    writer->removeCreatedBefore = Statement(writer->database,
        "DELETE FROM uploads WHERE public_id IN (SELECT public_id FROM uploads WHERE created_at <= ?1 LIMIT ?2) RETURNING public_id");
    writer->removeByPublicId = Statement(writer->database, "DELETE FROM uploads WHERE public_id = ?1");
    writer->allPublicIds = Statement(writer->database, "SELECT public_id FROM uploads");
    if (!writer->insert || !writer->removeByRemovalName || !writer->removeCreatedBefore || !writer->removeByPublicId || !writer->allPublicIds)
        return Opened::failure(std::string("cannot prepare index statements: ") + sqlite3_errmsg(writer->database));
    index->m_writer = std::move(writer);

    auto reader = index->openReader();
    if (!reader)
        return Opened::failure("cannot open index " + path + " for reading");
    index->m_idleReaders.push_back(std::move(reader));
    return Opened::success(std::move(index));
}

std::unique_ptr<UploadIndex::Connection> UploadIndex::openReader()
{
    auto reader = std::make_unique<Connection>();
    if (sqlite3_open_v2(m_path.c_str(), &reader->database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "vexo-backend: cannot open a reader on the index: %s\n", reader->database ? sqlite3_errmsg(reader->database) : "out of memory");
        return nullptr;
    }
    sqlite3_busy_timeout(reader->database, 5000);
    reader->createdAt = Statement(reader->database, "SELECT created_at FROM uploads WHERE public_id = ?1");
    if (!reader->createdAt)
        return nullptr;
    return reader;
}

bool UploadIndex::insert(std::string_view publicId, std::string_view removalName, double createdAt, size_t size)
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->insert);
    use.bind(1, publicId);
    use.bind(2, removalName);
    use.bind(3, createdAt);
    use.bind(4, static_cast<sqlite3_int64>(size));
    const int status = use.step();
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: index insert failed: %s\n", sqlite3_errmsg(m_writer->database));
        return false;
    }
    return true;
}

std::optional<double> UploadIndex::createdAt(std::string_view publicId)
{
    ReaderLease lease(*this);
    if (!lease.get())
        return std::nullopt;
    Use use(lease.get()->createdAt);
    use.bind(1, publicId);
    if (use.step() != SQLITE_ROW)
        return std::nullopt;
    return use.real(0);
}

std::optional<std::string> UploadIndex::removeByRemovalName(std::string_view removalName)
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->removeByRemovalName);
    use.bind(1, removalName);
    std::optional<std::string> publicId;
    int status = SQLITE_ROW;
    while ((status = use.step()) == SQLITE_ROW)
        publicId = use.text(0);
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: index removal failed: %s\n", sqlite3_errmsg(m_writer->database));
        return std::nullopt;
    }
    return publicId;
}

std::vector<std::string> UploadIndex::removeCreatedBefore(double cutoff, size_t limit)
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->removeCreatedBefore);
    use.bind(1, cutoff);
    use.bind(2, static_cast<sqlite3_int64>(limit));
    std::vector<std::string> publicIds;
    int status = SQLITE_ROW;
    while ((status = use.step()) == SQLITE_ROW)
        publicIds.push_back(use.text(0));
    if (status != SQLITE_DONE) {
        std::fprintf(stderr, "vexo-backend: index sweep failed: %s\n", sqlite3_errmsg(m_writer->database));
        return {};
    }
    return publicIds;
}

bool UploadIndex::removeByPublicId(std::string_view publicId)
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->removeByPublicId);
    use.bind(1, publicId);
    return use.step() == SQLITE_DONE && sqlite3_changes(m_writer->database) > 0;
}

std::vector<std::string> UploadIndex::allPublicIds()
{
    std::lock_guard lock(m_writerMutex);
    Use use(m_writer->allPublicIds);
    std::vector<std::string> publicIds;
    while (use.step() == SQLITE_ROW)
        publicIds.push_back(use.text(0));
    return publicIds;
}

}
