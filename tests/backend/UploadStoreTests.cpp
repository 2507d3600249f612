#include "backend/UploadStore.h"

#include <gtest/gtest.h>

#include <filesystem>

using vexo::backend::UploadStore;

namespace {

class UploadStoreTest : public ::testing::Test {
protected:
    UploadStoreTest()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-store-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        store = open();
    }
    ~UploadStoreTest() override
    {
        store.reset();
        std::filesystem::remove_all(root);
    }

    std::unique_ptr<UploadStore> open()
    {
        auto opened = UploadStore::open(root, 100, [this] { return now; });
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(opened.value()) : nullptr;
    }

    std::string root;
    double now { 1'000'000 };
    std::unique_ptr<UploadStore> store;
};

}

TEST_F(UploadStoreTest, anUploadLivesUntilItsRetentionEnds)
{
    const auto stored = store->store("first");
    ASSERT_TRUE(stored);
    now = 1'000'099.5;
    EXPECT_EQ(store->read(stored->publicId), "first");
    now = 1'000'100;
    EXPECT_FALSE(store->read(stored->publicId)) << "expired at exactly the retention time";
    EXPECT_TRUE(std::filesystem::exists(root + "/uploads/" + stored->publicId + ".jpg")) << "until the sweep";
}

TEST_F(UploadStoreTest, theSweepRemovesOnlyExpiredUploads)
{
    std::vector<UploadStore::Stored> old;
    for (int index = 0; index < 1200; ++index) // more than one sweep batch
        old.push_back(*store->store("old"));
    now += 50;
    const auto young = store->store("young");
    now += 50;

    EXPECT_EQ(store->sweepExpired(), old.size());
    EXPECT_EQ(store->read(young->publicId), "young");
    EXPECT_FALSE(store->remove(old.front().removalName));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root + "/uploads"))
        ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(store->sweepExpired(), 0u);
}

TEST_F(UploadStoreTest, removalTakesTheRemovalNameAndNothingElse)
{
    const auto stored = store->store("bytes");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->publicId, stored->removalName);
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
    std::filesystem::remove(root + "/uploads/" + lost->publicId + ".jpg");

    store = open();
    const auto result = store->reconcile();
    EXPECT_EQ(result.filesRemoved, 0u);
    EXPECT_EQ(result.recordsRemoved, 1u);
    EXPECT_EQ(store->read(kept->publicId), "kept");
    EXPECT_FALSE(store->remove(lost->removalName));
}
