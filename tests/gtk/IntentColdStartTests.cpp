// Intents reaching Vexo when it is not running. These tests run in a process of their own
// that never launches the app itself, so the application's name on the session bus is free:
// every Vexo here is a separate process, watched through its accessible tree.

#include "kit/foundation/Bundle.h"
#include "kit/gtk/GErrorHolder.h"
#include "kit/gtk/GObjectHandle.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/TempHome.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

using kit::gtk::GErrorHolder;
using kit::gtk::GObjectHandle;
using vexo::test::BackendProcess;
using vexo::test::GtkTestApp;
using vexo::test::TempHome;

namespace {

// What each intent opens, as its text appears in the accessible tree: the gallery opens the
// photo picker; the camera opens the camera picker, which says so when there is no camera (the
// tests run Vexo with no camera source, whatever devices the machine has).
struct IntentCase {
    const char* intent;
    const char* opened;
    const char* notOpened;
};
constexpr IntentCase photoPickerCase { "SearchFromGalleryIntent", "\tChoose a Photo", "\tNo camera is available." };
constexpr IntentCase cameraCase { "SearchWithCameraIntent", "\tNo camera is available.", "\tChoose a Photo" };

// A fresh home with a Pictures folder for the photo picker, and the real backend on
// loopback for the status request every root load sends.
class ColdHome {
public:
    ColdHome()
    {
        std::filesystem::create_directories(m_home.root() + "/Pictures");
        std::ofstream(m_home.root() + "/config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
        ::setenv("VEXO_BACKEND_URL", m_backend.baseURL().c_str(), 1);
        ::setenv("VEXO_CAMERA_SOURCE", "none", 1);
    }
    ~ColdHome()
    {
        ::unsetenv("VEXO_BACKEND_URL");
        ::unsetenv("VEXO_CAMERA_SOURCE");
    }

    const TempHome& home() const { return m_home; }
    const BackendProcess& backend() const { return m_backend; }

private:
    TempHome m_home;
    BackendProcess m_backend;
};

// The accessible tree of process `pid` once it holds `text` (a window that opened and
// registered with the accessibility bus), or the last tree read.
std::string waitForAccessibleText(pid_t pid, const std::string& text)
{
    std::string last;
    GtkTestApp::iterateUntil([&] {
        if (auto tree = GtkTestApp::runProgram({ "/usr/bin/python3", VEXO_ACCESSIBLE_TREE_SCRIPT, std::to_string(pid) }))
            last = *tree;
        return last.find(text) != std::string::npos;
    }, 60);
    return last;
}

class GtkIntentColdStart : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("VEXO_SESSION_BUS_SERVICE_DIR") == nullptr)
            GTEST_SKIP() << "runs only as its own test entry, on a session bus of its own";
        // Nothing in this process opens the display, so the first Vexo would be the new X
        // server's first client: wait until the server answers one.
        ASSERT_TRUE(GtkTestApp::iterateUntil([] { return GtkTestApp::runProgram({ "xdotool", "getdisplaygeometry" }, 5).has_value(); }, 30));
    }
};

TEST_F(GtkIntentColdStart, theCommandLineStartsTheWindowAndThenOpensTheIntentsSource)
{
    for (const auto& intentCase : { photoPickerCase, cameraCase }) {
        SCOPED_TRACE(intentCase.intent);
        ColdHome cold;
        const char* argv[] = { VEXO_BINARY, "--intent", intentCase.intent, nullptr };
        GErrorHolder error;
        auto vexo = GObjectHandle<GSubprocess>::adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, error.outPointer()));
        ASSERT_TRUE(vexo) << error.message();
        const pid_t pid = std::stoi(g_subprocess_get_identifier(vexo.get()));

        // No instance was running: this one became it, opened its window, and the intent
        // performed in the window's scene.
        const auto tree = waitForAccessibleText(pid, intentCase.opened);
        EXPECT_NE(tree.find(intentCase.opened), std::string::npos) << tree;
        EXPECT_NE(tree.find("\tVexo"), std::string::npos) << tree;
        EXPECT_EQ(tree.find(intentCase.notOpened), std::string::npos) << tree;
        // The fresh root ran the launch checks against the backend.
        EXPECT_TRUE(cold.backend().waitForCount("POST", "/app/controls/init.php", 1));

        g_subprocess_send_signal(vexo.get(), SIGTERM);
        bool ended = false;
        g_subprocess_wait_async(vexo.get(), nullptr, [](GObject*, GAsyncResult*, gpointer ended) { *static_cast<bool*>(ended) = true; }, &ended);
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return ended; }, 30));
        EXPECT_TRUE(g_subprocess_get_if_exited(vexo.get()));
    }
}

// `gapplication action ID NAME` with Vexo not running: the session bus starts Vexo from its
// service file, and the started instance performs the action it was started for.
TEST_F(GtkIntentColdStart, anActionCalledOnTheBusStartsVexoFromItsServiceFile)
{
    ColdHome cold;
    const std::string applicationID = kit::Bundle::main().bundleIdentifier().value_or("");
    ASSERT_FALSE(applicationID.empty());
    // The bus looks for services in the folder it was told at its start; the built file goes there.
    const std::filesystem::path services = std::getenv("VEXO_SESSION_BUS_SERVICE_DIR");
    std::filesystem::create_directories(services);
    std::filesystem::copy_file(VEXO_DBUS_SERVICE_FILE, services / (applicationID + ".service"), std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> busCall { "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method" };
    auto call = [&](std::vector<std::string> arguments) {
        auto line = busCall;
        line.insert(line.end(), arguments.begin(), arguments.end());
        return GtkTestApp::runProgram(line);
    };
    ASSERT_TRUE(call({ "org.freedesktop.DBus.ReloadConfig" }));
    // What the bus starts gets the bus's environment: point it at this test's home and backend.
    std::string environment;
    for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "VEXO_BACKEND_URL", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XAUTHORITY" }) {
        if (const char* value = std::getenv(name))
            environment += (environment.empty() ? "{'" : ", '") + std::string(name) + "': '" + value + "'";
    }
    environment += "}";
    ASSERT_TRUE(call({ "org.freedesktop.DBus.UpdateActivationEnvironment", environment }));

    ASSERT_TRUE(GtkTestApp::runProgram({ "gapplication", "action", applicationID, photoPickerCase.intent }));
    const auto owner = call({ "org.freedesktop.DBus.GetConnectionUnixProcessID", applicationID });
    ASSERT_TRUE(owner);
    // "(uint32 1234,)"
    const pid_t pid = std::atoi(owner->c_str() + owner->find(' ') + 1);
    ASSERT_GT(pid, 0) << *owner;

    const auto tree = waitForAccessibleText(pid, photoPickerCase.opened);
    EXPECT_NE(tree.find(photoPickerCase.opened), std::string::npos) << tree;
    EXPECT_EQ(tree.find(photoPickerCase.notOpened), std::string::npos) << tree;
    EXPECT_TRUE(cold.backend().waitForCount("POST", "/app/controls/init.php", 1));

    ::kill(pid, SIGTERM);
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] {
        const auto answer = call({ "org.freedesktop.DBus.NameHasOwner", applicationID });
        return answer && answer->find("false") != std::string::npos;
    }, 30));
    std::filesystem::remove(services / (applicationID + ".service"));
}

}
