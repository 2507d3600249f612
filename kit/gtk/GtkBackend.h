#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/Haptics.h"
#include "kit/ui/Backend.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace kit::gtk {

class MainContextSource;
class MenuPopover;
class WindowMirror;

// The backend for the real window: a GtkApplication, unique on the session bus, with one
// GtkApplicationWindow per scene. The first process finishes launching; a later `vexo
// vexo://...` or `vexo --quick-action TYPE` hands its command line to the running one,
// whose scene gets the link as a later URL open and the quick action as a shortcut item.
// The kit's main queue runs inside the GLib main context.
class GtkBackend final : public Backend {
public:
    // The application id defaults to the bundle's identifier.
    explicit GtkBackend(std::string applicationID = {});
    ~GtkBackend() override;
    const char* name() const override { return "gtk"; }

    void windowSceneDidConnect(WindowScene& scene, const std::shared_ptr<Window>& window) override;
    bool canOpenURL(const URL& url) override;
    void openURL(const URL& url, std::function<void(bool)> completion) override;
    void impactOccurred(ImpactFeedbackStyle style) override;
    void readPasteboard(std::function<void(PasteboardContents)> completion) override;
    void writePasteboard(PasteboardContents contents) override;
    void pickImageFile(ImagePickerSource source, std::function<void(std::optional<std::string>)> completion) override;
    void cancelImagePicker(ImagePickerSource source) override;
    AuthorizationStatus cameraAuthorizationStatus() override;
    void requestCameraAccess(std::function<void(bool)> completion) override;
    double deviceScale() const override;
    void presentMenu(Menu& menu, View& source) override;
    void dismissMenu(Menu& menu) override;
    // The open menu's popover, if any (tests).
    GtkPopover* menuPopover() const;
    void bringToForeground() override;
    int run(Application& application, const LaunchArguments& arguments) override;
    void quit(int status) override;

    // Registers on the session bus and, in the first instance, finishes launching as run()
    // does, but leaves the main context to the caller (tests iterate it themselves). Returns
    // false when another instance already runs; the arguments then went to it.
    bool launch(Application& application, const LaunchArguments& arguments);
    const std::string& applicationID() const { return m_applicationID; }
    GtkApplication* gtkApplication() const { return m_application.get(); }
    const std::vector<std::unique_ptr<WindowMirror>>& windows() const { return m_windows; }
    // The command line that stands for the arguments (what a second instance forwards).
    static std::vector<std::string> commandLine(const LaunchArguments& arguments);
    // Whether GTK can open the default display (it then stays open for the window).
    static bool canOpenDisplay();

private:
    void handleArguments(const LaunchArguments& arguments);
    GtkWindow* activeWindow() const;
    static void startup(GApplication* application, gpointer backend);
    static void activate(GApplication* application, gpointer backend);
    static int commandLineReceived(GApplication* application, GApplicationCommandLine* commandLine, gpointer backend);
    static void open(GApplication* application, GFile** files, int count, const char* hint, gpointer backend);
    static void quickActionActivated(GSimpleAction* action, GVariant* parameter, gpointer backend);
    static void intentActivated(GSimpleAction* action, GVariant* parameter, gpointer backend);
    static gboolean signalReceived(gpointer backend);

    std::string m_applicationID;
    GObjectHandle<GtkApplication> m_application;
    std::unique_ptr<MainContextSource> m_mainQueue;
    std::vector<std::unique_ptr<WindowMirror>> m_windows;
    Haptics m_haptics;
    std::unique_ptr<MenuPopover> m_menuPopover;
    Application* m_kitApplication { nullptr };
    bool m_launched { false };
    int m_exitStatus { 0 };
    std::vector<guint> m_signalSources;
};

}
