/*
 * Tests FileManager, AppPaths, UUID and Bundle against a scratch home that TempHome sets up for
 * each test. The FileManager tests check that creation and moves never replace an existing name, a
 * dangling link included, and that removal deletes links without following them. They also check
 * that reads take only regular files within a size limit, and that refused writes leave no ".tmp-"
 * files behind. RenameFaults simulates a kernel without no-replace renames, to show the same
 * guarantees hold without one.
 */
#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/UUID.h"
#include "tests/support/TempHome.h"
#include "tests/support/faults/RenameFaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>

using namespace kit;

TEST(FileManager, createListMoveAndRemove)
{
    vexo::test::TempHome home;
    auto& files = FileManager::defaultManager();
    const auto folder = home.root() + "/a/b/c";
    // Without intermediate directories the call fails, because a and b do not exist yet; with them
    // it succeeds, and succeeds again when the folder is already there.
    EXPECT_FALSE(files.createDirectory(folder, false));
    ASSERT_TRUE(files.createDirectory(folder, true));
    EXPECT_TRUE(files.createDirectory(folder, true));

    ASSERT_TRUE(files.writeAtomically(folder + "/one.jpg", std::string_view("1")));
    ASSERT_TRUE(files.writeAtomically(folder + "/two.jpg", std::string_view("22")));
    auto names = *files.contentsOfDirectory(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "one.jpg", "two.jpg" }));

    // moveItem refuses a destination that already exists. After the successful move the source is
    // gone, so moving it again fails.
    EXPECT_FALSE(files.moveItem(folder + "/one.jpg", folder + "/two.jpg"));
    EXPECT_TRUE(files.moveItem(folder + "/one.jpg", folder + "/three.jpg"));
    EXPECT_FALSE(files.moveItem(folder + "/one.jpg", folder + "/four.jpg"));
    EXPECT_EQ(files.contentsAtPath(folder + "/two.jpg")->size(), 2u);

    // The link into /etc is removed as a link: the check after removal confirms that the files
    // under /etc are untouched.
    ASSERT_EQ(::symlink("/etc", (folder + "/link").c_str()), 0);
    EXPECT_TRUE(files.removeItem(home.root() + "/a"));
    EXPECT_FALSE(files.fileExists(home.root() + "/a"));
    EXPECT_TRUE(files.fileExists("/etc/hostname") || files.fileExists("/etc/passwd"));
    // A second removal of a missing path reports failure, and listing a missing directory gives an
    // empty optional rather than an empty list.
    EXPECT_FALSE(files.removeItem(home.root() + "/a"));
    EXPECT_FALSE(files.contentsOfDirectory(home.root() + "/a"));
}

// A trailing slash would normally resolve through the link to its target directory; here the link
// itself is removed and the target's file stays.
TEST(FileManager, linkNamedWithTrailingSlashIsRemovedNotFollowed)
{
    vexo::test::TempHome home;
    auto& files = FileManager::defaultManager();
    const auto target = home.root() + "/target";
    ASSERT_TRUE(files.createDirectory(target, true));
    ASSERT_TRUE(files.writeAtomically(target + "/kept.jpg", std::string_view("k")));
    ASSERT_EQ(::symlink(target.c_str(), (home.root() + "/link").c_str()), 0);

    EXPECT_TRUE(files.removeItem(home.root() + "/link/"));
    struct stat info {};
    EXPECT_NE(::lstat((home.root() + "/link").c_str(), &info), 0);
    EXPECT_EQ(files.contentsAtPath(target + "/kept.jpg"), std::vector<uint8_t> { 'k' });
    // Removing the filesystem root is refused.
    EXPECT_FALSE(files.removeItem("/"));
}

TEST(FileManager, createFileAtomicallyNeverReplaces)
{
    vexo::test::TempHome home;
    auto& files = FileManager::defaultManager();
    const auto path = home.root() + "/entry.jpg";
    EXPECT_TRUE(files.createFileAtomically(path, { 1, 2 }));
    // The second create fails, and the contents written first are kept.
    EXPECT_FALSE(files.createFileAtomically(path, { 3 }));
    EXPECT_EQ(files.contentsAtPath(path), (std::vector<uint8_t> { 1, 2 }));

    // A dangling link is something too; the write must not go through it.
    const auto dangling = home.root() + "/dangling.jpg";
    ASSERT_EQ(::symlink((home.root() + "/nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(files.createFileAtomically(dangling, { 4 }));
    EXPECT_FALSE(files.fileExists(home.root() + "/nowhere"));
    // The refused writes leave no temporary file behind.
    const auto names = files.contentsOfDirectory(home.root()).value_or(std::vector<std::string> {});
    for (const auto& name : names)
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST(FileManager, withoutNoReplaceRenamesFilesAreStillCreatedAndMovedWithoutReplacing)
{
    // Both errno values a kernel may give for an unsupported no-replace rename are tried, and
    // SCOPED_TRACE names the one in use when a check fails.
    for (const int error : { EINVAL, ENOSYS }) {
        SCOPED_TRACE(error);
        vexo::test::TempHome home;
        auto& files = FileManager::defaultManager();
        // While this object lives, no-replace renames fail with the given error, so the manager
        // has to keep its guarantees some other way.
        vexo::test::NoReplaceRenameUnsupported unsupported(error);
        const auto root = home.root() + "/";

        EXPECT_TRUE(files.createFileAtomically(root + "a.jpg", { 1 }));
        EXPECT_FALSE(files.createFileAtomically(root + "a.jpg", { 2 }));
        EXPECT_EQ(files.contentsAtPath(root + "a.jpg"), std::vector<uint8_t> { 1 });
        EXPECT_TRUE(files.moveItem(root + "a.jpg", root + "b.jpg"));
        EXPECT_FALSE(files.fileExists(root + "a.jpg"));
        EXPECT_EQ(files.contentsAtPath(root + "b.jpg"), std::vector<uint8_t> { 1 });

        // A taken name, a dangling link included, is never replaced; the source stays.
        ASSERT_TRUE(files.createFileAtomically(root + "c.jpg", { 3 }));
        EXPECT_FALSE(files.moveItem(root + "b.jpg", root + "c.jpg"));
        ASSERT_EQ(::symlink((root + "nowhere").c_str(), (root + "dangling.jpg").c_str()), 0);
        EXPECT_FALSE(files.moveItem(root + "b.jpg", root + "dangling.jpg"));
        EXPECT_FALSE(files.createFileAtomically(root + "dangling.jpg", { 4 }));
        EXPECT_FALSE(files.fileExists(root + "nowhere"));
        EXPECT_EQ(files.contentsAtPath(root + "b.jpg"), std::vector<uint8_t> { 1 });
        EXPECT_EQ(files.contentsAtPath(root + "c.jpg"), std::vector<uint8_t> { 3 });

        auto names = files.contentsOfDirectory(home.root()).value_or(std::vector<std::string> {});
        // Only .jpg names and temporary names are kept, so a leftover ".tmp-" file would make the
        // comparison fail.
        std::erase_if(names, [](const std::string& name) { return !name.ends_with(".jpg") && name.find(".tmp-") == std::string::npos; });
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string> { "b.jpg", "c.jpg", "dangling.jpg" }));
        // A refusal count above zero shows that the fallback path actually ran, rather than the
        // real no-replace rename.
        EXPECT_GT(unsupported.refused(), 0);
    }
}

// TempHome points the home and runtime folders into its scratch root, so the paths follow it.
TEST(AppPaths, foldersFollowTheEnvironmentAndTheTemporaryOneIsPrivate)
{
    vexo::test::TempHome home;
    EXPECT_EQ(AppPaths::homeDirectory(), home.appHome());
    const auto temporary = AppPaths::temporaryDirectory();
    EXPECT_EQ(temporary, home.root() + "/run/vexo/tmp/");
    struct stat info {};
    ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
    // Mode 0700 means only the owner can read, write or enter the temporary folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(AppPaths::containerForApplicationGroup("group.vexo.share"), home.appHome() + "/group/group.vexo.share/");
    // Names that are empty, a dot or two dots, or contain a slash are all refused, so a group
    // container always sits directly under the group folder.
    for (const char* bad : { "", "..", ".", "a/b", "../x" })
        EXPECT_FALSE(AppPaths::containerForApplicationGroup(bad)) << bad;
}

// The run folder is made with mode 0700, and tmp inside it is a link back to the root.
TEST(AppPaths, temporaryFolderThatIsALinkIsRefused)
{
    vexo::test::TempHome home;
    ASSERT_TRUE(FileManager::defaultManager().createDirectory(home.root() + "/run/vexo", true, 0700));
    ASSERT_EQ(::symlink(home.root().c_str(), (home.root() + "/run/vexo/tmp").c_str()), 0);
    // An empty string is how temporaryDirectory reports the refusal here.
    EXPECT_EQ(AppPaths::temporaryDirectory(), "");
}

TEST(UUID, randomUpperCaseText)
{
    // The pattern requires upper-case hex, a version digit of 4 and a variant digit of 8, 9, A or
    // B. The checks after it confirm that two random values differ and that parsing the text gives
    // the same text back.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const auto a = UUID::random().uuidString();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, UUID::random().uuidString());
    EXPECT_EQ(UUID::fromString(a)->uuidString(), a);
    EXPECT_FALSE(UUID::fromString("not-a-uuid"));
}

TEST(Bundle, infoEntriesThatAreMissingOrNotTextReadAsAbsent)
{
    vexo::test::TempHome home;
    FileManager::defaultManager().writeAtomically(home.root() + "/Info.json", std::string_view(R"({"CFBundleShortVersionString": 2, "Name": "Vexo"})"));
    Bundle bundle(home.root());
    // A number under a text key is present as an object but absent as a string.
    EXPECT_FALSE(bundle.stringForInfoDictionaryKey("CFBundleShortVersionString"));
    EXPECT_TRUE(bundle.objectForInfoDictionaryKey("CFBundleShortVersionString"));
    EXPECT_EQ(bundle.stringForInfoDictionaryKey("Name"), "Vexo");
    // With no Info.json in the folder there is no dictionary at all, and every lookup reads as
    // absent.
    Bundle empty(home.root() + "/nowhere");
    EXPECT_FALSE(empty.infoDictionary());
    EXPECT_FALSE(empty.stringForInfoDictionaryKey("Name"));
}

// The identifier is absent when it is missing, and the name falls back to the executable name. An
// empty executable name, or a name that is not text, falls back to the running program's file
// name.
TEST(Bundle, namesComeFromTheInfoDictionary)
{
    // The running program's file name is read from the /proc/self/exe link, as the fallback the
    // last case expects.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    struct Case {
        const char* info;
        std::optional<std::string> identifier;
        std::string executable;
        std::string name;
    };
    const Case cases[] = {
        { R"({"CFBundleIdentifier": "org.example.Other", "CFBundleExecutable": "other", "CFBundleName": "Other"})", "org.example.Other", "other", "Other" },
        { R"({"CFBundleExecutable": "other"})", std::nullopt, "other", "other" },
        // Missing or empty names fall back to the running program's file name.
        { R"({"CFBundleExecutable": "", "CFBundleName": 3})", std::nullopt, program, program },
    };
    // Each case gets its own scratch home, so every Info.json is read fresh.
    for (const auto& entry : cases) {
        vexo::test::TempHome home;
        FileManager::defaultManager().writeAtomically(home.root() + "/Info.json", std::string_view(entry.info));
        Bundle bundle(home.root());
        EXPECT_EQ(bundle.bundleIdentifier(), entry.identifier) << entry.info;
        EXPECT_EQ(bundle.executableName(), entry.executable) << entry.info;
        EXPECT_EQ(bundle.bundleName(), entry.name) << entry.info;
    }
}

TEST(Bundle, mainBundleKeepsTheNamesStoredFilesAndTheDesktopEntryGoBy)
{
    // Changing these moves the user's data and config folders and breaks the desktop entry.
    EXPECT_EQ(Bundle::main().executableName(), "vexo");
    EXPECT_EQ(Bundle::main().bundleIdentifier(), "app.vexo.Vexo");
    EXPECT_EQ(Bundle::main().bundleName(), "Vexo");
    // TempHome is created only after the main-bundle checks, and the config folder is then
    // expected under its root.
    vexo::test::TempHome home;
    EXPECT_EQ(AppPaths::configDirectory(), home.root() + "/config/vexo");
}

// A 4-byte file is read with a limit of 4 but refused with a limit of 3. A link to it is followed
// and read.
TEST(FileManager, contentsAtPathReadsOnlyRegularFilesWithinTheLimit)
{
    vexo::test::TempHome home;
    auto& files = FileManager::defaultManager();
    const auto folder = home.root() + "/read";
    ASSERT_TRUE(files.createDirectory(folder, true));
    ASSERT_TRUE(files.writeAtomically(folder + "/four", std::string_view("1234")));
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((folder + "/four").c_str(), (folder + "/link").c_str()), 0);

    EXPECT_EQ(files.contentsAtPath(folder + "/four", 4)->size(), 4u);
    EXPECT_FALSE(files.contentsAtPath(folder + "/four", 3));
    EXPECT_EQ(files.contentsAtPath(folder + "/link")->size(), 4u);
    // A FIFO with no writer is refused at once instead of blocking the reader.
    EXPECT_FALSE(files.contentsAtPath(folder + "/fifo"));
    // A directory is not a regular file, so reading it is refused as well.
    EXPECT_FALSE(files.contentsAtPath(folder));
}
