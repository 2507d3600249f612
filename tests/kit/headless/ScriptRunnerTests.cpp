#include "kit/headless/ScriptRunner.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace kit;

namespace {

// A window with a button that counts taps into a label on a later turn, a field, and a
// runner driving it with its output and errors kept.
struct Stage {
    Stage()
    {
        button->setTitle("Count");
        button->addTarget([this](const std::shared_ptr<Object>&) {
            DispatchQueue::main().async([this] { status->setText("Tapped " + std::to_string(++taps)); });
        }, ControlEvents::TouchUpInside);
        status->setText("Ready");
        field->setAccessibilityIdentifier("query");
        for (const auto& view : { std::static_pointer_cast<View>(button), std::static_pointer_cast<View>(status), std::static_pointer_cast<View>(field) })
            window->addSubview(view);
        window->makeKeyAndVisible();
    }

    int run(const std::string& script) { return runner.run(script, "test.vexo"); }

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
    const auto dump = json::parse(stage.output.str());
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["type"], "Window");
    EXPECT_EQ((*dump)["children"][2]["text"], "hello world");
    const auto picture = Image::fromFile(screenshot.string());
    ASSERT_TRUE(picture);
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
    RunLoop::main().postAt(start + 1, [&] { stage.status->setText("Later"); });
    const int status = stage.run(
        "wait 0.5\n"
        "expect-no text=Later\n"
        "wait 0.5\n"
        "expect text=Later\n"
        "quit 3\n"
        "tap text=Count\n");
    EXPECT_EQ(status, 3) << stage.errors.str();
    EXPECT_DOUBLE_EQ(RunLoop::main().now(), start + 1);
    EXPECT_EQ(stage.taps, 0);
}

TEST(ScriptRunner, waitUntilServesRepliesFromOtherThreadsAndLetsAnimationsRun)
{
    Stage stage;
    // A reply from another thread shows a label that fades in on the main thread.
    std::thread reply([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        DispatchQueue::main().async([&] {
            auto label = Label::make({ 20, 200, 200, 20 });
            label->setText("Results are in");
            label->setAlpha(0);
            stage.window->addSubview(label);
            View::animate(0.05, [&] { label->setAlpha(1); });
        });
    });
    const int status = stage.run(
        "wait-until text=\"Results are in\" 5\n"
        "wait-until text=Never 0.05\n");
    reply.join();
    EXPECT_EQ(status, 1);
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
    RunLoop::main().setClock(realClock);
    std::ostringstream output, errors;
    ScriptRunner runner(output, errors, std::make_shared<Window>());
    bool virtualDuringRun = false;
    runner.registerCommand("check-clock", [&](ScriptRunner&, const std::string&) {
        virtualDuringRun = RunLoop::main().virtualClock() != nullptr;
        return ScriptRunner::Result::success();
    });
    EXPECT_EQ(runner.run("check-clock\nwait 0.01\n"), 0) << errors.str();
    EXPECT_TRUE(virtualDuringRun);
    EXPECT_EQ(RunLoop::main().clock(), realClock);
}

TEST(ScriptRunner, aMissingFileIsReported)
{
    std::ostringstream output, errors;
    ScriptRunner runner(output, errors, std::make_shared<Window>());
    EXPECT_EQ(runner.runFile("/nonexistent/script.vexo"), 1);
    EXPECT_EQ(errors.str(), "/nonexistent/script.vexo: cannot read the script\n");
}
