/*
 * Tests UploadStore in a fresh temporary folder for each test, with a clock the test sets by hand
 * through the atomic `now`, so expiry is checked at exact instants and not by waiting. The fixture
 * opens the store with a retention of 100 s, and reopens it wherever a test needs persistence,
 * reconciliation or a free-space reserve checked at start-up. storeAll runs many storeAsync calls
 * at once and blocks until every completion has arrived, so the tests also exercise concurrent
 * stores.
 */
#include "backend/UploadStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using vexo::backend::UploadStore;

namespace {

class UploadStoreTest : public ::testing::Test {
protected:
    UploadStoreTest()
    {
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-store-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        store = open();
    }
    ~UploadStoreTest() override
    {
        // The store goes before its folder does, so it is not still holding files in a folder
        // being deleted.
        store.reset();
        std::filesystem::remove_all(root);
    }

    std::unique_ptr<UploadStore> open(uint64_t minFreeBytes = 0)
    {
        // The clock lambda reads `now` on every call, so assigning `now` in a test moves the
        // store's time; a minFreeBytes of 0 sets no reserve.
        auto opened = UploadStore::open(root, 100, [this] { return now.load(); }, minFreeBytes);
        EXPECT_TRUE(opened) << opened.error();
        // A failed open is a non-fatal failure that yields null; the test then fails at its first
        // use of the store.
        return opened ? std::move(opened.value()) : nullptr;
    }

    // Stores each source through storeAsync, all at once, and waits for every completion.
    template<typename Source>
    std::vector<UploadStore::StoreResult> storeAll(const std::vector<Source>& sources)
    {
        std::mutex mutex;
        std::condition_variable done;
        // Results are kept by source position, so the returned order matches the input whatever
        // order the completions arrive in.
        std::vector<std::optional<UploadStore::StoreResult>> results(sources.size());
        size_t pending = sources.size();
        const auto callingThread = std::this_thread::get_id();
        for (size_t index = 0; index < sources.size(); ++index) {
            // The callback captures locals by reference; this holds only because storeAll does not
            // return until pending reaches zero.
            store->storeAsync(sources[index], [&, index](UploadStore::StoreResult result) {
                // The caller is blocked in wait while completions arrive, so a completion on the
                // calling thread can only have run inside storeAsync itself.
                EXPECT_NE(std::this_thread::get_id(), callingThread) << "never called from within storeAsync";
                std::lock_guard lock(mutex);
                results[index] = std::move(result);
                if (--pending == 0)
                    done.notify_one();
            });
        }
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and a notify sent before the wait begins.
        done.wait(lock, [&] { return pending == 0; });
        std::vector<UploadStore::StoreResult> all;
        for (auto& result : results)
            all.push_back(std::move(*result));
        return all;
    }

    std::string root;
    // A double, so a test can set a moment such as 1'000'099.5, half a second before expiry.
    std::atomic<double> now { 1'000'000 };
    std::unique_ptr<UploadStore> store;
};

}

TEST_F(UploadStoreTest, anUploadLivesUntilItsRetentionEnds)
{
    const auto stored = store->store("first");
    ASSERT_TRUE(stored);
    // Stored at 1'000'000: 99.5 s later it is still served, and at exactly 100 s it is not.
    now = 1'000'099.5;
    EXPECT_EQ(store->read(stored->publicId), "first");
    now = 1'000'100;
    EXPECT_FALSE(store->read(stored->publicId)) << "expired at exactly the retention time";
    EXPECT_TRUE(std::filesystem::exists(root + "/uploads/" + stored->publicId + ".jpg")) << "until the sweep";
}

TEST_F(UploadStoreTest, theSweepRemovesOnlyExpiredUploads)
{
    std::vector<UploadStore::Stored> old;
    for (auto& result : storeAll(std::vector<std::string>(1200, "old"))) // more than one sweep batch
        old.push_back(*result);
    // The old uploads are stored at t, the young one at t + 50, and the sweep runs at t + 100, so
    // only the old ones have reached their retention.
    now += 50;
    const auto young = store->store("young");
    now += 50;

    EXPECT_EQ(store->sweepExpired().expired, old.size());
    EXPECT_EQ(store->read(young->publicId), "young");
    // Swept uploads lose their removal names along with their files.
    EXPECT_FALSE(store->remove(old.front().removalName));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root + "/uploads"))
        ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(store->sweepExpired().expired, 0u);
}

TEST_F(UploadStoreTest, removalTakesTheRemovalNameAndNothingElse)
{
    const auto stored = store->store("bytes");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->publicId, stored->removalName);
    // Refused: the public id, a path out of the folder, an empty name, and a 32-character name the
    // store never issued.
    for (const std::string& other : { stored->publicId, std::string("../index.sqlite3"), std::string(), std::string(32, 'z') })
        EXPECT_FALSE(store->remove(other)) << other;
    EXPECT_EQ(store->read(stored->publicId), "bytes");
    EXPECT_TRUE(store->remove(stored->removalName));
    EXPECT_FALSE(store->read(stored->publicId));
    EXPECT_FALSE(std::filesystem::exists(root + "/uploads/" + stored->publicId + ".jpg"));
}

TEST_F(UploadStoreTest, servesOnlyRegularFilesOfItsOwn)
{
    const auto stored = store->store("bytes");
    ASSERT_TRUE(stored);
    const std::string file = root + "/uploads/" + stored->publicId + ".jpg";
    std::filesystem::remove(file);
    // The stored file is swapped for a link to a system file.
    std::filesystem::create_symlink("/etc/hostname", file);
    EXPECT_FALSE(store->read(stored->publicId)) << "a symbolic link is never followed";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(store->read(stored->publicId)) << "only a regular file is served";
}

TEST_F(UploadStoreTest, survivesReopeningAndReconcilesOnlyWhatIsBroken)
{
    const auto kept = store->store("kept");
    const auto lost = store->store("lost");
    store.reset();
    // With the store closed, one file is deleted, leaving an index record that has no file.
    std::filesystem::remove(root + "/uploads/" + lost->publicId + ".jpg");

    store = open();
    const auto result = store->reconcile();
    // The surviving file matches its record, so nothing is kept aside; only the record without a
    // file goes.
    EXPECT_EQ(result.filesKeptAside, 0u);
    EXPECT_EQ(result.recordsRemoved, 1u);
    EXPECT_EQ(store->read(kept->publicId), "kept");
    EXPECT_FALSE(store->remove(lost->removalName));
}

TEST_F(UploadStoreTest, storesAByteRangeOfAFileWithoutBlockingTheCaller)
{
    // The picture inside a request body that was streamed to a file, framing around it.
    const std::string body = "--frame--" + std::string(200'000, 'p') + "--end--";
    const std::string path = root + "/body";
    std::ofstream(path, std::ios::binary) << body;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Offset 9 skips the nine bytes of "--frame--" and 200'000 bytes end just before "--end--";
    // all eight stores read from the same descriptor.
    const UploadStore::FileRange range { fd, 9, 200'000 };
    const auto results = storeAll(std::vector<UploadStore::FileRange>(8, range));
    ::close(fd);
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(store->read(result->publicId), body.substr(9, 200'000));
    }
    const auto fails = [&](const UploadStore::FileRange& range) {
        const auto result = store->store(range);
        return !result && result.error == UploadStore::StoreError::Failed;
    };
    EXPECT_TRUE(fails({ -1, 0, 10 })) << "no file";
    const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Offset 9 plus the whole body size runs 9 bytes past the end of the file.
    EXPECT_TRUE(fails({ again, 9, body.size() })) << "a range past the end";
    ::close(again);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root + "/uploads"))
        ++files;
    EXPECT_EQ(files, results.size()) << "a failed upload leaves nothing behind";
}

TEST_F(UploadStoreTest, refusesUploadsBelowTheFreeSpaceReserveButStillRemoves)
{
    const auto stored = store->store("before");
    ASSERT_TRUE(stored);
    store.reset();
    // The reserve is given at open, so the store is reopened for it to apply.
    store = open(UINT64_C(1) << 60); // more than any disk has free
    const auto refused = store->store("after");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error, UploadStore::StoreError::NoSpace);
    // With the reserve unmet, even zero bytes have no room.
    EXPECT_FALSE(store->hasRoomFor(0));
    EXPECT_TRUE(store->remove(stored->removalName));
}

TEST_F(UploadStoreTest, filesKeptAsideAreDeletedOnceKeptForTheRetentionTime)
{
    ASSERT_TRUE(store->store("listed")); // an index with rows: start-up takes it for this folder's
    store.reset();
    const std::string stray = "0123456789abcdef0123456789abcdef.jpg";
    std::ofstream(root + "/uploads/" + stray) << "stray";
    store = open();
    const auto reconciled = store->reconcile();
    EXPECT_EQ(reconciled.filesKeptAside, 1u);
    EXPECT_FALSE(store->read(stray.substr(0, 32)));
    EXPECT_TRUE(std::filesystem::exists(root + "/kept-aside/" + stray));

    struct stat status {};
    ASSERT_EQ(::stat((root + "/kept-aside/" + stray).c_str(), &status), 0);
    // The ctime is when the file was moved aside; the kept-aside retention is measured from it, as
    // with uploads.
    const double keptAt = static_cast<double>(status.st_ctim.tv_sec) + static_cast<double>(status.st_ctim.tv_nsec) / 1e9;
    now = keptAt + 99;
    EXPECT_EQ(store->sweepExpired().keptAsideDeleted, 0u);
    EXPECT_TRUE(std::filesystem::exists(root + "/kept-aside/" + stray));
    now = keptAt + 100; // the retention time of 100 s since it was kept aside
    // Exactly 100 s after being kept aside, the file goes, the same boundary as for uploads.
    EXPECT_EQ(store->sweepExpired().keptAsideDeleted, 1u);
    EXPECT_FALSE(std::filesystem::exists(root + "/kept-aside/" + stray));
}
