#include "screens/result/ResultViewController.h"

#include "kit/foundation/PercentEncoding.h"
#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"
#include "kit/web/WebView.h"
#include "screens/result/ResultWebView.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"

#include <gtest/gtest.h>

using vexo::test::GtkTestApp;
using vexo::test::ScriptedResponder;

// In the suite of the web tests, which run in a process of their own.
TEST(GtkResultWebView, aResultPageLoadsTheSearchRedirectInWebKitOnFirstAppearance)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder backend;
    backend.reply("/app/api/op/search_redirect.php", { 302, "text/html", "", { { "Location", "/engine" } } });
    backend.reply("/engine", { 200, "text/html", "<html><head><title>Engine results</title></head><body>Results</body></html>" });
    vexo::test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());

    auto page = vexo::ResultViewController::create("Bing", "http://127.0.0.1:1/u/a b.jpg", 2, {}, {});
    ASSERT_TRUE(page->resultWebPageViewContainer);
    auto webView = page->resultWebPageViewContainer->webView;
    auto root = app.window()->rootViewController();
    root->presentViewController(page, false);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return webView->title() == "Engine results"; }, 30)) << webView->title();

    ASSERT_EQ(backend.requests("/app/api/op/search_redirect.php").size(), 1u);
    const auto request = backend.requests("/app/api/op/search_redirect.php").front();
    // WebKitGTK's network layer writes escaped unreserved characters ("%2E") plainly, as URI
    // normalisation allows; the backend reads the same values either way.
    const auto query = request.target.substr(request.target.find('?') + 1);
    EXPECT_TRUE(query.starts_with("image_url=http%3A%2F%2F127")) << query;
    const auto fields = kit::parseFormURLEncoded(query);
    ASSERT_TRUE(fields) << query;
    const std::vector<std::pair<std::string, std::string>> expected { { "image_url", "http://127.0.0.1:1/u/a b.jpg" }, { "search_engine", "Bing" }, { "platform", "ios" } };
    EXPECT_EQ(*fields, expected);
    EXPECT_EQ(request.header("User-Agent"), vexo::ResultWebView::userAgent);
    EXPECT_EQ(webView->url()->path(), "/engine");
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return page->resultWebPageViewContainer->webViewProgressBar->alpha() == 0; }));

    root->dismissViewControllerAnimated(false);
    app.settle();
}

TEST(GtkResultWebView, aResultPageAsksWebKitsLoginInItsAlertWithAHiddenPassword)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder server;
    ScriptedResponder::Reply privatePage { 200, "text/html", "<html><head><title>Private</title></head><body>Staff only</body></html>" };
    privatePage.basicAuthentication = ScriptedResponder::BasicAuthentication { "staff", "ann", "s3cret" };
    server.reply("/private", privatePage);

    auto page = vexo::ResultViewController::create("Bing", "", 2, {}, {});
    auto webView = page->resultWebPageViewContainer->webView;
    auto root = app.window()->rootViewController();
    root->presentViewController(page, false);
    app.settle();
    webView->loadRequest(kit::URLRequest(*kit::URL::fromString(server.baseURL() + "/private")));

    std::shared_ptr<kit::AlertController> alert;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return (alert = std::dynamic_pointer_cast<kit::AlertController>(page->presentedViewController())) != nullptr; }, 30));
    app.settle();
    EXPECT_EQ(alert->message(), "Enter valid credentials to access 127.0.0.1.");
    const auto fields = alert->textFields();
    ASSERT_EQ(fields.size(), 2u);
    fields[0]->setText("ann");
    fields[1]->setText("s3cret");
    app.settle();
    // The password's native entry hides what it holds and asks the input method to keep it.
    auto* mirror = GtkTestApp::mirrorOf(app.mirror().rootWidget(), *fields[1]);
    ASSERT_TRUE(mirror);
    auto* host = kit::gtk::MirrorWidget::nativeHost(mirror);
    ASSERT_TRUE(host);
    auto* entry = GTK_TEXT(host->widget());
    EXPECT_FALSE(gtk_text_get_visibility(entry));
    EXPECT_EQ(gtk_text_get_input_purpose(entry), GTK_INPUT_PURPOSE_PASSWORD);
    EXPECT_TRUE(gtk_text_get_input_hints(entry) & GTK_INPUT_HINT_PRIVATE);
    EXPECT_FALSE(gtk_text_get_input_hints(entry) & GTK_INPUT_HINT_UPPERCASE_SENTENCES);

    alert->performAction(alert->actions().front());
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return webView->title() == "Private"; }, 30)) << webView->title();

    root->dismissViewControllerAnimated(false);
    app.settle();
}
