// The service as a whole: expiry (in this process, on a clock the test moves), then as its
// own process start-up reconciliation, many clients at once, the request log and shutting down.

#include "backend/Service.h"
#include "tests/backend/ManualClock.h"
#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using vexo::test::BackendClient;
using vexo::test::BackendProcess;
using vexo::test::ManualClock;
using vexo::test::TestJPEG;

namespace {

// Direct access to the service's index, as an operator's tool would have.
class IndexFile {
public:
    // Opens the same index the service uses. The five-second busy timeout lets reads and writes
    // wait while the running service holds the database locked, instead of failing at once.
    explicit IndexFile(const std::string& dataDir)
    {
        sqlite3_open((dataDir + "/index.sqlite3").c_str(), &m_database);
        sqlite3_busy_timeout(m_database, 5000);
    }
    ~IndexFile() { sqlite3_close(m_database); }

    bool execute(const std::string& sql) { return sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Counts the rows of the uploads table that match the given SQL condition; the default "1"
    // matches every row. The result stays -1 if the query fails, because the callback that stores
    // the count then never runs.
    long long count(const std::string& where = "1")
    {
        long long result = -1;
        sqlite3_exec(
            m_database, ("SELECT COUNT(*) FROM uploads WHERE " + where).c_str(),
            [](void* out, int, char** values, char**) {
                *static_cast<long long*>(out) = std::atoll(values[0]);
                return 0;
            },
            &result, nullptr);
        return result;
    }

private:
    sqlite3* m_database { nullptr };
};

// Takes the 32 characters after the last slash of an image address. The tests use this as the
// upload's public name and, with ".jpg" added, as its file name under uploads.
std::string publicIdOf(const std::string& imageURL)
{
    return imageURL.substr(imageURL.rfind('/') + 1, 32);
}

// The service in this process on a clock the test moves, for what happens as uploads age.
class AgingService {
public:
    // Starts the service in this process, in a fresh temporary data folder, on port 0 so the
    // system picks a free port. It runs on the shared ManualClock, so uploads age only when a test
    // advances that clock.
    AgingService(double retentionSeconds, double sweepIntervalSeconds)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-aging-XXXXXX").string();
        m_dataDir = ::mkdtemp(pattern.data());
        vexo::backend::Config config;
        config.listen = { "127.0.0.1", 0 };
        config.dataDir = m_dataDir;
        config.retentionSeconds = retentionSeconds;
        config.sweepIntervalSeconds = sweepIntervalSeconds;
        auto started = vexo::backend::Service::start(config, clock);
        if (!started)
            throw std::runtime_error("the service did not start: " + started.error());
        m_service = std::move(started.value());
    }
    ~AgingService()
    {
        // The service stops before its folder is removed, so it no longer uses the files being
        // deleted.
        m_service.reset();
        std::filesystem::remove_all(m_dataDir);
    }

    const std::string& baseURL() const { return m_service->listenURL(); }
    const std::string& dataDir() const { return m_dataDir; }

    // Handed to Service::start, so the test and the service read the same time.
    const std::shared_ptr<ManualClock> clock { std::make_shared<ManualClock>() };

private:
    std::string m_dataDir;
    std::unique_ptr<vexo::backend::Service> m_service;
};

}

TEST(BackendService, sweepsUploadsOnceTheirRetentionIsOver)
{
    // Retention is 100 seconds and the sweep runs every 60. After 60 seconds the first sweep finds
    // an upload 60 seconds old and keeps it. After 120 seconds the second sweep finds it 120
    // seconds old, past its retention, and deletes both file and row.
    AgingService backend(100, 60);
    BackendClient client(backend.baseURL());

    const auto reply = client.upload(TestJPEG::make()).json();
    const std::string path = BackendClient::pathOf(reply["imageUrl"]);
    const std::string file = backend.dataDir() + "/uploads/" + publicIdOf(reply["imageUrl"]) + ".jpg";
    ASSERT_TRUE(backend.clock->advance(60));
    EXPECT_EQ(client.get(path).status, 200) << "a sweep within the retention time keeps it";
    EXPECT_TRUE(std::filesystem::exists(file));

    ASSERT_TRUE(backend.clock->advance(60));
    EXPECT_EQ(client.get(path).status, 404);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(IndexFile(backend.dataDir()).count(), 0);
    // Removing an upload that has already been swept reports status 0, not 1.
    EXPECT_EQ(client.remove(reply["fileName"].get<std::string>()).json()["status"], 0);
}

TEST(BackendService, expiredUploadsAreGoneEvenBeforeTheSweep)
{
    // A sweep interval of 3600 keeps the sweep from running during this test, so only the age
    // check at request time can hide the upload.
    AgingService backend(100, 3600);
    BackendClient client(backend.baseURL());

    const auto reply = client.upload(TestJPEG::make()).json();
    const std::string path = BackendClient::pathOf(reply["imageUrl"]);
    ASSERT_TRUE(backend.clock->advance(99.5));
    EXPECT_EQ(client.get(path).status, 200);
    // At exactly 100 seconds the upload counts as expired: an age equal to the retention is
    // treated as over.
    ASSERT_TRUE(backend.clock->advance(0.5));
    EXPECT_EQ(client.get(path).status, 404);
    EXPECT_EQ(IndexFile(backend.dataDir()).count(), 1) << "the sweep has not run yet";
}

TEST(BackendService, startUpReconcilesFilesAndIndex)
{
    BackendProcess backend;
    BackendClient client(backend.baseURL());
    const std::string jpeg = TestJPEG::make(10, 10, 9);
    const auto healthy = client.upload(jpeg).json();
    const std::string healthyPath = BackendClient::pathOf(healthy["imageUrl"]);
    // The service stops cleanly before the folder is changed, so the test edits files and an index
    // that the service is not using.
    ASSERT_EQ(backend.stop(), 0);

    const std::string uploads = backend.dataDir() + "/uploads/";
    // Start-up must remove three files: a .jpg named like an upload but without a row, a file that
    // is not an upload, and a partial file in incoming.
    const std::string orphanFile = uploads + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.jpg";
    const std::string strayFile = uploads + "notes.txt";
    const std::string partial = backend.dataDir() + "/incoming/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.part";
    for (const auto& path : { orphanFile, strayFile, partial })
        std::ofstream(path) << jpeg;
    const std::string orphanRecord = "cccccccccccccccccccccccccccccccc";
    {
        IndexFile index(backend.dataDir());
        // This adds a row whose file does not exist; together with the healthy upload, the index
        // then holds two rows.
        ASSERT_TRUE(index.execute("INSERT INTO uploads VALUES ('" + orphanRecord + "', 'dddddddddddddddddddddddddddddddd', strftime('%s','now'), 10)"));
        ASSERT_EQ(index.count(), 2);
    }

    // After the restart only the healthy upload remains, both in the folder and in the index. It
    // is still served with its original bytes and can still be removed once.
    backend.restart();
    EXPECT_FALSE(std::filesystem::exists(orphanFile));
    EXPECT_FALSE(std::filesystem::exists(strayFile));
    EXPECT_FALSE(std::filesystem::exists(partial));
    IndexFile index(backend.dataDir());
    EXPECT_EQ(index.count("public_id = '" + orphanRecord + "'"), 0);
    EXPECT_EQ(index.count(), 1);

    BackendClient restarted(backend.baseURL());
    const auto image = restarted.get(healthyPath);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, jpeg);
    EXPECT_EQ(restarted.remove(healthy["fileName"].get<std::string>()).json()["status"], 1);
}

TEST(BackendService, manyClientsUploadAtOnceAndGetDistinctNames)
{
    BackendProcess backend;
    // 16 threads each upload 20 distinct images, each thread on its own client, giving 320 uploads
    // in all.
    constexpr int threads = 16;
    constexpr int perThread = 20;
    struct Upload {
        std::string jpeg;
        std::string imageURL;
        std::string fileName;
    };
    std::vector<std::vector<Upload>> results(threads);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            BackendClient client(backend.baseURL());
            for (int index = 0; index < perThread; ++index) {
                Upload upload { TestJPEG::make(12, 12, static_cast<unsigned>(thread * 1000 + index)), {}, {} };
                const auto reply = client.upload(upload.jpeg);
                // A failed upload leaves imageURL empty, which the later ASSERT reports.
                if (reply.status == 200) {
                    const auto json = reply.json();
                    upload.imageURL = json.value("imageUrl", "");
                    upload.fileName = json.value("fileName", "");
                }
                results[static_cast<size_t>(thread)].push_back(std::move(upload));
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    std::set<std::string> names;
    BackendClient client(backend.baseURL());
    for (const auto& perClient : results) {
        for (const auto& upload : perClient) {
            ASSERT_FALSE(upload.imageURL.empty());
            names.insert(publicIdOf(upload.imageURL));
            names.insert(upload.fileName);
            const auto image = client.get(BackendClient::pathOf(upload.imageURL));
            EXPECT_EQ(image.status, 200);
            EXPECT_EQ(image.body, upload.jpeg);
        }
    }
    // Each of the 320 uploads adds a public name and a removal name to one set. So 640 entries
    // mean no name repeats, whether among the public names, among the removal names or across the
    // two.
    EXPECT_EQ(names.size(), 2u * threads * perThread) << "every public and removal name is distinct";
    // Waits for the log to count all 320 upload requests before the index is checked.
    EXPECT_TRUE(backend.waitForCount("POST", "/app/api/op/fetch.php", threads * perThread));
    EXPECT_EQ(IndexFile(backend.dataDir()).count(), threads * perThread);
}

TEST(BackendService, logsOneLinePerRequestWithoutSecrets)
{
    BackendProcess::Options options;
    options.apiKey = "the-secret-api-key";
    BackendProcess backend(options);
    BackendClient client(backend.baseURL());

    const auto upload = client.upload(TestJPEG::make()).json();
    const std::string removalName = upload["fileName"];
    // The correct key passes with 200 and a wrong one gets 403, yet neither key may appear in the
    // log.
    client.post("/app/controls/init.php", "api=the-secret-api-key&app_version&app_version=1.0", "application/x-www-form-urlencoded");
    client.post("/app/controls/init.php", "api=a-wrong-guess", "application/x-www-form-urlencoded");
    client.get("/app/api/op/search_redirect.php?image_url=https%3A%2F%2Fprivate.example%2Fa.jpg&search_engine=Google&platform=ios");
    client.remove(removalName);
    // A path that decodes to a line break must not forge a log line.
    client.exchange("GET /u/x%0AGET%20/forged%20200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");

    // The log keeps the path as it arrived, still escaped, so %0A stays text within a single line.
    ASSERT_TRUE(backend.waitForCount("GET", "/u/x%0AGET%20/forged%20200", 1));
    const auto lines = backend.requestLog();
    const std::vector<std::string> expected = {
        "POST /app/api/op/fetch.php 200 ",
        "POST /app/controls/init.php 200 ",
        "POST /app/controls/init.php 403 ",
        "GET /app/api/op/search_redirect.php 302 ",
        "POST /app/api/op/remove.php 200 ",
        "GET /u/x%0AGET%20/forged%20200 404 ",
    };
    ASSERT_EQ(lines.size(), expected.size());
    // Each line must start with the method, the path without its query and the status, and end
    // with the duration and the client address. The "?" check proves that no query string reached
    // the log.
    for (size_t index = 0; index < lines.size(); ++index) {
        EXPECT_TRUE(lines[index].starts_with(expected[index])) << lines[index];
        EXPECT_TRUE(lines[index].ends_with("ms 127.0.0.1")) << "the client's address ends the line: " << lines[index];
        for (const std::string secret : { "the-secret-api-key", "a-wrong-guess", removalName.c_str(), "private.example", "?" })
            EXPECT_EQ(lines[index].find(secret), std::string::npos) << lines[index];
    }
    // No separate line for /forged was made out of the escaped line break.
    EXPECT_EQ(backend.count("GET", "/forged"), 0u);
}

TEST(BackendService, finishesARequestUnderWayWhenAskedToStop)
{
    BackendProcess backend;
    BackendClient client(backend.baseURL());
    const std::string jpeg = TestJPEG::make(20, 20, 4);
    const std::string boundary = "B0B";
    const std::string body = BackendClient::uploadBody(jpeg, boundary);
    // Expect: 100-continue makes the service send an interim 100 before the body, which tells the
    // test the request has been taken up.
    const std::string head = "POST /app/api/op/fetch.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data; boundary=" + boundary
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";

    // Send the head and, once the service has taken the request up (its "100 Continue"), all
    // but the last bytes of the body; ask the service to stop, then finish the request.
    const auto hostStart = backend.baseURL().find("://") + 3;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(backend.port()));
    ::inet_pton(AF_INET, backend.baseURL().substr(hostStart, backend.baseURL().rfind(':') - hostStart).c_str(), &address.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    std::string interim;
    char buffer[4096];
    // Reads one byte at a time, so the loop stops at the end of the interim head and takes nothing
    // after it.
    for (ssize_t n; !interim.ends_with("\r\n\r\n") && (n = ::recv(fd, buffer, 1, 0)) > 0;)
        interim.append(buffer, static_cast<size_t>(n));
    ASSERT_TRUE(interim.starts_with("HTTP/1.1 100 ")) << interim;
    // The last 10 bytes are held back, so the request is still incomplete when the stop begins.
    const std::string firstPart = body.substr(0, body.size() - 10);
    ASSERT_EQ(::send(fd, firstPart.data(), firstPart.size(), MSG_NOSIGNAL), static_cast<ssize_t>(firstPart.size()));

    // stop() returns the process's exit status once the process has ended, so it runs on another
    // thread while this thread finishes the request.
    auto stopped = std::async(std::launch::async, [&] { return backend.stop(); });
    // Sending the rest only after the service reports that it is stopping makes the request
    // straddle the shutdown.
    ASSERT_TRUE(backend.waitForMessage("vexo-backend: stopping"));
    const std::string rest = body.substr(body.size() - 10);
    ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    std::string response;
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<size_t>(n));
    ::close(fd);

    // The upload completes with status 1, the process exits with 0, and the upload's row is in the
    // index.
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 ")) << response;
    EXPECT_NE(response.find("\"status\":1"), std::string::npos) << response;
    EXPECT_EQ(stopped.get(), 0) << "a clean exit after SIGTERM";
    EXPECT_EQ(IndexFile(backend.dataDir()).count(), 1);
}

TEST(BackendService, aSecondServiceCannotShareTheDataFolder)
{
    BackendProcess first;
    BackendProcess::Options options;
    options.dataDir = first.dataDir();
    // A second process pointed at the first one's data folder fails to start, and the first keeps
    // serving.
    EXPECT_THROW(BackendProcess second(options), std::runtime_error);
    EXPECT_EQ(BackendClient(first.baseURL()).get("/docs/terms.html").status, 200);
}

TEST(BackendService, concurrentRemovalsOfOneNameDeleteThatUploadOnlyAndOnce)
{
    // A removal retried while the first is under way, with other uploads committing in
    // between: only the named upload goes, exactly one removal reports it, and every other
    // upload keeps its row and its file, also across a restart.
    BackendProcess backend;
    // In each of 300 rounds the main thread uploads a victim. Then 4 removers ask to remove it at
    // once while 2 uploaders add new uploads.
    constexpr int rounds = 300;
    constexpr int removers = 4;
    constexpr int uploaders = 2;
    struct Kept {
        std::string jpeg;
        std::string path;
    };
    std::vector<Kept> kept;
    std::mutex keptMutex;
    std::string victim;
    std::atomic<int> removedReplies { 0 };
    std::atomic<int> failures { 0 };
    // Both barriers count the 6 workers plus the main thread. roundStart makes each worker read
    // victim only after the main thread has set it. roundEnd keeps the main thread from setting
    // the next victim until every worker is done.
    std::barrier roundStart(removers + uploaders + 1);
    std::barrier roundEnd(removers + uploaders + 1);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < removers + uploaders; ++worker) {
        workers.emplace_back([&, worker] {
            BackendClient client(backend.baseURL());
            for (int round = 0; round < rounds; ++round) {
                roundStart.arrive_and_wait();
                if (worker < removers) {
                    const auto reply = client.remove(victim).json();
                    // Status 1 means this removal deleted the upload and 0 means it was already
                    // gone; anything else counts as a failure.
                    if (reply.value("status", -1) == 1)
                        ++removedReplies;
                    else if (reply.value("status", -1) != 0)
                        ++failures;
                } else {
                    Kept upload { TestJPEG::make(8, 8, static_cast<unsigned>(round * 10 + worker)), {} };
                    const auto reply = client.upload(upload.jpeg);
                    if (reply.status == 200) {
                        upload.path = BackendClient::pathOf(reply.json()["imageUrl"]);
                        // The two uploaders append to kept at the same time, hence the mutex.
                        std::lock_guard lock(keptMutex);
                        kept.push_back(std::move(upload));
                    } else {
                        ++failures;
                    }
                }
                roundEnd.arrive_and_wait();
            }
        });
    }
    BackendClient client(backend.baseURL());
    for (int round = 0; round < rounds; ++round) {
        const auto reply = client.upload(TestJPEG::make(8, 8, static_cast<unsigned>(round)));
        victim = reply.json().value("fileName", "");
        roundStart.arrive_and_wait();
        roundEnd.arrive_and_wait();
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures, 0);
    // Exactly one of the 4 removers reports the deletion in each round, so there are 300 such
    // replies in all.
    EXPECT_EQ(removedReplies, rounds) << "one removal per name reports it";

    // Checks that each kept upload is served with its bytes and that the index holds exactly one
    // row per kept upload, so no removal touched anything but its victim.
    const auto everyKeptUploadIsServed = [&](const std::string& when) {
        BackendClient reader(backend.baseURL());
        size_t lost = 0;
        for (const auto& upload : kept) {
            const auto image = reader.get(upload.path);
            lost += image.status == 200 && image.body == upload.jpeg ? 0 : 1;
        }
        EXPECT_EQ(lost, 0u) << when << ": uploads lost of " << kept.size();
        EXPECT_EQ(IndexFile(backend.dataDir()).count(), static_cast<long long>(kept.size())) << when;
    };
    // 2 uploaders over 300 rounds give 600 kept uploads.
    ASSERT_EQ(kept.size(), static_cast<size_t>(rounds * uploaders));
    everyKeptUploadIsServed("before the restart");
    backend.restart();
    everyKeptUploadIsServed("after the restart");
}
