/*
 * Runs the kit's application inside a GtkApplication. The constructor creates it, connects its
 * startup, activate, command-line and open signals, and exports one string action for quick
 * actions plus one parameterless action per registered intent. run() turns the launch arguments
 * into an argv for g_application_run, while launch() only registers and leaves the main loop to
 * the caller; in the primary instance every entry point ends in handleArguments. The first
 * handleArguments call finishes launching, and later ones deliver links, quick actions and intents
 * and raise the windows. The remaining methods carry out backend requests (URLs, menus,
 * pasteboard, pickers, scale) against GTK, GIO and the WindowMirror kept for each connected scene.
 */
#include "kit/gtk/GtkBackend.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/RunLoop.h"
#include "kit/gtk/CameraPicker.h"
#include "kit/gtk/Clipboard.h"
#include "kit/gtk/GErrorHolder.h"
#include "kit/gtk/GUniquePtr.h"
#include "kit/gtk/GtkWebEngine.h"
#include "kit/gtk/ImageFilePicker.h"
#include "kit/gtk/MainContextSource.h"
#include "kit/gtk/MenuPopover.h"
#include "kit/gtk/TextFieldHost.h"
#include "kit/gtk/WebViewHost.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Application.h"
#include "kit/ui/Menu.h"
#include "kit/ui/Window.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>

namespace kit::gtk {

namespace {

// Lowers ASCII letters one byte at a time; the unsigned char parameter keeps bytes above 127 from
// reaching std::tolower as negative values, which it does not accept.
std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Heap box that carries the caller's completion through the async launch's gpointer;
// launchedDefault takes ownership of it back.
struct PendingOpen {
    std::function<void(bool)> completion;
};

// The completion never runs inline: it is posted to the main run loop, so a caller sees it only
// after openURL or requestCameraAccess has returned, even on an immediate refusal. An empty
// function is dropped.
void finishCompletion(std::function<void(bool)> completion, bool opened)
{
    if (completion)
        RunLoop::main().post([completion = std::move(completion), opened] { completion(opened); });
}

// Wrapping the box in a unique_ptr first frees it on every path. A launch error is printed to
// stderr; the completion gets whatever the finish call returned.
void launchedDefault(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
    GErrorHolder error;
    const bool opened = g_app_info_launch_default_for_uri_finish(result, error.outPointer());
    if (error)
        g_printerr("%s: could not open the address: %s\n", g_get_prgname(), error.message());
    finishCompletion(std::move(pending->completion), opened);
}

}

// An empty id falls back to the bundle identifier, or to an empty string when the bundle has none.
// m_haptics is built from the id as it stands here, before the validity check below may clear it,
// because members initialise in declaration order.
GtkBackend::GtkBackend(std::string applicationID)
    : m_applicationID(!applicationID.empty() ? std::move(applicationID) : Bundle::main().bundleIdentifier().value_or(""))
    , m_haptics(m_applicationID.c_str())
{
    // WebKit keeps its data under the program's name; set it before anything reads it.
    if (!g_get_prgname())
        g_set_prgname(Bundle::main().executableName().c_str());
    // Without a valid id the application still runs, only not as the one instance links go to.
    if (!g_application_id_is_valid(m_applicationID.c_str()))
        m_applicationID.clear();
    // An empty id becomes a null id. HANDLES_COMMAND_LINE routes each command line, local or
    // forwarded from another instance, to commandLineReceived; HANDLES_OPEN lets
    // g_application_open calls reach open().
    m_application = GObjectHandle<GtkApplication>::adopt(gtk_application_new(m_applicationID.empty() ? nullptr : m_applicationID.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN)));
    auto* application = G_APPLICATION(m_application.get());
    // Every handler here and on the actions below carries this pointer as user data, which is what
    // the destructor disconnects them by.
    g_signal_connect(application, "startup", G_CALLBACK(startup), this);
    g_signal_connect(application, "activate", G_CALLBACK(activate), this);
    g_signal_connect(application, "command-line", G_CALLBACK(commandLineReceived), this);
    g_signal_connect(application, "open", G_CALLBACK(open), this);
    // Quick actions are also reachable as an exported action ("quick-action", a type string).
    auto quickAction = GObjectHandle<GSimpleAction>::adopt(g_simple_action_new("quick-action", G_VARIANT_TYPE_STRING));
    g_signal_connect(quickAction.get(), "activate", G_CALLBACK(quickActionActivated), this);
    // The action map holds its own reference, so the local handle can drop its reference at the
    // end of the scope while the action stays registered.
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quickAction.get()));
    // Each intent is an action of its own, without a parameter, named as the intent is
    // (`gapplication action ID NAME`).
    for (const auto& intentName : IntentRegistry::shared().names()) {
        // A null parameter type makes the action parameterless; intentActivated reads only the
        // action's name.
        auto intent = GObjectHandle<GSimpleAction>::adopt(g_simple_action_new(intentName.c_str(), nullptr));
        g_signal_connect(intent.get(), "activate", G_CALLBACK(intentActivated), this);
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(intent.get()));
    }
}

// Signal watches go first, so no SIGINT or SIGTERM can call quit() on a backend being destroyed;
// then the popover, the camera picker and the window mirrors, and only then every handler that
// carries this pointer, on the actions and on the application.
GtkBackend::~GtkBackend()
{
    for (auto source : m_signalSources)
        g_source_remove(source);
    m_menuPopover.reset();
    CameraPicker::cancelCurrent();
    m_windows.clear();
    if (auto* action = g_action_map_lookup_action(G_ACTION_MAP(m_application.get()), "quick-action"))
        g_signal_handlers_disconnect_by_data(action, this);
    for (const auto& intentName : IntentRegistry::shared().names()) {
        if (auto* action = g_action_map_lookup_action(G_ACTION_MAP(m_application.get()), intentName.c_str()))
            g_signal_handlers_disconnect_by_data(action, this);
    }
    g_signal_handlers_disconnect_by_data(m_application.get(), this);
    m_mainQueue.reset();
}

std::vector<std::string> GtkBackend::commandLine(const LaunchArguments& arguments)
{
    // Falls back to the executable's name when GLib has no program name set.
    std::vector<std::string> line { g_get_prgname() ? g_get_prgname() : Bundle::main().executableName() };
    // GApplication reads this one itself: it registers on the bus and waits for the call
    // that activated it (an exported action, an open, an activate).
    if (arguments.service)
        line.emplace_back("--gapplication-service");
    line.insert(line.end(), arguments.urls.begin(), arguments.urls.end());
    if (arguments.quickActionType) {
        line.emplace_back("--quick-action");
        line.push_back(*arguments.quickActionType);
    }
    if (arguments.intentName) {
        line.emplace_back("--intent");
        line.push_back(*arguments.intentName);
    }
    return line;
}

bool GtkBackend::canOpenDisplay()
{
    return gtk_init_check();
}

// The argv entries point into the strings of line, which stay alive until g_application_run
// returns; the trailing null ends the array. A non-zero status given to quit() replaces the one
// GLib returns.
int GtkBackend::run(Application& application, const LaunchArguments& arguments)
{
    m_kitApplication = &application;
    auto line = commandLine(arguments);
    std::vector<char*> argv;
    for (auto& argument : line)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(m_application.get()), static_cast<int>(line.size()), argv.data());
    // Camera and window mirrors are torn down before returning, without waiting for the backend's
    // destructor.
    CameraPicker::cancelCurrent();
    m_windows.clear();
    return m_exitStatus ? m_exitStatus : status;
}

bool GtkBackend::launch(Application& application, const LaunchArguments& arguments)
{
    m_kitApplication = &application;
    auto* gApplication = G_APPLICATION(m_application.get());
    GErrorHolder error;
    if (!g_application_register(gApplication, nullptr, error.outPointer())) {
        g_printerr("%s: %s\n", g_get_prgname(), error ? error.message() : "could not register the application");
        return false;
    }
    // A remote instance replays the arguments on the primary itself: each URL as an open of its
    // own with an empty hint, the quick action as a string parameter, and the intent only when the
    // primary exports an action of that name. Returning false tells the caller not to start its
    // own UI.
    if (g_application_get_is_remote(gApplication)) {
        // As a second instance does: the running one gets the links and the quick action.
        for (const auto& text : arguments.urls) {
            auto file = GObjectHandle<GFile>::adopt(g_file_new_for_uri(text.c_str()));
            GFile* files[] = { file.get() };
            g_application_open(gApplication, files, 1, "");
        }
        if (arguments.quickActionType)
            g_action_group_activate_action(G_ACTION_GROUP(gApplication), "quick-action", g_variant_new_string(arguments.quickActionType->c_str()));
        if (arguments.intentName) {
            if (g_action_group_has_action(G_ACTION_GROUP(gApplication), arguments.intentName->c_str()))
                g_action_group_activate_action(G_ACTION_GROUP(gApplication), arguments.intentName->c_str(), nullptr);
            else
                g_printerr("%s: unknown intent %s\n", g_get_prgname(), arguments.intentName->c_str());
        }
        return false;
    }
    // No command-line signal comes in this path, so the arguments are handled directly.
    handleArguments(arguments);
    return true;
}

// The status is stored before quitting because g_application_run returns its own, which run()
// replaces with this one when it is non-zero; quit(0) therefore keeps GLib's status.
void GtkBackend::quit(int status)
{
    m_exitStatus = status;
    g_application_quit(G_APPLICATION(m_application.get()));
}

// Runs once in the primary: registers the GTK view factories and the web engine, starts the source
// that runs the kit's main queue in the GLib context, and installs SIGINT and SIGTERM watches
// whose ids the destructor removes.
void GtkBackend::startup(GApplication*, gpointer data)
{
    auto* backend = static_cast<GtkBackend*>(data);
    TextFieldHost::registerFactory();
    WebViewHost::registerFactory();
    GtkWebEngine::install();
    backend->m_mainQueue = std::make_unique<MainContextSource>();
    for (int signal : { SIGINT, SIGTERM }) {
        backend->m_signalSources.push_back(g_unix_signal_add(signal, signalReceived, backend));
    }
}

// CONTINUE keeps the watch installed, so each repeated signal calls quit(0) again.
gboolean GtkBackend::signalReceived(gpointer data)
{
    static_cast<GtkBackend*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
}

// A plain activation carries no arguments: the first one finishes launching, and later ones only
// raise the windows.
void GtkBackend::activate(GApplication*, gpointer data)
{
    static_cast<GtkBackend*>(data)->handleArguments({});
}

// The argument vector comes newly allocated and is freed with g_strfreev by the handle. The 0
// returned becomes the exit status of the invocation.
int GtkBackend::commandLineReceived(GApplication*, GApplicationCommandLine* commandLine, gpointer data)
{
    int argc = 0;
    GUniquePtr<char*> argv { g_application_command_line_get_arguments(commandLine, &argc) };
    const auto arguments = LaunchArguments::parse(argc, argv.get());
    static_cast<GtkBackend*>(data)->handleArguments(arguments);
    return 0;
}

// Each file is turned back into its URI text; the hint is ignored.
void GtkBackend::open(GApplication*, GFile** files, int count, const char*, gpointer data)
{
    LaunchArguments arguments;
    for (int i = 0; i < count; ++i) {
        GCharPtr uri { g_file_get_uri(files[i]) };
        arguments.urls.emplace_back(uri.get());
    }
    static_cast<GtkBackend*>(data)->handleArguments(arguments);
}

// The action was made with a string parameter type, so the parameter is a string variant here.
void GtkBackend::quickActionActivated(GSimpleAction*, GVariant* parameter, gpointer data)
{
    LaunchArguments arguments;
    arguments.quickActionType = g_variant_get_string(parameter, nullptr);
    static_cast<GtkBackend*>(data)->handleArguments(arguments);
}

// Each intent is registered under its own name, so the action's name is the intent's name.
void GtkBackend::intentActivated(GSimpleAction* action, GVariant*, gpointer data)
{
    LaunchArguments arguments;
    arguments.intentName = g_action_get_name(G_ACTION(action));
    static_cast<GtkBackend*>(data)->handleArguments(arguments);
}

// Finds the mirror whose kit window holds the source view and opens a popover on its root widget;
// assigning m_menuPopover destroys any popover shown before. A source in no mirrored window shows
// nothing.
void GtkBackend::presentMenu(Menu& menu, View& source)
{
    for (auto& mirror : m_windows) {
        auto window = mirror->window();
        if (!window || source.window() != window.get())
            continue;
        m_menuPopover = std::make_unique<MenuPopover>(mirror->rootWidget(), menu, source);
        return;
    }
}

// Only the menu currently shown is dismissed; a request for any other menu is ignored.
void GtkBackend::dismissMenu(Menu& menu)
{
    if (!m_menuPopover || !m_menuPopover->shows(menu))
        return;
    m_menuPopover->close();
    // The popover may be running one of its own handlers: it goes on a later turn.
    auto* closing = m_menuPopover.release();
    // release() empties m_menuPopover at once, so a new menu can be presented before the idle
    // callback deletes the old popover.
    g_idle_add_once([](gpointer popover) { delete static_cast<MenuPopover*>(popover); }, closing);
}

GtkPopover* GtkBackend::menuPopover() const
{
    return m_menuPopover ? m_menuPopover->popover() : nullptr;
}

void GtkBackend::bringToForeground()
{
    for (auto& window : m_windows)
        window->present();
}

// Reached from a GLib signal before run() or launch() set the application, it falls back to the
// shared one.
void GtkBackend::handleArguments(const LaunchArguments& arguments)
{
    if (!m_kitApplication)
        m_kitApplication = &Application::shared();
    const auto performIntent = [&] {
        if (arguments.intentName && !runIntent(*arguments.intentName))
            g_printerr("%s: unknown intent %s\n", g_get_prgname(), arguments.intentName->c_str());
    };
    // The first call passes every argument, URLs and quick action included, to finishLaunching and
    // then runs only the intent. Later calls run the intent, deliver each URL that parses
    // (skipping the rest), pass the quick action as a shortcut item with no extra data, and raise
    // every window.
    if (!m_launched) {
        m_launched = true;
        m_kitApplication->finishLaunching(arguments);
        // On a cold start the intent waits for the first scene, so it is never lost.
        performIntent();
        return;
    }
    performIntent();
    for (const auto& text : arguments.urls) {
        if (auto url = URL::fromString(text))
            m_kitApplication->deliverOpenURL(*url);
    }
    if (arguments.quickActionType)
        m_kitApplication->deliverShortcutItem(ShortcutItem { *arguments.quickActionType, {} });
    for (auto& window : m_windows)
        window->present();
}

// Each connected scene gets a mirror window titled with the bundle name, kept in m_windows until
// the backend clears the list.
void GtkBackend::windowSceneDidConnect(WindowScene&, const std::shared_ptr<Window>& window)
{
    const auto title = Bundle::main().bundleName();
    m_windows.push_back(std::make_unique<WindowMirror>(m_application.get(), window, title));
    m_windows.back()->present();
}

// Prefers the window GTK reports as active, else the first mirror's window, or null before any
// scene has connected; pickers use it as their parent.
GtkWindow* GtkBackend::activeWindow() const
{
    if (auto* window = gtk_application_get_active_window(m_application.get()))
        return window;
    return m_windows.empty() ? nullptr : m_windows.front()->gtkWindow();
}

namespace {

// The desktop's camera privacy page stands in for the app's page of the system settings:
// GNOME's settings opened on its camera panel, where that is installed.
GObjectHandle<GAppInfo> cameraSettingsApp()
{
    // Looks the program up on PATH and shell-quotes it so a path with spaces survives the command
    // line built next. A missing program gives an empty handle, which canOpenURL reads as not
    // openable.
    GUniquePtr<char> program(g_find_program_in_path("gnome-control-center"));
    if (!program)
        return { };
    GUniquePtr<char> quoted(g_shell_quote(program.get()));
    const auto commandLine = std::string(quoted.get()) + " camera";
    return GObjectHandle<GAppInfo>::adopt(g_app_info_create_from_commandline(commandLine.c_str(), "Settings", G_APP_INFO_CREATE_NONE, nullptr));
}

// The scheme is compared case-insensitively, so "APP-SETTINGS:" matches too.
bool isSettingsURL(const URL& url)
{
    return url.scheme() && lowercased(*url.scheme()) == "app-settings";
}

}

// A URL without a scheme is never openable. Any other scheme needs a default handler; the GAppInfo
// reference is dropped at once, since only its presence counts.
bool GtkBackend::canOpenURL(const URL& url)
{
    if (!url.scheme())
        return false;
    if (isSettingsURL(url))
        return !!cameraSettingsApp();
    // Web addresses always have somewhere to go: the app's own browser and result pages show
    // them even where the desktop names no default browser.
    if (url.isHTTPOrHTTPS())
        return true;
    return !!GObjectHandle<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(lowercased(*url.scheme()).c_str()));
}

// When a display is open, the launch context ties the launched program to it; otherwise a null
// context is passed.
void GtkBackend::openURL(const URL& url, std::function<void(bool)> completion)
{
    if (!canOpenURL(url)) {
        finishCompletion(std::move(completion), false);
        return;
    }
    GObjectHandle<GAppLaunchContext> context;
    if (auto* display = gdk_display_get_default())
        context = GObjectHandle<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    // `launchedDefault` adopts the pending open back.
    if (isSettingsURL(url)) {
        // The settings program is launched synchronously; its result still reaches the caller
        // through the posted completion.
        auto app = cameraSettingsApp();
        finishCompletion(std::move(completion), app && g_app_info_launch(app.get(), nullptr, context.get(), nullptr));
        return;
    }
    // release() hands the box to launchedDefault, which frees it when the async launch ends.
    auto pending = std::make_unique<PendingOpen>(PendingOpen { std::move(completion) });
    g_app_info_launch_default_for_uri_async(url.absoluteString().c_str(), context.get(), nullptr, launchedDefault, pending.release());
}

// Linux has no camera prompt: CameraPicker says how access maps to the devices.
AuthorizationStatus GtkBackend::cameraAuthorizationStatus()
{
    return CameraPicker::authorizationStatus();
}

// No prompt is shown: the answer is whether the current status is Authorized, delivered on a later
// turn.
void GtkBackend::requestCameraAccess(std::function<void(bool)> completion)
{
    finishCompletion(std::move(completion), cameraAuthorizationStatus() == AuthorizationStatus::Authorized);
}

// Takes the largest factor among realized windows, falls back to the first monitor, and never
// returns less than 1. For example windows at scales 1 and 2 give 2.0; no realized window and no
// display gives 1.0.
double GtkBackend::deviceScale() const
{
    // The window's scale once it is on screen, else the first monitor's.
    int scale = 0;
    for (const auto& window : m_windows) {
        if (auto* gtkWindow = window->gtkWindow(); gtkWindow && gtk_widget_get_realized(GTK_WIDGET(gtkWindow)))
            scale = std::max(scale, gtk_widget_get_scale_factor(GTK_WIDGET(gtkWindow)));
    }
    if (scale == 0) {
        if (auto* display = gdk_display_get_default()) {
            GListModel* monitors = gdk_display_get_monitors(display);
            if (g_list_model_get_n_items(monitors) > 0) {
                // g_list_model_get_item returns a new reference, so the handle adopts it.
                auto monitor = GObjectHandle<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
                scale = gdk_monitor_get_scale_factor(monitor.get());
            }
        }
    }
    return std::max(1, scale);
}

void GtkBackend::impactOccurred(ImpactFeedbackStyle style)
{
    m_haptics.impact(style);
}

void GtkBackend::readPasteboard(std::function<void(PasteboardContents)> completion)
{
    Clipboard::read(std::move(completion));
}

void GtkBackend::writePasteboard(PasteboardContents contents)
{
    Clipboard::write(contents);
}

// Both pickers are parented to activeWindow(), which is null before any scene has connected.
void GtkBackend::pickImageFile(ImagePickerSource source, std::function<void(std::optional<std::string>)> completion)
{
    if (source == ImagePickerSource::Camera) {
        CameraPicker::pick(activeWindow(), std::move(completion));
        return;
    }
    ImageFilePicker::pick(activeWindow(), source, std::move(completion));
}

// For sources other than the camera this does nothing.
void GtkBackend::cancelImagePicker(ImagePickerSource source)
{
    if (source == ImagePickerSource::Camera)
        CameraPicker::cancelCurrent();
}

}
