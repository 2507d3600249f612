/*
 * Runs the application's launch and its scenes. ApplicationMain parses the command line, picks a
 * registered backend and hands control to that backend's run loop. The backend then calls
 * finishLaunching, which builds the delegate from its class name and connects the first scene.
 * connectScene merges the delegate's configuration with the bundle's scene manifest, builds the
 * session, scene, scene delegate and window in that order, and only then tells the backend and the
 * delegate. Links and quick actions that arrive later go to the first connected scene.
 */
#include "kit/ui/Application.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/UUID.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace kit {

bool ApplicationDelegate::applicationDidFinishLaunchingWithOptions(Application&, const LaunchOptions&)
{
    // The default answer: launching always succeeds.
    return true;
}

SceneConfiguration ApplicationDelegate::applicationConfigurationForConnectingSceneSession(Application&, SceneSession& session, const ConnectionOptions&)
{
    // The default configuration names no delegate class or storyboard, so connectScene takes both
    // from the manifest entry of that name for the session's role.
    return { "Default Configuration", session.role(), {}, {} };
}

void ApplicationDelegate::applicationDidDiscardSceneSessions(Application&, const std::vector<std::shared_ptr<SceneSession>>&) { }

Application& Application::shared()
{
    // The instance is allocated once and never deleted, so it stays usable while other statics are
    // destroyed at exit.
    static Application* application = new Application;
    return *application;
}

bool Application::canOpenURL(const URL& url)
{
    // Without a backend no address can be opened.
    return m_backend && m_backend->canOpenURL(url);
}

void Application::openURL(const URL& url, std::function<void(bool)> completion)
{
    // With no backend the completion still runs, at once and with false, so the caller always gets
    // an answer.
    if (!m_backend) {
        if (completion)
            completion(false);
        return;
    }
    m_backend->openURL(url, std::move(completion));
}

std::optional<SceneConfiguration> Application::sceneConfigurationFromManifest(const std::string& name, const std::string& role)
{
    return sceneConfigurationFromManifest(Bundle::main(), name, role);
}

std::optional<SceneConfiguration> Application::sceneConfigurationFromManifest(const Bundle& bundle, const std::string& name, const std::string& role)
{
    // Each level (UIApplicationSceneManifest, UISceneConfigurations, the role, its array) gives
    // nothing when it is missing or has the wrong JSON type.
    const auto manifest = bundle.objectForInfoDictionaryKey("UIApplicationSceneManifest");
    if (!manifest || !manifest->is_object())
        return std::nullopt;
    const auto configurations = manifest->find("UISceneConfigurations");
    if (configurations == manifest->end() || !configurations->is_object())
        return std::nullopt;
    const auto forRole = configurations->find(role);
    if (forRole == configurations->end() || !forRole->is_array())
        return std::nullopt;
    // The first entry whose UISceneConfigurationName equals `name` wins; an absent delegate or
    // storyboard key becomes an empty string.
    for (const auto& entry : *forRole) {
        if (json::text(entry, "UISceneConfigurationName") != name)
            continue;
        return SceneConfiguration { name, role, json::text(entry, "UISceneDelegateClassName").value_or(""), json::text(entry, "UISceneStoryboardFile").value_or("") };
    }
    return std::nullopt;
}

std::shared_ptr<WindowScene> Application::connectScene(const ConnectionOptions& options)
{
    // Each connection gets a fresh random identifier and always the window-application role.
    auto session = std::make_shared<SceneSession>(UUID::random().uuidString(), windowApplicationSceneRole);
    SceneConfiguration configuration { "Default Configuration", session->role(), {}, {} };
    if (m_delegate)
        configuration = m_delegate->applicationConfigurationForConnectingSceneSession(*this, *session, options);
    // Manifest values fill only the fields the delegate left empty, so a storyboard the delegate
    // named itself is kept.
    if (auto manifest = sceneConfigurationFromManifest(configuration.name, configuration.role)) {
        if (configuration.delegateClassName.empty())
            configuration.delegateClassName = manifest->delegateClassName;
        if (configuration.storyboardName.empty())
            configuration.storyboardName = manifest->storyboardName;
    }
    session->setConfiguration(configuration);

    auto scene = std::make_shared<WindowScene>(session);
    // The session must know its scene before the scene delegate hears of either.
    session->setScene(scene);
    // An empty or unregistered class name gives no delegate; only a non-empty unknown name is
    // reported.
    auto delegate = ClassRegistry::shared().make<SceneDelegateBase>(configuration.delegateClassName);
    if (!delegate && !configuration.delegateClassName.empty())
        std::fprintf(stderr, "application: unknown scene delegate class %s\n", configuration.delegateClassName.c_str());
    scene->setDelegate(delegate);
    m_scenes.push_back(scene);

    auto window = std::make_shared<Window>();
    window->setWindowScene(scene);
    scene->addWindow(window);
    // The window goes into the delegate's window property before sceneWillConnectToSession, so the
    // delegate finds it there.
    if (auto* windowDelegate = dynamic_cast<WindowSceneDelegate*>(delegate.get())) {
        if (auto* property = windowDelegate->windowProperty())
            *property = window;
    }
    if (!configuration.storyboardName.empty()) {
        if (auto storyboard = Storyboard::named(configuration.storyboardName, Bundle::main()))
            window->setRootViewController(storyboard->instantiateInitialViewController());
    }
    // The backend puts the window on screen before the scene delegate is told of the connection.
    if (m_backend)
        m_backend->windowSceneDidConnect(*scene, window);
    if (delegate)
        delegate->sceneWillConnectToSession(*scene, *session, options);
    // The delegate may have replaced the window it was given.
    std::shared_ptr<Window> shown = window;
    if (auto* windowDelegate = dynamic_cast<WindowSceneDelegate*>(delegate.get())) {
        if (auto* property = windowDelegate->windowProperty(); property && *property)
            shown = *property;
    }
    shown->makeKeyAndVisible();
    // The scene turns ForegroundActive only after its window is key and visible.
    scene->setActivationState(Scene::ActivationState::ForegroundActive);
    return scene;
}

ConnectionOptions Application::connectionOptions(const LaunchArguments& arguments)
{
    ConnectionOptions options;
    for (const auto& text : arguments.urls) {
        // Texts that do not parse as URLs are dropped without notice.
        if (auto url = URL::fromString(text))
            options.urlContexts.push_back({ *url, std::nullopt });
    }
    if (arguments.quickActionType)
        options.shortcutItem = ShortcutItem { *arguments.quickActionType, {} };
    return options;
}

void Application::finishLaunching(const LaunchArguments& arguments)
{
    // A delegate set directly takes precedence over the class name; an unknown name leaves no
    // delegate, and launching goes on without one.
    if (!m_delegate && !m_delegateClassName.empty()) {
        m_delegate = ClassRegistry::shared().make<ApplicationDelegate>(m_delegateClassName);
        if (!m_delegate)
            std::fprintf(stderr, "application: unknown delegate class %s\n", m_delegateClassName.c_str());
    }
    if (m_delegate)
        m_delegate->applicationDidFinishLaunchingWithOptions(*this, LaunchOptions {});
    // Launching connects one scene, carrying the command line's links and quick action.
    connectScene(connectionOptions(arguments));
}

void Application::deliverOpenURL(const URL& url)
{
    // With no connected scene the link is dropped.
    if (m_scenes.empty())
        return;
    auto scene = m_scenes.front();
    if (auto delegate = scene->delegate())
        delegate->sceneOpenURLContexts(*scene, { OpenURLContext { url, std::nullopt } });
}

void Application::deliverShortcutItem(const ShortcutItem& item, std::function<void(bool)> completion)
{
    if (m_scenes.empty())
        return;
    auto scene = std::dynamic_pointer_cast<WindowScene>(m_scenes.front());
    auto delegate = scene ? std::dynamic_pointer_cast<WindowSceneDelegate>(scene->delegate()) : nullptr;
    // If the first scene is not a window scene, or its delegate is not a WindowSceneDelegate, the
    // completion gets false at once.
    if (!delegate) {
        if (completion)
            completion(false);
        return;
    }
    // The delegate always gets a callable completion, a no-op lambda when the caller passed none.
    delegate->windowScenePerformActionForShortcutItem(*scene, item, completion ? std::move(completion) : [](bool) { });
}

void Application::resetForTesting()
{
    // The list is moved out first so that delegates called below see no scenes; clear makes the
    // moved-from vector certainly empty.
    auto scenes = std::move(m_scenes);
    m_scenes.clear();
    for (auto& scene : scenes) {
        if (auto delegate = scene->delegate())
            delegate->sceneDidDisconnect(*scene);
        if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene)) {
            // Dropping each root view controller lets the windows release their view hierarchies.
            for (auto& window : windowScene->windows())
                window->setRootViewController(nullptr);
        }
    }
    m_delegate.reset();
    m_backend.reset();
}

LaunchArguments LaunchArguments::parse(int argc, char** argv)
{
    LaunchArguments arguments;
    // argv[0] is skipped. For example, "prog --quick-action compose app:open" sets quickActionType
    // to "compose" and adds "app:open" to urls.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--headless") {
            arguments.headless = true;
        } else if (argument == "--help" || argument == "-h") {
            arguments.help = true;
        } else if (argument == "--version") {
            arguments.version = true;
        } else if (argument == "--gapplication-service") {
            arguments.service = true;
        } else if (argument == "--script" || argument == "--quick-action" || argument == "--intent") {
            // A valued option given as the last argument goes into missingValue, and its field
            // stays unset.
            if (i + 1 >= argc) {
                arguments.missingValue.push_back(argument);
                continue;
            }
            // `value` refers to the chosen optional field, and ++i takes the next argument even
            // when it starts with '-'.
            auto& value = argument == "--script" ? arguments.scriptPath : argument == "--quick-action" ? arguments.quickActionType : arguments.intentName;
            value = argv[++i];
        } else if (argument.find(':') != std::string::npos && !argument.starts_with("-")) {
            arguments.urls.push_back(argument);
        } else {
            arguments.unknown.push_back(argument);
        }
    }
    return arguments;
}

namespace {

std::map<std::string, BackendFactory>& backendFactories()
{
    // The map is a function-local static, so registering from other static initialisers works
    // whatever order they run in.
    static std::map<std::string, BackendFactory> factories;
    return factories;
}

}

void registerBackend(std::string name, BackendFactory factory)
{
    // Registering a name a second time replaces the earlier factory.
    backendFactories()[std::move(name)] = std::move(factory);
}

int ApplicationMain(int argc, char** argv, const char*, const char* delegateClassName)
{
    const auto arguments = LaunchArguments::parse(argc, argv);
    auto& factories = backendFactories();
    // With no flags and "gtk" registered, this gives "gtk". With --headless, or with no "gtk"
    // factory, it gives "headless", which must itself be registered or the process exits with 1.
    std::string backendName = arguments.headless || !factories.count("gtk") ? "headless" : "gtk";
    if (!factories.count(backendName)) {
        std::fprintf(stderr, "no %s backend in this build\n", backendName.c_str());
        return 1;
    }
    auto backend = factories[backendName](arguments);
    // A factory may return no backend, which ends the process with status 1.
    if (!backend)
        return 1;
    auto& application = Application::shared();
    application.setBackend(backend);
    // A null class name becomes empty, so finishLaunching then makes no delegate from it.
    application.setDelegateClassName(delegateClassName ? delegateClassName : "");
    return backend->run(application, arguments);
}

}
