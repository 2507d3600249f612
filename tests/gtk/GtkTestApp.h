#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Geometry.h"
#include "kit/gtk/GtkBackend.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kit {
class View;
class Window;
namespace gtk {
class WindowMirror;
}
}

namespace vexo {
class SceneDelegate;
}

namespace vexo::test {

class TempHome;

// Vexo launched once per test process with the GTK backend, in a temporary home, as the
// first instance on the session bus: the test iterates the GLib main context itself and
// looks at the real window, its pixels and its accessible tree.
class GtkTestApp {
public:
    static GtkTestApp& shared();
    void launch();
    void shutDown();

    kit::gtk::GtkBackend& backend() const { return *m_backend; }
    kit::gtk::WindowMirror& mirror() const;
    std::shared_ptr<kit::Window> window() const;
    std::shared_ptr<SceneDelegate> sceneDelegate() const;
    const std::string& home() const;

    // Serves the main context until `predicate` holds or `seconds` of real time pass.
    static bool iterateUntil(const std::function<bool()>& predicate, double seconds = 10);
    static void iterateFor(double seconds);
    // Waits until no animation runs and the mirror has drawn the result.
    void settle();

    // The window's content as GTK renders it at the window's scale (straight RGBA).
    kit::Bitmap screenshot();
    // Device pixels per point of the window (GDK_SCALE=2 makes it 2 under Xvfb).
    int scale() const;
    // Runs a program to its end while the main context keeps serving; its standard output,
    // or nothing when it could not start or failed. Without capturing, the output goes
    // nowhere, and a child it leaves running (a clipboard owner) is not waited for.
    static std::optional<std::string> runProgram(const std::vector<std::string>& argv, double seconds = 30, bool captureOutput = true);
    // A real click (press and release of the first button) at a point of the kit window,
    // through the X server.
    bool click(kit::Point point);
    // A real double click at a point of the kit window: two clicks 80 ms apart, as a quick
    // hand makes them.
    bool doubleClick(kit::Point point);
    // A drag with the first button from one point of the kit window to another, through the
    // X server, in `steps` movements.
    bool drag(kit::Point from, kit::Point to, int steps = 8);
    // Turns the scroll wheel `notches` times at a point of the kit window: button 4 up, 5 down,
    // 6 left, 7 right.
    bool scrollWheel(kit::Point at, int button, int notches);
    // Types text through the X server into whatever has the keyboard focus.
    bool type(const std::string& text);
    // Gives the keyboard focus to the window titled `title` and presses `key` ("Escape").
    bool pressKey(const std::string& title, const std::string& key);
    // The kit view whose displayed text or accessibility label is `text`, searched depth first.
    static std::shared_ptr<kit::View> findView(const std::shared_ptr<kit::View>& root, const std::string& text);
    // The GTK widget that mirrors `view` under `widget`, searched depth first, or null.
    static GtkWidget* mirrorOf(GtkWidget* widget, const kit::View& view);

private:
    GtkTestApp() = default;
    // The X window and the device pixel in it for a point of the kit window.
    bool xPointer(kit::Point point, std::string& xid, int& x, int& y);

    std::unique_ptr<TempHome> m_home;
    std::shared_ptr<kit::gtk::GtkBackend> m_backend;
};

// GTK's file chooser asks libcloudproviders for cloud folders, which leaks a path string
// per chooser (GTK 4.8, libcloudproviders 0.3). GLib has no frame pointers, so the leak's
// recorded stack ends in g_realloc and no suppression can single it out: the leak checker
// ignores what this thread allocates while a test's choosers are open.
class ChooserLeaksIgnored {
public:
#if defined(__SANITIZE_ADDRESS__)
    ChooserLeaksIgnored() { __lsan_disable(); }
    ~ChooserLeaksIgnored() { __lsan_enable(); }
#endif
};

}
