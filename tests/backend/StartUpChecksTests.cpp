// What the service refuses to start on: an index it cannot read whole (it cannot tell which
// uploads it holds), uploads without any index, and a data folder it cannot write in. Each
// refusal deletes nothing and says what the operator can do.

#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::TestJPEG;

namespace {

std::string randomName(std::mt19937_64& random)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    for (int index = 0; index < 32; ++index)
        name += digits[random() % 16];
    return name;
}

size_t filesIn(const std::string& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// A data folder with a few real uploads and many more rows and files added as the service
// would have made them, so that the index spans many pages.
class DataFolder {
public:
    DataFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-startup-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        m_dataDir = m_root + "/data";
        {
            BackendProcess::Options options;
            options.dataDir = m_dataDir;
            BackendProcess backend(options);
            BackendClient client(backend.baseURL());
            for (unsigned seed = 0; seed < 3; ++seed)
                EXPECT_EQ(client.upload(TestJPEG::make(8, 8, seed)).status, 200);
        }
        sqlite3* database = nullptr;
        sqlite3_open(indexPath().c_str(), &database);
        sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
        std::mt19937_64 random(7);
        const double now = static_cast<double>(::time(nullptr));
        for (int row = 0; row < 2000; ++row) {
            const std::string publicId = randomName(random);
            const std::string sql = "INSERT INTO uploads VALUES ('" + publicId + "', '" + randomName(random) + "', " + std::to_string(now) + ", 10)";
            sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr);
            std::ofstream(m_dataDir + "/uploads/" + publicId + ".jpg") << "0123456789";
        }
        sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
        // The last connection to close moves the WAL into the database file.
        sqlite3_close(database);
        m_files = filesIn(uploads());
    }
    ~DataFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string indexPath() const { return m_dataDir + "/index.sqlite3"; }
    std::string uploads() const { return m_dataDir + "/uploads"; }
    size_t files() const { return m_files; }

    BackendProcess::Run start() const { return BackendProcess::runOnce({ "--listen", "127.0.0.1:0", "--data-dir", m_dataDir }); }

    void damagePage(size_t page) const
    {
        std::fstream file(indexPath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(page * 4096));
        const std::string garbage(4096, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

private:
    std::string m_root;
    std::string m_dataDir;
    size_t m_files { 0 };
};

}

TEST(BackendStartUp, anIndexThatCannotBeReadWholeStopsStartUpAndDeletesNothing)
{
    const struct {
        const char* what;
        std::function<void(const DataFolder&)> harm;
        const char* advice;
    } cases[] = {
        { "a damaged page in the rows", [](const DataFolder& data) { data.damagePage(std::filesystem::file_size(data.indexPath()) / 4096 / 3); }, ".recover" },
        { "a damaged header", [](const DataFolder& data) { data.damagePage(0); }, ".recover" },
        { "a damaged last page", [](const DataFolder& data) { data.damagePage(std::filesystem::file_size(data.indexPath()) / 4096 - 1); }, ".recover" },
        { "no index", [](const DataFolder& data) { std::filesystem::remove(data.indexPath()); }, "move the uploads folder away" },
        { "an empty index", [](const DataFolder& data) {
             sqlite3* database = nullptr;
             sqlite3_open(data.indexPath().c_str(), &database);
             sqlite3_exec(database, "DELETE FROM uploads", nullptr, nullptr, nullptr);
             sqlite3_close(database); }, "move the uploads folder away" },
    };
    for (const auto& testCase : cases) {
        const DataFolder data;
        ASSERT_GT(data.files(), 2000u);
        testCase.harm(data);
        const auto run = data.start();
        EXPECT_FALSE(run.started) << testCase.what;
        EXPECT_EQ(run.exitStatus, 1) << testCase.what;
        EXPECT_NE(run.errors.find("Nothing was deleted"), std::string::npos) << testCase.what << ": " << run.errors;
        EXPECT_NE(run.errors.find(testCase.advice), std::string::npos) << testCase.what << ": " << run.errors;
        EXPECT_EQ(filesIn(data.uploads()), data.files()) << testCase.what;
    }
}

TEST(BackendStartUp, aDataFolderThatCannotBeWrittenStopsStartUpWithTheReason)
{
    // Root passes every permission check, so the folder is made unwritable with mounts, in a
    // mount namespace of the service's own that ends with it.
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and unshare for a private mount namespace";
    const struct {
        const char* what;
        const char* mount;
        const char* reason;
    } cases[] = {
        { "read-only uploads folder", "mount -t tmpfs -o ro tmpfs \"$d/uploads\"", "cannot write in" },
        { "read-only index", ": > \"$d/index.sqlite3\" && mount --bind \"$d/index.sqlite3\" \"$d/index.sqlite3\" && mount -o remount,bind,ro \"$d/index.sqlite3\"",
            "index" },
    };
    for (const auto& testCase : cases) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-startup-XXXXXX").string();
        const std::string root = ::mkdtemp(pattern.data());
        const std::string dataDir = root + "/data";
        std::filesystem::create_directories(dataDir + "/uploads");
        const std::string script = std::string("d=$1; shift; ") + testCase.mount + " && exec \"$@\"";
        const auto run = BackendProcess::runOnce({ "--listen", "127.0.0.1:0", "--data-dir", dataDir },
            { "unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", dataDir });
        EXPECT_FALSE(run.started) << testCase.what;
        EXPECT_EQ(run.exitStatus, 1) << testCase.what << ": " << run.errors;
        EXPECT_NE(run.errors.find(testCase.reason), std::string::npos) << testCase.what << ": " << run.errors;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

TEST(BackendStartUp, uploadsTheIndexLostAreKeptAsideNeitherDeletedNorServed)
{
    // Acknowledged uploads whose rows the index no longer has: rows that were only in the WAL
    // when the service was killed and the WAL was then lost, emptied or zeroed; or rows newer
    // than a copy of the index that was put back. Start-up keeps every such file, out of reach.
    const struct {
        const char* what;
        bool killed; // the second batch's rows are only in the WAL, the service killed
        std::function<void(const std::string& dataDir, const std::string& copy)> harm;
    } cases[] = {
        { "WAL deleted", true, [](const std::string& dataDir, const std::string&) { std::filesystem::remove(dataDir + "/index.sqlite3-wal"); } },
        { "WAL emptied", true, [](const std::string& dataDir, const std::string&) { std::filesystem::resize_file(dataDir + "/index.sqlite3-wal", 0); } },
        { "WAL zeroed", true, [](const std::string& dataDir, const std::string&) {
             const std::string wal = dataDir + "/index.sqlite3-wal";
             const auto size = std::filesystem::file_size(wal);
             std::ofstream(wal, std::ios::binary | std::ios::in) << std::string(size, '\0'); } },
        { "an older index put back", false, [](const std::string& dataDir, const std::string& copy) {
             std::filesystem::copy_file(copy, dataDir + "/index.sqlite3", std::filesystem::copy_options::overwrite_existing); } },
    };
    for (const auto& testCase : cases) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-startup-XXXXXX").string();
        const std::string root = ::mkdtemp(pattern.data());
        BackendProcess::Options options;
        options.dataDir = root + "/data";
        BackendProcess backend(options);
        const auto uploadSome = [&](unsigned seed) {
            std::vector<std::pair<std::string, std::string>> uploads; // path, bytes
            BackendClient client(backend.baseURL());
            for (unsigned index = 0; index < 5; ++index) {
                const std::string jpeg = TestJPEG::make(8, 8, seed + index);
                const auto reply = client.upload(jpeg);
                EXPECT_EQ(reply.status, 200);
                uploads.emplace_back(BackendClient::pathOf(reply.json().value("imageUrl", "")), jpeg);
            }
            return uploads;
        };
        const auto kept = uploadSome(0);
        ASSERT_EQ(backend.stop(), 0); // the index now holds these rows in its main file
        const std::string copy = root + "/index-copy.sqlite3";
        std::filesystem::copy_file(options.dataDir + "/index.sqlite3", copy);
        backend.restart();

        // A reader that holds its snapshot keeps any checkpoint from copying the second batch
        // into the main file: its rows stay in the WAL only.
        sqlite3* reader = nullptr;
        sqlite3_open((options.dataDir + "/index.sqlite3").c_str(), &reader);
        sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM uploads;", nullptr, nullptr, nullptr);
        const auto lost = uploadSome(100);
        if (testCase.killed) {
            ::kill(backend.pid(), SIGKILL);
            EXPECT_EQ(backend.stop(), 128 + SIGKILL);
        }
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        if (!testCase.killed) {
            ASSERT_EQ(backend.stop(), 0);
        }

        testCase.harm(options.dataDir, copy);
        backend.restart();
        EXPECT_TRUE(backend.waitForMessage("start-up kept aside 5 files")) << testCase.what;
        BackendClient client(backend.baseURL());
        for (const auto& [path, jpeg] : kept) {
            const auto image = client.get(path);
            EXPECT_EQ(image.status, 200) << testCase.what;
            EXPECT_EQ(image.body, jpeg) << testCase.what;
        }
        for (const auto& [path, jpeg] : lost) {
            EXPECT_EQ(client.get(path).status, 404) << testCase.what << ": not served without a row";
            std::ifstream file(options.dataDir + "/kept-aside/" + path.substr(3), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes, jpeg) << testCase.what << ": the file is kept";
        }
        EXPECT_EQ(filesIn(options.dataDir + "/uploads"), kept.size()) << testCase.what;
        ASSERT_EQ(backend.stop(), 0);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}
