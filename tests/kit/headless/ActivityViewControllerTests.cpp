/*
 * Tests that the share sheet offers "Copy Link" and "Open in Browser" only when its one item is a
 * single web address, given either as an address or as text, and offers plain "Copy" for anything
 * else. Each case builds a fresh ShareStage for each expected button. The stage presents the sheet
 * and reads which of the three known buttons automation can find. After a tap, the test expects
 * the sheet to be gone and checks either the backend's opened URLs or its pasteboard text and URL
 * list.
 */
#include "kit/ui/ActivityViewController.h"

#include "kit/headless/Automation.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/Application.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {

// A shown window with the headless backend, for one share sheet.
struct ShareStage {
    // The backend is set on the shared application before the window is shown. The loop then runs
    // until idle so the window is on screen before anything is presented.
    ShareStage()
    {
        Application::shared().setBackend(backend);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    // Each loop iteration builds a new stage, so resetting the shared application keeps one
    // stage's backend from leaking into the next.
    ~ShareStage() { Application::shared().resetForTesting(); }

    std::shared_ptr<ActivityViewController> present(std::vector<ActivityItem> items)
    {
        auto sheet = std::make_shared<ActivityViewController>(std::move(items), std::vector<std::string> {});
        // The sheet is presented without animation, and runFor(1) lets the presentation finish
        // before buttons are queried.
        root->presentViewController(sheet, false);
        loop.runFor(1);
        return sheet;
    }
    std::vector<std::string> buttons()
    {
        std::vector<std::string> identifiers;
        // Only these three identifiers are probed, always in this order, so the result equals
        // linkActions or copyOnly only when exactly those buttons are present.
        for (const char* identifier : { "share.copyLink", "share.openInBrowser", "share.copy" }) {
            if (automation.find(Automation::Query::identifier(identifier)))
                identifiers.push_back(identifier);
        }
        return identifiers;
    }

    // Members are built in declaration order, so the window exists before automation is
    // constructed from it.
    vexo::test::MainLoop loop;
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    Automation automation { window };
};

const std::vector<std::string> linkActions { "share.copyLink", "share.openInBrowser" };
const std::vector<std::string> copyOnly { "share.copy" };

}

TEST(ShareSheet, aTextThatIsOneWebAddressGetsTheLinkActionsAndOtherTextCanBeCopied)
{
    const struct {
        const char* name;
        ActivityItem item;
        std::vector<std::string> buttons;
        // What "Copy Link" or "Copy" puts on the pasteboard as text, and "Open in Browser" opens.
        std::string copied;
    } cases[] = {
        { "an address", *URL::fromString("https://a.example/results?q=1"), linkActions, "https://a.example/results?q=1" },
        { "a text that is a web address", std::string("https://a.example/results?q=1"), linkActions, "https://a.example/results?q=1" },
        { "a plain http address with white space around it", std::string(" http://a.example/p\n"), linkActions, "http://a.example/p" },
        { "a text with an address in it", std::string("See https://a.example/p"), copyOnly, "See https://a.example/p" },
        { "two addresses", std::string("https://a.example/ https://b.example/"), copyOnly, "https://a.example/ https://b.example/" },
        { "a mail link as text", std::string("mailto:a@b.example"), copyOnly, "mailto:a@b.example" },
        { "an address without a host", std::string("https:///p"), copyOnly, "https:///p" },
        { "plain words", std::string("Look at this"), copyOnly, "Look at this" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& button : c.buttons) {
            SCOPED_TRACE(button);
            // A new stage for every button, because each tap dismisses the sheet.
            ShareStage stage;
            stage.present({ c.item });
            EXPECT_EQ(stage.buttons(), c.buttons);
            ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier(button)));
            stage.loop.runFor(1);
            EXPECT_FALSE(stage.root->presentedViewController());
            if (button == "share.openInBrowser") {
                EXPECT_EQ(stage.backend->openedURLs(), std::vector<std::string> { c.copied });
                continue;
            }
            EXPECT_EQ(stage.backend->pasteboard().string, c.copied);
            // "Copy Link" puts the address on the pasteboard both as text and as a one-entry URL
            // list; plain "Copy" sets only the text and leaves the URL list empty.
            EXPECT_EQ(stage.backend->pasteboard().urls, button == "share.copyLink" ? std::vector<std::string> { c.copied } : std::vector<std::string> {});
            EXPECT_TRUE(stage.backend->openedURLs().empty());
        }
    }
}
