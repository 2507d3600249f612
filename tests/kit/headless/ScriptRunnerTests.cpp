/*
 * Tests the script runner, which runs a script line by line against a window, writing results to
 * an output stream and errors to an error stream, and returns 0 on success, 1 at the first failing
 * line, or the status a quit line gives. Stage is a window with a button whose handler counts taps
 * into a label on a later turn of the main queue, plus a text field. SystemStage installs a
 * HeadlessBackend on the shared application and adds buttons that call the system services, so
 * scripts can set and then check pasteboard contents, picker answers, haptics, opened addresses,
 * camera access, URL handlers and user defaults. Errors read "file:line: line: message", with
 * lines counted from 1 including comments and blank lines.
 */
#include "kit/headless/ScriptRunner.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/CaptureDevice.h"
#include "kit/ui/ImpactFeedbackGenerator.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace kit;

namespace {

// A window with a button that counts taps into a label on a later turn, a field, and a
// runner driving it with its output and errors kept.
struct Stage {
    // The button's handler does not update the label directly but queues the update, so a script's
    // expect right after a tap only passes if the runner lets queued work run between lines.
    Stage()
    {
        button->setTitle("Count");
        button->addTarget([this](const std::shared_ptr<Object>&) {
            // Pre-increment makes the first tap read "Tapped 1".
            DispatchQueue::main().async([this] { status->setText("Tapped " + std::to_string(++taps)); });
        }, ControlEvents::TouchUpInside);
        status->setText("Ready");
        // Scripts reach the field as id=query.
        field->setAccessibilityIdentifier("query");
        for (const auto& view : { std::static_pointer_cast<View>(button), std::static_pointer_cast<View>(status), std::static_pointer_cast<View>(field) })
            window->addSubview(view);
        // The runner's errors speak of visible views, so the window is shown before any script
        // runs.
        window->makeKeyAndVisible();
    }

    // The name given here is the prefix of every error line the tests compare.
    int run(const std::string& script) { return runner.run(script, "test.vexo"); }

    // Members are built in declaration order, so the loop exists before any view, and the runner,
    // declared last, receives streams and a window that are already constructed.
    vexo::test::MainLoop loop;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 320, 480 });
    std::shared_ptr<Button> button = Button::make({ 20, 20, 120, 44 });
    std::shared_ptr<Label> status = Label::make({ 20, 80, 280, 20 });
    std::shared_ptr<TextField> field = std::make_shared<TextField>(Rect { 20, 120, 280, 30 });
    int taps { 0 };
    std::ostringstream output;
    std::ostringstream errors;
    ScriptRunner runner { output, errors, window };
};

}

TEST(ScriptRunner, runsCommandsInOrderAndStopsAtTheFirstFailingLine)
{
    Stage stage;
    // The process id in the name keeps test runs in parallel processes from writing the same file.
    const auto screenshot = std::filesystem::temp_directory_path() / ("vexo-script-" + std::to_string(::getpid()) + ".png");
    const int status = stage.run(
        "# taps settle before the next line\n"
        "tap text=Count\n"
        "expect text=Tapped 1\n"
        "\n"
        "tap id=query\n"
        "type hello world\n"
        "dump\n"
        "screenshot " + screenshot.string() + "\n"
        "expect-no text=Ready\n"
        "tap text=Nowhere\n"
        "tap text=Count\n");

    EXPECT_EQ(status, 1);
    EXPECT_EQ(stage.errors.str(), "test.vexo:10: tap text=Nowhere: no visible view with text \"Nowhere\"\n");
    EXPECT_EQ(stage.taps, 1);
    EXPECT_EQ(stage.field->text(), "hello world");
    // dump writes the window's view tree as JSON to the output stream.
    const auto dump = json::parse(stage.output.str());
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["type"], "Window");
    // Child 2 is the field, the third subview the Stage added.
    EXPECT_EQ((*dump)["children"][2]["text"], "hello world");
    const auto picture = Image::fromFile(screenshot.string());
    ASSERT_TRUE(picture);
    // The screenshot has the window's size in points.
    EXPECT_EQ(picture->size(), (Size { 320, 480 }));
    std::filesystem::remove(screenshot);
}

TEST(ScriptRunner, reportsBadLinesWithTheirNumbers)
{
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        { "frobnicate", "unknown command \"frobnicate\"" },
        { "tap", "expected id=<identifier>, label=<label> or text=<text>" },
        { "tap colour=red", "expected id=<identifier>, label=<label> or text=<text>" },
        { "tap text=\"unterminated", "expected id=<identifier>, label=<label> or text=<text>" },
        { "tap-at 10", "expected two numbers: x y" },
        { "wait -1", "expected a number of seconds" },
        { "wait soon", "expected a number of seconds" },
        { "type", "expected the text to type" },
        { "type hello", "no text field is first responder" },
        { "key tab", "expected return or escape" },
        { "tap-at 500 500", "nothing at (500, 500) takes touches" },
        { "expect label=Count", "no visible view with label \"Count\"" },
        { "expect-no text=Count", "a visible view has text \"Count\"" },
        { "dump everything", "dump takes no arguments" },
        { "quit now", "expected an exit status" },
    };
    for (const auto& testCase : cases) {
        Stage stage;
        const int status = stage.run(std::string("# first\n\n") + testCase.line + "\n");
        EXPECT_EQ(status, 1) << testCase.line;
        EXPECT_EQ(stage.errors.str(), "test.vexo:3: " + std::string(testCase.line) + ": " + testCase.error + "\n");
    }
}

TEST(ScriptRunner, waitMovesTheVirtualClockAndQuitEndsTheRun)
{
    Stage stage;
    const double start = RunLoop::main().now();
    // The update is due exactly one second on, which the two half-second waits reach together but
    // the first alone does not.
    RunLoop::main().postAt(start + 1, [&] { stage.status->setText("Later"); });
    const int status = stage.run(
        "wait 0.5\n"
        "expect-no text=Later\n"
        "wait 0.5\n"
        "expect text=Later\n"
        "quit 3\n"
        "tap text=Count\n");
    // quit 3 ends the run with status 3, and the tap after it never runs.
    EXPECT_EQ(status, 3) << stage.errors.str();
    // Waiting moves the clock by exactly the requested seconds, not by real time.
    EXPECT_DOUBLE_EQ(RunLoop::main().now(), start + 1);
    EXPECT_EQ(stage.taps, 0);
}

TEST(ScriptRunner, waitUntilServesRepliesFromOtherThreadsAndLetsAnimationsRun)
{
    Stage stage;
    // A reply from another thread shows a label that fades in on the main thread. The thread
    // starts on a timer that only wait-until's passing time fires, so the reply comes while
    // the script waits.
    std::thread reply;
    // The thread is started from a timer, so it exists only if the clock moved while the script
    // was waiting.
    RunLoop::main().postAt(RunLoop::main().now() + 0.01, [&] {
        reply = std::thread([&] {
            DispatchQueue::main().async([&] {
                auto label = Label::make({ 20, 200, 200, 20 });
                label->setText("Results are in");
                label->setAlpha(0);
                stage.window->addSubview(label);
                // The label starts fully transparent and fades in, so finding it takes both the
                // queued reply and the animation running during the wait.
                View::animate(0.05, [&] { label->setAlpha(1); });
            });
        });
    });
    const int status = stage.run(
        "wait-until text=\"Results are in\" 5\n"
        "wait-until text=Never 0.05\n");
    // A joinable thread proves the timer fired; joining also has to happen before the std::thread
    // is destroyed, or the program would terminate.
    ASSERT_TRUE(reply.joinable());
    reply.join();
    EXPECT_EQ(status, 1);
    // The failing wait reports how long it waited along with what it looked for.
    EXPECT_EQ(stage.errors.str(), "test.vexo:2: wait-until text=Never 0.05: no visible view with text \"Never\" after 0.05 s\n");
}

TEST(ScriptRunner, appCommandsAreAddedByName)
{
    Stage stage;
    stage.runner.registerCommand("say", [](ScriptRunner& runner, const std::string& arguments) {
        runner.output() << "said " << arguments << "\n";
        return ScriptRunner::Result::success();
    });
    stage.runner.registerCommand("refuse", [](ScriptRunner&, const std::string&) { return ScriptRunner::Result::failure("not today"); });
    const int status = stage.run("say hello   there  \nrefuse\nsay never\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stage.output.str(), "said hello   there\n");
    EXPECT_EQ(stage.errors.str(), "test.vexo:2: refuse: not today\n");
}

TEST(ScriptRunner, installsAVirtualClockForTheRunOnly)
{
    vexo::test::MainLoop loop;
    auto realClock = std::make_shared<RealClock>();
    // A real clock is installed so the test can see that the runner puts it back after the run.
    RunLoop::main().setClock(realClock);
    std::ostringstream output, errors;
    ScriptRunner runner(output, errors, std::make_shared<Window>());
    bool virtualDuringRun = false;
    runner.registerCommand("check-clock", [&](ScriptRunner&, const std::string&) {
        // The command records whether a virtual clock is in place while the script runs.
        virtualDuringRun = RunLoop::main().virtualClock() != nullptr;
        return ScriptRunner::Result::success();
    });
    EXPECT_EQ(runner.run("check-clock\nwait 0.01\n"), 0) << errors.str();
    EXPECT_TRUE(virtualDuringRun);
    // After the run the main loop uses the same real clock object again.
    EXPECT_EQ(RunLoop::main().clock(), realClock);
}

TEST(ScriptRunner, everyCommandIsDocumented)
{
    // The one list of commands people read: each command has a row or heading of its own.
    const auto documentation = std::filesystem::path(VEXO_SOURCE_DIR) / "docs/scripting.md";
    std::ifstream file(documentation);
    ASSERT_TRUE(file) << documentation;
    std::ostringstream text;
    text << file.rdbuf();
    std::ostringstream output, errors;
    ScriptRunner runner(output, errors, std::make_shared<Window>());
    for (const auto& name : runner.commandNames()) {
        // A command counts as documented when a table cell starts with its name in code style,
        // followed by a space as in "| `tap text=" or closed at once as in "| `dump`".
        const bool documented = text.str().find("| `" + name + " ") != std::string::npos || text.str().find("| `" + name + "`") != std::string::npos;
        EXPECT_TRUE(documented) << name << " is missing from docs/scripting.md";
    }
}

TEST(ScriptRunner, aMissingFileIsReported)
{
    std::ostringstream output, errors;
    ScriptRunner runner(output, errors, std::make_shared<Window>());
    // A file that cannot be read yields status 1 and an error naming only the path, with no line
    // number.
    EXPECT_EQ(runner.runFile("/nonexistent/script.vexo"), 1);
    EXPECT_EQ(errors.str(), "/nonexistent/script.vexo: cannot read the script\n");
}

namespace {

// The app's side of the system services: buttons that open an address, read the pasteboard,
// open the photo picker and play a heavy haptic, each showing its answer in a label, on the
// headless backend in a temporary home.
struct SystemStage {
    SystemStage()
    {
        // Resetting first clears what earlier tests left on the shared application before this
        // backend goes in; the destructor resets again for the tests that follow.
        Application::shared().resetForTesting();
        Application::shared().setBackend(backend);
        // The opened address carries a query, so scripts match it by its start.
        addButton("Open", 20, [] { Application::shared().openURL(*URL::fromString("https://example.com/policy?lang=en")); });
        addButton("Paste", 70, [this] {
            Application::shared().backend().readPasteboard([this](PasteboardContents contents) {
                // The cases are tried in order: a picture first, then addresses with any text
                // after them, then text alone, else Empty.
                if (contents.image)
                    answer->setText("Picture " + std::to_string(static_cast<int>(contents.image->size().width)));
                else if (!contents.urls.empty())
                    answer->setText(contents.urls.front() + " / " + contents.string.value_or(""));
                else if (contents.string)
                    answer->setText("Text [" + *contents.string + "]");
                else
                    answer->setText("Empty");
            });
        });
        addButton("Choose", 120, [this] {
            Application::shared().backend().pickImageFile(ImagePickerSource::PhotoLibrary, [this](std::optional<std::string> path) {
                // The picker answers with a path or, on cancel, nothing.
                answer->setText(path ? "Picked " + std::filesystem::path(*path).filename().string() : "Cancelled");
            });
        });
        addButton("Buzz", 170, [] { ImpactFeedbackGenerator(ImpactFeedbackStyle::Heavy).impactOccurred(); });
        addButton("Camera", 290, [this] {
            // The status is read before the request, so the label records both what it was and
            // what it becomes after the answer.
            const auto before = nameOfAuthorizationStatus(CaptureDevice::authorizationStatusForMediaType(MediaType::Video));
            answer->setText(std::string(before) + " asking");
            CaptureDevice::requestAccessForMediaType(MediaType::Video, [this, before](bool granted) {
                answer->setText(std::string(before) + (granted ? " granted " : " refused ") + nameOfAuthorizationStatus(CaptureDevice::authorizationStatusForMediaType(MediaType::Video)));
            });
        });
        window->addSubview(answer);
        window->makeKeyAndVisible();
        // A 12 x 8 JPEG, whose width the pasteboard test reads back as "Picture 12"; the plain
        // text file is what the failure cases use.
        std::ofstream(picture, std::ios::binary) << vexo::test::TestJPEG::make(12, 8);
        std::ofstream(notAPicture) << "plain text";
    }
    ~SystemStage() { Application::shared().resetForTesting(); }

    void addButton(const std::string& title, double y, std::function<void()> action)
    {
        auto button = Button::make({ 20, y, 200, 44 });
        button->setTitle(title);
        // The action is moved into the target so each button keeps its own copy.
        button->addTarget([action = std::move(action)](const std::shared_ptr<Object>&) { action(); }, ControlEvents::TouchUpInside);
        window->addSubview(button);
    }

    int run(const std::string& script) { return runner.run(script, "test.vexo"); }

    // home is declared before the paths built from home.root(), so it exists when they are
    // initialised.
    vexo::test::TempHome home;
    vexo::test::MainLoop loop;
    std::string picture = home.root() + "/cat.jpg";
    std::string notAPicture = home.root() + "/notes.txt";
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 320, 480 });
    std::shared_ptr<Label> answer = Label::make({ 20, 240, 280, 20 });
    std::ostringstream output;
    std::ostringstream errors;
    // Declared last, the runner receives a window that already holds every button and the answer
    // label.
    ScriptRunner runner { output, errors, window };
};

}

TEST(ScriptRunner, defaultsAreSetAndComparedAsJSONValues)
{
    SystemStage stage;
    UserDefaults::standard().setObject(std::string("google"), "engine");
    // Values are compared as JSON, so 3 equals 3.0, key order inside an object does not matter,
    // keys with spaces are quoted, and setting null removes the key.
    const int status = stage.run(
        "expect-default engine \"google\"\n"
        "expect-default missing null\n"
        "set-default launches 3\n"
        "expect-default launches 3.0\n"
        "set-default \"window size\" {\"width\": 320, \"tall\": true}\n"
        "expect-default \"window size\" {\"tall\": true, \"width\": 320}\n"
        "set-default engine null\n"
        "expect-default engine null\n");
    EXPECT_EQ(status, 0) << stage.errors.str();
    EXPECT_EQ(UserDefaults::standard().integerForKey("launches"), 3);
    // After set-default engine null the key has no value at all.
    EXPECT_FALSE(UserDefaults::standard().valueForKey("engine"));
    EXPECT_EQ((*UserDefaults::standard().valueForKey("window size"))["width"], 320);

    const struct {
        const char* line;
        const char* error;
    } failures[] = {
        { "expect-default launches \"3\"", "\"launches\" is 3, expected \"3\"" },
        { "expect-default engine \"bing\"", "\"engine\" is not set, expected \"bing\"" },
        { "expect-default launches", "expected a key and a JSON value" },
        { "set-default launches three", "expected a key and a JSON value" },
    };
    for (const auto& failure : failures) {
        std::ostringstream errors;
        ScriptRunner runner(stage.output, errors, stage.window);
        EXPECT_EQ(runner.run(failure.line, "test.vexo"), 1) << failure.line;
        EXPECT_EQ(errors.str(), "test.vexo:1: " + std::string(failure.line) + ": " + failure.error + "\n");
    }
}

TEST(ScriptRunner, aScriptSeesWhatTheAppHandedToTheSystem)
{
    SystemStage stage;
    // The eighth line asks for an address that was never opened, so the run stops there after the
    // haptic checks have passed.
    const int status = stage.run(
        "expect-haptic heavy 0\n"
        "tap text=Open\n"
        "expect-opened-url https://example.com/policy\n"
        "tap text=Buzz\n"
        "tap text=Buzz\n"
        "expect-haptic heavy 2\n"
        "expect-haptic light 0\n"
        "expect-opened-url mailto:\n");
    EXPECT_EQ(status, 1);
    // On failure the runner lists every address that was opened.
    EXPECT_EQ(stage.errors.str(), "test.vexo:8: expect-opened-url mailto:: no opened address starts with \"mailto:\" (opened: https://example.com/policy?lang=en)\n");
    // The backend records each haptic in the order it was played.
    EXPECT_EQ(stage.backend->playedHaptics(), (std::vector { ImpactFeedbackStyle::Heavy, ImpactFeedbackStyle::Heavy }));

    SystemStage fresh;
    EXPECT_EQ(fresh.run("expect-haptic medium 1\n"), 1);
    EXPECT_EQ(fresh.errors.str(), "test.vexo:1: expect-haptic medium 1: expected 1 medium haptics, 0 played\n");
    // The same runner is used again, so its error stream is emptied before the second run.
    fresh.errors.str("");
    EXPECT_EQ(fresh.run("expect-opened-url https:\n"), 1);
    EXPECT_EQ(fresh.errors.str(), "test.vexo:1: expect-opened-url https:: no opened address starts with \"https:\" (none was opened)\n");
}

TEST(ScriptRunner, thePasteboardHoldsWhatTheScriptPutsThere)
{
    SystemStage stage;
    // An address put on the pasteboard also fills its text, so the label shows the address twice;
    // quoted text keeps its leading space and trailing tab.
    const int status = stage.run(
        "pasteboard url https://example.com/a.jpg\n"
        "tap text=Paste\n"
        "expect text=https://example.com/a.jpg / https://example.com/a.jpg\n"
        "pasteboard image " + stage.picture + "\n"
        "tap text=Paste\n"
        "expect text=Picture 12\n"
        "pasteboard clear\n"
        "tap text=Paste\n"
        "expect text=Empty\n"
        "pasteboard text \" https://example.com/b.jpg\t\"\n"
        "tap text=Paste\n"
        "expect text=Text [ https://example.com/b.jpg\t]\n"
        "pasteboard image " + stage.notAPicture + "\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stage.errors.str(), "test.vexo:13: pasteboard image " + stage.notAPicture + ": cannot read a picture from " + stage.notAPicture + "\n");

    // Files as a file manager copies them: their addresses alone, names relative to the
    // working folder or "quoted".
    const auto here = std::filesystem::current_path();
    // Relative file names resolve against the working folder, so it moves to the temporary home
    // for this run and is put back straight after.
    std::filesystem::current_path(stage.home.root());
    const int filesStatus = stage.run("pasteboard files cat.jpg \"two words.png\" " + stage.notAPicture + "\n");
    std::filesystem::current_path(here);
    EXPECT_EQ(filesStatus, 0) << stage.errors.str();
    // The files need not exist: "two words.png" is never created and the text file is accepted,
    // each stored as a file address.
    EXPECT_EQ(stage.backend->pasteboard().urls, (std::vector<std::string> { URL::fileURL(stage.picture).absoluteString(), URL::fileURL(stage.home.root() + "/two words.png").absoluteString(), URL::fileURL(stage.notAPicture).absoluteString() }));
    EXPECT_FALSE(stage.backend->pasteboard().string);
    EXPECT_FALSE(stage.backend->pasteboard().image);
}

TEST(ScriptRunner, cameraAccessIsScriptedAndAnAnswerBecomesTheState)
{
    struct Case {
        std::string setup;
        std::string expected;
    };
    // camera-access sets the state before the tap, so the prompt answers from it; camera-answer
    // leaves the state notDetermined until the prompt, which then answers at once and changes the
    // state.
    const Case cases[] = {
        { "camera-access authorized\n", "authorized granted authorized" },
        { "camera-access denied\n", "denied refused denied" },
        { "camera-access restricted\n", "restricted refused restricted" },
        // Answered beforehand: the prompt answers at once.
        { "camera-answer granted\n", "notDetermined granted authorized" },
        { "camera-answer denied\n", "notDetermined refused denied" },
    };
    for (const auto& c : cases) {
        SystemStage stage;
        EXPECT_EQ(stage.run(c.setup + "tap text=Camera\nexpect text=" + c.expected + "\n"), 0) << c.setup << stage.errors.str();
    }

    // Unanswered, the prompt waits for the person.
    SystemStage stage;
    // The prompt shows "asking" and waits until camera-answer arrives, after which the denial
    // becomes the state.
    EXPECT_EQ(stage.run("tap text=Camera\nexpect text=notDetermined asking\ncamera-answer refused\nexpect text=notDetermined refused denied\n"), 0) << stage.errors.str();
    // Only the one tap asked the backend for access.
    EXPECT_EQ(stage.backend->cameraAccessRequestCount(), 1u);

    SystemStage wrong;
    EXPECT_EQ(wrong.run("camera-access maybe\n"), 1);
    EXPECT_EQ(wrong.errors.str(), "test.vexo:1: camera-access maybe: expected notDetermined, restricted, denied or authorized\n");
}

TEST(ScriptRunner, pickAnswersTheOpenPicker)
{
    SystemStage stage;
    const int status = stage.run(
        "tap text=Choose\n"
        "expect-no text=Cancelled\n"
        "pick " + stage.picture + "\n"
        "expect text=Picked cat.jpg\n"
        "tap text=Choose\n"
        "pick cancel\n"
        "expect text=Cancelled\n"
        "pick cancel\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stage.errors.str(), "test.vexo:8: pick cancel: no picker is open\n");
    EXPECT_EQ(stage.backend->imagePickerRequests().size(), 2u);

    // A file that is no picture leaves the picker open for the next answer.
    SystemStage other;
    // A file that is no picture fails the pick line and, as the check below shows, keeps the
    // picker open.
    EXPECT_EQ(other.run("tap text=Choose\npick " + other.notAPicture + "\n"), 1);
    EXPECT_EQ(other.errors.str(), "test.vexo:2: pick " + other.notAPicture + ": cannot read a picture from " + other.notAPicture + "\n");
    EXPECT_TRUE(other.backend->isImagePickerOpen());

    // A picture file is an answer whatever its size, as the chooser's filter sees it: what
    // the app takes is the app's picture reader's business.
    SystemStage large;
    const auto padded = large.home.root() + "/large.jpg";
    std::filesystem::copy_file(large.picture, padded);
    // Growing the copy pads it with zero bytes past PictureReader::maximumBytes, and the pick is
    // still accepted.
    std::filesystem::resize_file(padded, PictureReader::maximumBytes + 1);
    EXPECT_EQ(large.run("tap text=Choose\npick " + padded + "\nexpect text=Picked large.jpg\n"), 0) << large.errors.str();
}

TEST(ScriptRunner, urlHandlersAreInstalledAndRemovedByScheme)
{
    SystemStage stage;
    const auto phone = *URL::fromString("tel:123");
    const auto page = *URL::fromString("https://example.com/");
    ASSERT_FALSE(Application::shared().canOpenURL(phone));
    // Scheme names are matched without regard to case, so adding TEL lets both tel: and Tel: open,
    // and removing https stops a page address from opening.
    ASSERT_EQ(stage.run("url-handler add TEL\nurl-handler remove https\n"), 0) << stage.errors.str();
    EXPECT_TRUE(Application::shared().canOpenURL(phone));
    EXPECT_TRUE(Application::shared().canOpenURL(*URL::fromString("Tel:456")));
    EXPECT_FALSE(Application::shared().canOpenURL(page));
    ASSERT_EQ(stage.run("url-handler remove tel\n"), 0) << stage.errors.str();
    EXPECT_FALSE(Application::shared().canOpenURL(phone));
}

TEST(ScriptRunner, systemCommandsReportBadArgumentsAndAMissingHeadlessBackend)
{
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        { "expect-haptic loud 1", "expected light, medium or heavy and a count" },
        { "expect-haptic heavy", "expected light, medium or heavy and a count" },
        { "expect-haptic heavy -1", "expected light, medium or heavy and a count" },
        { "expect-haptic heavy 1 2", "expected light, medium or heavy and a count" },
        { "expect-opened-url", "expected the start of an address" },
        { "pasteboard", "expected url <address>, text <text>, image <file>, files <file>... or clear" },
        { "pasteboard copy hello", "expected url <address>, text <text>, image <file>, files <file>... or clear" },
        { "pasteboard clear all", "expected url <address>, text <text>, image <file>, files <file>... or clear" },
        { "pasteboard text", "expected a text after text" },
        { "pasteboard text \"a\" b", "expected a text after text" },
        { "pasteboard files", "expected file names after files" },
        { "pasteboard url", "expected an address after url" },
        { "pasteboard image", "expected a picture file after image" },
        { "pick", "expected a picture file or cancel" },
        { "pick cancel", "no picker is open" },
        { "url-handler add", "expected add or remove and a scheme" },
        { "url-handler install tel", "expected add or remove and a scheme" },
        { "url-handler add tel sms", "expected add or remove and a scheme" },
    };
    for (const auto& testCase : cases) {
        SystemStage stage;
        EXPECT_EQ(stage.run(testCase.line), 1) << testCase.line;
        EXPECT_EQ(stage.errors.str(), "test.vexo:1: " + std::string(testCase.line) + ": " + testCase.error + "\n");
    }

    // Without the headless backend there is nothing to read the system's side from.
    Stage plain;
    // After the reset the system commands find no headless backend to check against.
    Application::shared().resetForTesting();
    EXPECT_EQ(plain.run("expect-haptic light 0\n"), 1);
    EXPECT_EQ(plain.errors.str(), "test.vexo:1: expect-haptic light 0: the app does not run on the headless backend\n");
}
