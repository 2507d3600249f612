/*
 * Runs one Vexo instance inside the test process on the GTK backend and gives tests a way to wait
 * on it, look at it and send it input. launch() builds a temporary home, resets the shared
 * application, installs a GtkBackend and pumps the GLib main context until the first window is
 * mapped. Every later method reaches that window through mirror(), so it needs a successful launch
 * and at least one window. All waiting goes through iterateUntil, which runProgram, settle and
 * pressKey build on. Input is sent with xdotool to the X11 window after xPointer turns kit points
 * into device pixels.
 */
#include "tests/gtk/GtkTestApp.h"

#include "app/ClassRegistration.h"
#include "app/SceneDelegate.h"
#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/ui/AnimationGroup.h"
#include "kit/ui/Application.h"
#include "kit/ui/Window.h"
#include "tests/gtk/GraphicsDrivers.h"
#include "tests/support/TempHome.h"

#include <gdk/x11/gdkx.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vexo::test {

GtkTestApp& GtkTestApp::shared()
{
    // The instance is allocated and never deleted, so it stays alive through static destruction at
    // exit.
    static GtkTestApp* app = new GtkTestApp;
    return *app;
}

void GtkTestApp::launch()
{
    // A second launch while a backend exists does nothing; shutDown clears m_backend, so a later
    // launch starts again from a fresh home.
    if (m_backend)
        return;
    m_home = std::make_unique<TempHome>();
    // A Pictures folder as the desktop's user folders name it, for the photo picker.
    std::filesystem::create_directories(m_home->root() + "/Pictures");
    std::ofstream(m_home->root() + "/config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    vexo::registerClasses();
    auto& application = kit::Application::shared();
    application.resetForTesting();
    m_backend = std::make_shared<kit::gtk::GtkBackend>();
    application.setBackend(m_backend);
    application.setDelegateClassName("AppDelegate");
    // A false result ends the whole test process, since no test can run without the window.
    if (!m_backend->launch(application, {})) {
        std::fprintf(stderr, "GtkTestApp: could not launch as the first instance\n");
        std::abort();
    }
    // windows().front() is read only after the emptiness check in the same predicate; the wait
    // uses the default 10 seconds.
    iterateUntil([this] { return !m_backend->windows().empty() && gtk_widget_get_mapped(GTK_WIDGET(m_backend->windows().front()->gtkWindow())); });
    settle();
    keepGraphicsDriversLoaded();
}

void GtkTestApp::shutDown()
{
    if (!m_backend)
        return;
    // The order matters: the application drops its state, then the backend goes, then 0.1 s of
    // iteration lets sources already queued run while the temporary home still exists.
    kit::Application::shared().resetForTesting();
    m_backend.reset();
    iterateFor(0.1);
    m_home.reset();
}

kit::gtk::WindowMirror& GtkTestApp::mirror() const
{
    // Precondition: launch() succeeded and the backend has at least one window.
    return *m_backend->windows().front();
}

std::shared_ptr<kit::Window> GtkTestApp::window() const
{
    return mirror().window();
}

std::shared_ptr<SceneDelegate> GtkTestApp::sceneDelegate() const
{
    const auto scenes = kit::Application::shared().connectedScenes();
    // Null when no scene is connected or when the first scene's delegate is not a SceneDelegate.
    return scenes.empty() ? nullptr : std::dynamic_pointer_cast<SceneDelegate>(scenes.front()->delegate());
}

const std::string& GtkTestApp::home() const
{
    return m_home->root();
}

bool GtkTestApp::iterateUntil(const std::function<bool()>& predicate, double seconds)
{
    // With a blocking iteration, an idle context would sleep until some event arrives; the 10 ms
    // ticker bounds how far past the limit a wait can run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A short timer keeps the blocking iteration from sleeping past the limit.
    const guint ticker = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The predicate is checked before any iteration, so one that already holds returns at once
    // without pumping events.
    bool held = predicate();
    while (!held && std::chrono::steady_clock::now() < limit) {
        g_main_context_iteration(nullptr, TRUE);
        held = predicate();
    }
    g_source_remove(ticker);
    return held;
}

void GtkTestApp::iterateFor(double seconds)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The outer limit is one second longer than the wait itself, so the clock predicate always
    // ends it first: iterateFor(0.25) gets an iterateUntil limit of 1.25 s.
    iterateUntil([limit] { return std::chrono::steady_clock::now() >= limit; }, seconds + 1);
}

void GtkTestApp::settle()
{
    // Animations must finish before syncNow, or the mirror would copy a frame from the middle of
    // one.
    iterateUntil([] { return !kit::AnimationGroup::anyRunning(); });
    mirror().syncNow();
    // A few frames for layout and drawing.
    iterateFor(0.25);
}

int GtkTestApp::scale() const
{
    return gtk_widget_get_scale_factor(mirror().rootWidget());
}

kit::Bitmap GtkTestApp::screenshot()
{
    GtkWidget* root = mirror().rootWidget();
    const int scale = this->scale();
    // Sizes are in device pixels: a 400 by 300 root at scale 2 gives 800 by 600, and rgba holds
    // 800 * 600 * 4 bytes.
    const int width = gtk_widget_get_width(root) * scale;
    const int height = gtk_widget_get_height(root) * scale;
    GdkPaintable* paintable = gtk_widget_paintable_new(root);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // The paintable is drawn at its size in points, and the scale makes it fill the device-pixel
    // viewport.
    gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(root), gtk_widget_get_height(root));
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    kit::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    // Without a render node, the bitmap stays at its full size but all zero (transparent black).
    if (node) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(mirror().gtkWindow()));
        const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        std::vector<uint8_t> premultiplied(bitmap.rgba.size());
        // GDK's default download format is premultiplied ARGB32 in native byte order, four bytes
        // per pixel with a stride of width * 4.
        gdk_texture_download(texture, premultiplied.data(), static_cast<size_t>(width) * 4);
        for (size_t i = 0; i < premultiplied.size(); i += 4) {
            // The bytes are read back as one 32-bit value with alpha on top, so red, green and
            // blue come out by shifting.
            const uint32_t pixel = premultiplied[i] | premultiplied[i + 1] << 8 | premultiplied[i + 2] << 16 | static_cast<uint32_t>(premultiplied[i + 3]) << 24;
            const uint32_t alpha = pixel >> 24;
            // Undoes the premultiplication with rounding and a clamp at 255: a stored 64 at alpha
            // 128 gives (64 * 255 + 64) / 128 = 128. A zero alpha gives 0.
            auto straight = [alpha](uint32_t value) { return static_cast<uint8_t>(alpha ? std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha) : 0); };
            bitmap.rgba[i] = straight((pixel >> 16) & 0xff);
            bitmap.rgba[i + 1] = straight((pixel >> 8) & 0xff);
            bitmap.rgba[i + 2] = straight(pixel & 0xff);
            bitmap.rgba[i + 3] = static_cast<uint8_t>(alpha);
        }
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return bitmap;
}

namespace {

// Shared between runProgram's stack frame and the async callback; done is set last, on success and
// on failure.
struct ProgramRun {
    bool done { false };
    bool succeeded { false };
    std::string output;
};

void communicated(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* run = static_cast<ProgramRun*>(data);
    char* output = nullptr;
    GError* error = nullptr;
    // succeeded holds only if the output was read and the process exited successfully; on error it
    // stays false and output stays empty.
    if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &output, nullptr, &error)) {
        run->output = output ? output : "";
        run->succeeded = g_subprocess_get_successful(G_SUBPROCESS(source));
    } else {
        std::fprintf(stderr, "runProgram: %s\n", error->message);
        g_error_free(error);
    }
    g_free(output);
    run->done = true;
}

}

std::optional<std::string> GtkTestApp::runProgram(const std::vector<std::string>& argv, double seconds, bool captureOutput)
{
    std::vector<const char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(argument.c_str());
    // g_subprocess_newv needs a null-terminated array. argv must not be empty, because the failure
    // message reads argv.front().
    arguments.push_back(nullptr);
    GError* error = nullptr;
    // A stdout pipe stays open while any child still holds it, so communication would wait for a
    // child left running; silencing stdout avoids that wait.
    GSubprocess* process = g_subprocess_newv(arguments.data(), captureOutput ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!process) {
        std::fprintf(stderr, "runProgram: %s: %s\n", argv.front().c_str(), error->message);
        g_error_free(error);
        return std::nullopt;
    }
    ProgramRun run;
    // The callback writes into run on this stack frame, so run must not go out of scope before
    // done is set.
    g_subprocess_communicate_utf8_async(process, nullptr, nullptr, communicated, &run);
    if (!iterateUntil([&run] { return run.done; }, seconds)) {
        g_subprocess_force_exit(process);
        // After a forced exit, this waits up to 5 s more so the callback runs before run goes
        // away; a killed process counts as failed.
        iterateUntil([&run] { return run.done; }, 5);
    }
    g_object_unref(process);
    if (!run.succeeded)
        return std::nullopt;
    return run.output;
}

bool GtkTestApp::click(kit::Point point)
{
    std::string xid;
    int x = 0;
    int y = 0;
    if (!xPointer(point, xid, x, y))
        return false;
    // The keyboard focus goes with the click, as a window manager would give it: without one,
    // a dialog that had the focus leaves it nowhere when it closes.
    return runProgram({ "xdotool", "windowfocus", "--sync", xid, "mousemove", "--sync", "--window", xid, std::to_string(x), std::to_string(y), "click", "1" }).has_value();
}

bool GtkTestApp::doubleClick(kit::Point point)
{
    std::string xid;
    int x = 0;
    int y = 0;
    if (!xPointer(point, xid, x, y))
        return false;
    // xdotool presses the first button twice, with 80 ms between the clicks.
    return runProgram({ "xdotool", "windowfocus", "--sync", xid, "mousemove", "--sync", "--window", xid, std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay", "80", "1" }).has_value();
}

bool GtkTestApp::xPointer(kit::Point point, std::string& xid, int& x, int& y)
{
    auto* gtkWindow = mirror().gtkWindow();
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gtkWindow));
    // xdotool works only with X windows, so any other surface type makes every pointer action
    // fail.
    if (!GDK_IS_X11_SURFACE(surface))
        return false;
    graphene_point_t inWindow;
    const graphene_point_t inRoot = GRAPHENE_POINT_INIT(static_cast<float>(point.x), static_cast<float>(point.y));
    if (!gtk_widget_compute_point(mirror().rootWidget(), GTK_WIDGET(gtkWindow), &inRoot, &inWindow))
        return false;
    double surfaceX = 0;
    double surfaceY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(gtkWindow), &surfaceX, &surfaceY);
    xid = std::to_string(gdk_x11_surface_get_xid(surface));
    // Root-widget points are mapped into the window, shifted by the surface transform and scaled:
    // inWindow.x 10 with surfaceX 12 at scale 2 gives x = 44.
    x = static_cast<int>((inWindow.x + surfaceX) * scale());
    y = static_cast<int>((inWindow.y + surfaceY) * scale());
    return true;
}

bool GtkTestApp::drag(kit::Point from, kit::Point to, int steps)
{
    std::string xid;
    int x = 0;
    int y = 0;
    if (!xPointer(from, xid, x, y))
        return false;
    std::vector<std::string> command { "xdotool", "windowfocus", "--sync", xid, "mousemove", "--sync", "--window", xid, std::to_string(x), std::to_string(y), "mousedown", "1" };
    // The whole drag runs as one xdotool command: press at `from`, then `steps` moves 20 ms apart,
    // then release. With steps 8, step 4 lands halfway. With zero steps, the press and release
    // both happen at `from`.
    for (int step = 1; step <= steps; ++step) {
        const double along = static_cast<double>(step) / steps;
        if (!xPointer({ from.x + (to.x - from.x) * along, from.y + (to.y - from.y) * along }, xid, x, y))
            return false;
        command.insert(command.end(), { "mousemove", "--sync", "--window", xid, std::to_string(x), std::to_string(y), "sleep", "0.02" });
    }
    command.insert(command.end(), { "mouseup", "1" });
    return runProgram(command).has_value();
}

bool GtkTestApp::scrollWheel(kit::Point at, int button, int notches)
{
    std::string xid;
    int x = 0;
    int y = 0;
    if (!xPointer(at, xid, x, y))
        return false;
    // Each notch is one click of a wheel button, 20 ms apart.
    return runProgram({ "xdotool", "windowfocus", "--sync", xid, "mousemove", "--sync", "--window", xid, std::to_string(x), std::to_string(y),
        "click", "--repeat", std::to_string(notches), "--delay", "20", std::to_string(button) }).has_value();
}

bool GtkTestApp::type(const std::string& text)
{
    // No window is focused first; the keystrokes are 15 ms apart.
    return runProgram({ "xdotool", "type", "--delay", "15", text }).has_value();
}

bool GtkTestApp::pressKey(const std::string& title, const std::string& key)
{
    // The window is one of ours: find it among the toplevels and wait until it is on screen.
    GtkWindow* target = nullptr;
    iterateUntil([&] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !target; ++i) {
            // g_list_model_get_item returns a new reference, so each item is unreffed. The loop
            // stops at the first mapped window whose title matches exactly.
            auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
            const char* windowTitle = gtk_window_get_title(window);
            if (windowTitle && title == windowTitle && gtk_widget_get_mapped(GTK_WIDGET(window)))
                target = window;
            g_object_unref(window);
        }
        return target != nullptr;
    });
    if (!target)
        return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(target));
    if (!GDK_IS_X11_SURFACE(surface))
        return false;
    const auto xid = std::to_string(gdk_x11_surface_get_xid(surface));
    // A window that has just been mapped may not take the focus yet; try again a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A failed xdotool run leads to another try after 0.2 s, for up to five tries.
        if (runProgram({ "xdotool", "windowfocus", "--sync", xid, "key", key }))
            return true;
        iterateFor(0.2);
    }
    return false;
}

GtkWidget* GtkTestApp::mirrorOf(GtkWidget* widget, const kit::View& view)
{
    // Views are matched by address, in pre-order; the first widget mirroring `view` wins.
    if (kit::gtk::MirrorWidget::view(widget).get() == &view)
        return widget;
    for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = mirrorOf(child, view))
            return found;
    }
    return nullptr;
}

std::shared_ptr<kit::View> GtkTestApp::findView(const std::shared_ptr<kit::View>& root, const std::string& text)
{
    // A hidden view is skipped along with its whole subtree; a match must equal the displayed text
    // or the accessibility label exactly.
    if (!root || root->isHidden())
        return nullptr;
    if (root->displayedText() == text || root->accessibilityLabel() == text)
        return root;
    for (const auto& subview : root->subviews()) {
        if (auto found = findView(subview, text))
            return found;
    }
    return nullptr;
}

}
