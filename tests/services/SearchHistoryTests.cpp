/*
 * Tests the search history folder. It checks how a save time maps to a file name and back, and how
 * saveToSearchHistory writes a new picture or moves a recorded one. It also checks that a taken
 * name is skipped for the next larger double, that stale temporary files are cleared, that names
 * leaving the folder are refused, and how Misc::eraseSearchHistory removes the folder.
 * HistoryFixture gives each test its own home, resets the shared Image record and pins kit::Date's
 * clock, so file names are predictable. The helpers entries and contents read the folder directly
 * to check what the saves left behind.
 */
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/graphics/Image.h"
#include "services/Image.h"
#include "services/Misc.h"
#include "services/SearchHistory.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestJPEG.h"
#include "tests/support/faults/RenameFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

using namespace vexo;

namespace {

// Sorted so comparisons do not depend on directory order; a folder that does not exist reads as
// empty.
std::vector<std::string> entries()
{
    auto names = kit::FileManager::defaultManager().contentsOfDirectory(SearchHistory::folderPath()).value_or(std::vector<std::string> {});
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> contents(const std::string& name)
{
    // folderPath ends in a slash, so the name is appended directly.
    return kit::FileManager::defaultManager().contentsAtPath(SearchHistory::folderPath() + name).value_or(std::vector<uint8_t> {});
}

// A home of our own, an empty current-search record and a clock that stands still at `now`.
class HistoryFixture {
public:
    // The clock is pinned before the record is reset.
    explicit HistoryFixture(double now = 1700000000.0) { setNow(now); Image::shared().reset(); }
    // An empty provider puts kit::Date back on the real clock.
    ~HistoryFixture() { kit::Date::setNowProviderForTesting({}); Image::shared().reset(); }
    void setNow(double now) { kit::Date::setNowProviderForTesting([now] { return now; }); }
    test::TempHome home;
};

// The next representable double above time. Near 1.7e9 that is 2^-22 s later, which names as
// 1700000000.0000002.
double nextTime(double time)
{
    return std::nextafter(time, std::numeric_limits<double>::infinity());
}

}

// A name is the shortest decimal that reads back to the same double, always with a point and never
// with an exponent, plus ".jpg"; NaN and infinity give no name.
TEST(SearchHistory, fileNamesAreTheShortestDecimalWithAPoint)
{
    const struct {
        double time;
        const char* name;
    } cases[] = {
        { 1700000000.0, "1700000000.0.jpg" },
        { 1700000000.25, "1700000000.25.jpg" },
        { 1700000000.1, "1700000000.1.jpg" },
        { 1712345678.123456, "1712345678.123456.jpg" },
        { 1700000000.0 + 0x1p-22, "1700000000.0000002.jpg" },
        { 0.0, "0.0.jpg" },
        { 0.5, "0.5.jpg" },
        { 1e-7, "0.0000001.jpg" },
        { 1e21, "1000000000000000000000.0.jpg" },
        { -1.5, "-1.5.jpg" },
    };
    for (const auto& row : cases)
        EXPECT_EQ(SearchHistory::fileName(row.time), row.name) << row.time;
    EXPECT_FALSE(SearchHistory::fileName(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(SearchHistory::fileName(std::numeric_limits<double>::infinity()));
}

TEST(SearchHistory, fileNamesReadBackAsTheSameDouble)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> times(0, 4e9);
    // Adds hard cases to the random ones: the neighbours of 1.7e9, 0.1 + 0.2 (which is not 0.3),
    // the smallest denormal and 1e300, whose decimal forms are long.
    std::vector<double> samples { 1700000000.0, nextTime(1700000000.0), std::nextafter(1700000000.0, 0.0), 0.1 + 0.2, std::numeric_limits<double>::denorm_min(), 1e300 };
    for (int i = 0; i < 2000; ++i)
        samples.push_back(times(random));
    for (double time : samples) {
        const auto name = SearchHistory::fileName(time);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->find_first_of("eE"), std::string::npos) << *name;
        const auto back = SearchHistory::timeStamp(*name);
        ASSERT_TRUE(back) << *name;
        // Compared bit for bit, so even a one-ulp difference in reading back fails.
        EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(time)) << *name;
    }
    // Names without exactly one ".jpg" suffix, with an empty or non-numeric stem, or with spaces
    // are not read as times.
    for (const char* name : { "", ".jpg", "1700000000.0", "1700000000.0.png", "1700000000.0.jpg.jpg", "17x.jpg", " 1.0.jpg", "1.0 .jpg" })
        EXPECT_FALSE(SearchHistory::timeStamp(name)) << name;
}

TEST(SearchHistory, firstSaveMakesTheFolderAndWritesTheUnscaledPictureAtFullQuality)
{
    HistoryFixture fixture(1700000000.25);
    EXPECT_EQ(SearchHistory::folderPath(), fixture.home.appHome() + "/Documents/SearchHistory/");
    const auto image = test::TestJPEG::image(900, 700);

    saveToSearchHistory(image, std::nullopt);

    EXPECT_EQ(entries(), std::vector<std::string> { "1700000000.25.jpg" });
    // The saved bytes equal the unscaled picture encoded at quality 1.0, so no resize took place.
    EXPECT_EQ(contents("1700000000.25.jpg"), image->jpegData(1.0));
    const auto saved = kit::Image::fromData(contents("1700000000.25.jpg"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), image->size());
    EXPECT_EQ(Image::shared().savedFileName(), "1700000000.25.jpg");
}

TEST(SearchHistory, searchAgainMovesTheFileWithItsBytesInsteadOfWriting)
{
    HistoryFixture fixture(1700000000.0);
    saveToSearchHistory(test::TestJPEG::image(40, 30, 1), std::nullopt);
    const auto original = contents("1700000000.0.jpg");
    ASSERT_FALSE(original.empty());

    // Another picture with the old name: the file is moved, the new bytes are not written.
    fixture.setNow(1700000100.5);
    // The second argument names the file saved before: it is renamed to the new time and keeps its
    // old bytes.
    saveToSearchHistory(test::TestJPEG::image(64, 64, 2), std::string("1700000000.0.jpg"));
    EXPECT_EQ(entries(), std::vector<std::string> { "1700000100.5.jpg" });
    EXPECT_EQ(contents("1700000100.5.jpg"), original);
    EXPECT_EQ(Image::shared().savedFileName(), "1700000100.5.jpg");

    // The recorded file is gone: nothing is written and the record keeps its name.
    fixture.setNow(1700000200.0);
    // The named file no longer exists, so nothing is written.
    saveToSearchHistory(test::TestJPEG::image(40, 30), std::string("1700000000.0.jpg"));
    EXPECT_EQ(entries(), std::vector<std::string> { "1700000100.5.jpg" });
    EXPECT_EQ(Image::shared().savedFileName(), "1700000100.5.jpg");

    // A picture that cannot be encoded moves nothing either.
    saveToSearchHistory(kit::Image::empty(), std::string("1700000100.5.jpg"));
    saveToSearchHistory(nullptr, std::nullopt);
    EXPECT_EQ(entries(), std::vector<std::string> { "1700000100.5.jpg" });
    EXPECT_EQ(Image::shared().savedFileName(), "1700000100.5.jpg");
}

TEST(SearchHistory, savesInOneClockTickTakeTheNextLargerTimes)
{
    const double now = 1700000000.0;
    HistoryFixture fixture(now);
    const auto first = test::TestJPEG::image(20, 20, 1);
    const auto second = test::TestJPEG::image(20, 20, 2);
    const auto third = test::TestJPEG::image(20, 20, 3);
    saveToSearchHistory(first, std::nullopt);
    saveToSearchHistory(second, std::nullopt);
    // In one tick, the second save takes the next double after now.
    const auto secondName = *SearchHistory::fileName(nextTime(now));
    EXPECT_EQ(Image::shared().savedFileName(), secondName);
    // A search again in the same tick moves its file off a name it already holds.
    saveToSearchHistory(third, secondName);
    const auto thirdName = *SearchHistory::fileName(nextTime(nextTime(now)));
    EXPECT_EQ(Image::shared().savedFileName(), thirdName);

    auto expected = std::vector<std::string> { "1700000000.0.jpg", thirdName };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(contents("1700000000.0.jpg"), first->jpegData(1.0));
    EXPECT_EQ(contents(thirdName), second->jpegData(1.0));

    // A dangling link holding the name counts as taken; the save neither follows nor replaces it.
    fixture.setNow(1700000300.0);
    const auto outside = fixture.home.root() + "/outside.jpg";
    // Creates a link at the name a save at 1700000300.0 would take, pointing to a file that does
    // not exist.
    ASSERT_EQ(::symlink(outside.c_str(), (SearchHistory::folderPath() + "1700000300.0.jpg").c_str()), 0);
    saveToSearchHistory(third, std::nullopt);
    EXPECT_EQ(Image::shared().savedFileName(), SearchHistory::fileName(nextTime(1700000300.0)));
    // The link's target was never created, so the save did not write through the link.
    EXPECT_FALSE(kit::FileManager::defaultManager().fileExists(outside));
}

TEST(SearchHistory, savesAndMovesWorkWhereRenamesCannotRefuseToReplace)
{
    const double now = 1700000000.0;
    HistoryFixture fixture(now);
    // While in scope, renames that refuse to replace fail with EINVAL; refused() counts them, and
    // the saves must still give the same names.
    test::NoReplaceRenameUnsupported unsupported(EINVAL);
    const auto first = test::TestJPEG::image(40, 30, 1);
    const auto second = test::TestJPEG::image(40, 30, 2);
    saveToSearchHistory(first, std::nullopt);
    // The same tick: the taken name is still refused, and the next larger time is used.
    saveToSearchHistory(second, std::nullopt);
    const auto secondName = *SearchHistory::fileName(nextTime(now));
    EXPECT_EQ(Image::shared().savedFileName(), secondName);

    fixture.setNow(1700000100.5);
    saveToSearchHistory(test::TestJPEG::image(8, 8), std::string("1700000000.0.jpg"));
    auto expected = std::vector<std::string> { "1700000100.5.jpg", secondName };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(contents("1700000100.5.jpg"), first->jpegData(1.0));
    EXPECT_EQ(contents(secondName), second->jpegData(1.0));
    EXPECT_EQ(Image::shared().savedFileName(), "1700000100.5.jpg");
    EXPECT_GT(unsupported.refused(), 0);
}

TEST(SearchHistory, temporaryFilesAreNoEntriesAndTheNextSaveRemovesTheStaleOnes)
{
    // Per the table, a temporary name is a non-empty stem, then ".tmp-", then exactly six letters
    // or digits; five, seven or a '!' do not qualify.
    const std::pair<const char*, bool> names[] = {
        { "1700000000.0.jpg.tmp-Ab3xYz", true },
        { "x.tmp-000000", true },
        { "1700000000.0.jpg", false },
        { ".tmp-Ab3xYz", false },
        { "a.tmp-Ab3xY", false },
        { "a.tmp-Ab3xY!", false },
        { "a.tmp-Ab3xYz7", false },
    };
    for (const auto& [name, temporary] : names)
        EXPECT_EQ(SearchHistory::isTemporaryName(name), temporary) << name;

    HistoryFixture fixture(1700000100.0);
    auto& files = kit::FileManager::defaultManager();
    const auto folder = SearchHistory::folderPath();
    ASSERT_TRUE(files.createDirectory(folder, true));
    // Writes a file or makes a folder, then sets its access and change times ageSeconds into the
    // past without following links.
    const auto place = [&](const std::string& name, double ageSeconds, bool asFolder = false) {
        const auto path = folder + name;
        ASSERT_TRUE(asFolder ? files.createDirectory(path, false) : files.writeAtomically(path, std::string_view("x")));
        const auto changed = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(ageSeconds));
        const timespec times[2] = { { std::chrono::system_clock::to_time_t(changed), 0 }, { std::chrono::system_clock::to_time_t(changed), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Sixty seconds past the threshold, so these entries are clearly stale.
    const double stale = SearchHistory::staleTemporaryFileSeconds + 60;
    place("1700000000.0.jpg", stale);
    place("1700000000.5.jpg.tmp-Ab3xYz", stale);
    place("1700000001.0.jpg.tmp-Qq9Rr8", 1);
    place("notes.tmp-1", stale);
    place("old.jpg.tmp-Zz0Zz0", stale, true);

    // The save at 1700000100.0 adds its own entry and clears the stale temporary file before
    // returning.
    saveToSearchHistory(test::TestJPEG::image(8, 8), std::nullopt);
    // The crash's left-over goes; a save still under way keeps its file, and nothing that is
    // not a plain temporary file is touched.
    EXPECT_EQ(entries(), (std::vector<std::string> { "1700000000.0.jpg", "1700000001.0.jpg.tmp-Qq9Rr8", "1700000100.0.jpg", "notes.tmp-1", "old.jpg.tmp-Zz0Zz0" }));
}

TEST(SearchHistory, existingNamesThatLeaveTheFolderAreRefused)
{
    HistoryFixture fixture(1700000000.0);
    auto& files = kit::FileManager::defaultManager();
    saveToSearchHistory(test::TestJPEG::image(20, 20), std::nullopt);
    const auto documents = fixture.home.appHome() + "/Documents/";
    ASSERT_TRUE(files.writeAtomically(documents + "outside.jpg", std::string_view("outside")));

    fixture.setNow(1700000050.0);
    // Empty, dot, dot-dot, a path with a slash, and a valid name followed by a NUL and an x are
    // all refused.
    for (const std::string& name : std::vector<std::string> { "", ".", "..", "../outside.jpg", "sub/x.jpg", std::string("1700000000.0.jpg\0x", 18) }) {
        saveToSearchHistory(test::TestJPEG::image(20, 20), name);
        EXPECT_EQ(entries(), std::vector<std::string> { "1700000000.0.jpg" }) << name;
        EXPECT_EQ(Image::shared().savedFileName(), "1700000000.0.jpg") << name;
    }
    // Nothing outside the folder was touched, and the folder itself remains.
    EXPECT_TRUE(files.fileExists(documents + "outside.jpg"));
    EXPECT_TRUE(files.fileExists(SearchHistory::folderPath()));
}

TEST(SearchHistory, eraseWithoutAFolderDoesNothingAndTheNextSaveMakesItAgain)
{
    HistoryFixture fixture;
    auto& files = kit::FileManager::defaultManager();
    ASSERT_FALSE(files.fileExists(SearchHistory::folderPath()));
    // With no folder, erasing creates nothing.
    Misc::eraseSearchHistory();
    EXPECT_FALSE(files.fileExists(SearchHistory::folderPath()));

    saveToSearchHistory(test::TestJPEG::image(20, 20), std::nullopt);
    Misc::eraseSearchHistory();
    EXPECT_FALSE(files.fileExists(SearchHistory::folderPath()));
    // Only the history folder goes; its parent Documents folder stays.
    EXPECT_TRUE(files.fileExists(fixture.home.appHome() + "/Documents"));

    fixture.setNow(1700000001.0);
    saveToSearchHistory(test::TestJPEG::image(20, 20), std::nullopt);
    EXPECT_EQ(entries(), std::vector<std::string> { "1700000001.0.jpg" });
}

TEST(SearchHistory, eraseRemovesALinkedFolderAsTheLinkAndKeepsWhatItPointsTo)
{
    HistoryFixture fixture;
    auto& files = kit::FileManager::defaultManager();
    const auto elsewhere = fixture.home.root() + "/Pictures";
    ASSERT_TRUE(files.createDirectory(elsewhere, true));
    ASSERT_TRUE(files.writeAtomically(elsewhere + "/holiday.jpg", std::string_view("mine")));
    ASSERT_TRUE(files.createDirectory(fixture.home.appHome() + "/Documents", true));
    std::string link = SearchHistory::folderPath();
    // Drops the trailing slash, so the link is created at the folder's own name.
    link.pop_back();
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);

    Misc::eraseSearchHistory();

    struct stat info {};
    // lstat fails, so the link itself is gone, not just emptied.
    EXPECT_NE(::lstat(link.c_str(), &info), 0);
    // The folder the link pointed to keeps its file unchanged.
    EXPECT_EQ(files.contentsAtPath(elsewhere + "/holiday.jpg"), (std::vector<uint8_t> { 'm', 'i', 'n', 'e' }));
}
