/*
 * Tests answerCommandLine on argument lists parsed as the program would receive them, reading its
 * error stream from memory, and bundleProblem on Info.json files written into a temporary home.
 * Unknown words must come back with control bytes escaped, and the bundle's executable name must
 * stay a plain name whatever the file says.
 */
#include "app/CommandLine.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/ui/Backend.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace vexo;

namespace {

// What answerCommandLine returned, absent for the accepted quick actions below, and everything it
// wrote to the error stream.
struct Answer {
    std::optional<int> status;
    std::string errors;
};

Answer answer(std::vector<std::string> words)
{
    // argv[0] is the program name; the casts drop const only because parse takes char**, and the
    // words stay owned by `words` until the call ends.
    std::vector<char*> argv { const_cast<char*>("vexo") };
    for (auto& word : words)
        argv.push_back(word.data());
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream grows its own buffer as text is written.
    std::FILE* errors = ::open_memstream(&buffer, &size);
    // Ordinary output is discarded; only the errors are compared.
    std::FILE* output = std::fopen("/dev/null", "w");
    Answer result { answerCommandLine(kit::LaunchArguments::parse(static_cast<int>(argv.size()), argv.data()), output, errors), {} };
    std::fclose(output);
    std::fclose(errors);
    // buffer and size are read only after fclose, which flushes the stream and sets them.
    result.errors.assign(buffer, size);
    std::free(buffer);
    return result;
}

}

TEST(CommandLine, unknownNamesAreRefusedAndEchoedWithoutControlCharacters)
{
    struct Case {
        std::vector<std::string> words;
        std::optional<int> status;
        std::string errors;
    };
    // Each case gives the words after the program name, the status expected and the exact error
    // text; control bytes come back as \xNN and a backslash is doubled, so "a\\x1b\r\n" is echoed
    // as 'a\\\\x1b\\x0d\\x0a' and cannot be read back as the control it spells.
    const Case cases[] = {
        { { "--quick-action", "take_a_picture" }, std::nullopt, "" },
        { { "--quick-action", "import_from_files", "--headless" }, std::nullopt, "" },
        { { "--quick-action", "junk" }, 2, "vexo: unknown quick action 'junk' (see vexo --help)\n" },
        { { "--quick-action", "" }, 2, "vexo: unknown quick action '' (see vexo --help)\n" },
        { { "--intent", "\x1b]0;owned\x07" }, 2, "vexo: unknown intent '\\x1b]0;owned\\x07' (see vexo --help)\n" },
        { { "--quick-action", "a\\x1b\r\n" }, 2, "vexo: unknown quick action 'a\\\\x1b\\x0d\\x0a' (see vexo --help)\n" },
        // Well-formed UTF-8 stays; bytes that are not, DEL and the C1 controls are escaped.
        { { "caf\xc3\xa9\xff\x7f\xc2\x9b" "2J" }, 2, "vexo: unknown option 'caf\xc3\xa9\\xff\\x7f\\xc2\\x9b2J' (see vexo --help)\n" },
        { { "\xe2\x82" }, 2, "vexo: unknown option '\\xe2\\x82' (see vexo --help)\n" },
    };
    for (const auto& c : cases) {
        const auto result = answer(c.words);
        // The expected error text is printed on a status mismatch to tell which case failed.
        EXPECT_EQ(result.status, c.status) << c.errors;
        EXPECT_EQ(result.errors, c.errors);
    }
}

TEST(CommandLine, aBundleTheAppCannotRunFromIsNamed)
{
    vexo::test::TempHome home;
    // A resources folder holding Main.storyboard, so only Info.json differs between the cases.
    const std::string resources = home.root() + "/resources";
    kit::FileManager::defaultManager().createDirectory(resources, true);
    std::ofstream(resources + "/Main.storyboard") << "{}";
    // The scene manifest the app needs, with the "Default Configuration" naming SceneDelegate and
    // the Main storyboard; most cases wrap it in an object.
    const std::string manifest = R"("UIApplicationSceneManifest": { "UISceneConfigurations": { "UIWindowSceneSessionRoleApplication": [
        { "UISceneConfigurationName": "Default Configuration", "UISceneDelegateClassName": "SceneDelegate", "UISceneStoryboardFile": "Main" } ] } })";
    const std::string info = resources + "/Info.json";
    struct Case {
        const char* what;
        std::optional<std::string> contents;
        std::optional<std::string> problem;
    };
    // Each case writes Info.json (or nothing) and expects bundleProblem's exact message; a missing
    // executable name is no problem, and any name that is not plain, holds a control character or
    // is not text is reported.
    const Case cases[] = {
        { "what the app needs", "{ " + manifest + R"(, "CFBundleExecutable": "vexo" })", std::nullopt },
        { "no executable name: the program's", "{ " + manifest + " }", std::nullopt },
        { "missing", std::nullopt, info + " cannot be read" },
        { "garbage", "<plist>", info + " is not JSON" },
        { "an array", "[" + std::string("{}") + "]", info + " does not hold a JSON object" },
        { "no scene manifest", R"({ "CFBundleExecutable": "vexo" })", info + " has no scene manifest naming the scene delegate and storyboard of \"Default Configuration\"" },
        { "another configuration", R"({ "UIApplicationSceneManifest": { "UISceneConfigurations": { "UIWindowSceneSessionRoleApplication": [ { "UISceneConfigurationName": "Other", "UISceneDelegateClassName": "SceneDelegate", "UISceneStoryboardFile": "Main" } ] } } })",
            info + " has no scene manifest naming the scene delegate and storyboard of \"Default Configuration\"" },
        { "a storyboard that is not there", "{ " + std::string(R"("UIApplicationSceneManifest": { "UISceneConfigurations": { "UIWindowSceneSessionRoleApplication": [ { "UISceneConfigurationName": "Default Configuration", "UISceneDelegateClassName": "SceneDelegate", "UISceneStoryboardFile": "Gone" } ] } })") + " }",
            info + " names the storyboard \"Gone\", which " + resources + " does not hold" },
        { "executable leaving the folder", "{ " + manifest + R"(, "CFBundleExecutable": "../../escaped" })", info + ": CFBundleExecutable \"../../escaped\" is not a plain name (it names the app's folders)" },
        { "executable with a slash", "{ " + manifest + R"(, "CFBundleExecutable": "a/b" })", info + ": CFBundleExecutable \"a/b\" is not a plain name (it names the app's folders)" },
        { "executable that is the folder itself", "{ " + manifest + R"(, "CFBundleExecutable": "." })", info + ": CFBundleExecutable \".\" is not a plain name (it names the app's folders)" },
        { "executable with a control character", "{ " + manifest + R"(, "CFBundleExecutable": "v\u001b" })", info + ": CFBundleExecutable \"v\\x1b\" is not a plain name (it names the app's folders)" },
        { "executable that is not text", "{ " + manifest + R"(, "CFBundleExecutable": 7 })", info + ": CFBundleExecutable is not text" },
    };
    for (const auto& c : cases) {
        // The previous case's file is removed first so that "missing" finds none.
        std::remove(info.c_str());
        if (c.contents)
            std::ofstream(info) << *c.contents;
        // A fresh Bundle per case reads Info.json as written just now.
        const kit::Bundle bundle(resources);
        EXPECT_EQ(bundleProblem(bundle), c.problem) << c.what;
        // Whatever the bundle says, the folders it names stay inside the user's own.
        EXPECT_TRUE(kit::Bundle::isPlainName(bundle.executableName())) << c.what;
    }
    // The app's own bundle must pass the same checks.
    EXPECT_FALSE(bundleProblem(kit::Bundle::main())) << "the app's own bundle";
}
