/*
 * Runs the scene lifecycle. A Scene stores its activation state and, on each change, calls its
 * delegate's transition callbacks in a fixed order: resign, enter foreground, become active, enter
 * background. A WindowScene lists its windows through weak references, so it does not keep any
 * window alive. The base delegate callbacks are empty, so a subclass overrides only the ones it
 * needs.
 */
#include "kit/ui/Scene.h"

#include "kit/ui/Window.h"

namespace kit {

SceneSession::SceneSession(std::string persistentIdentifier, std::string role)
    : m_persistentIdentifier(std::move(persistentIdentifier))
    , m_role(std::move(role))
{
}

void SceneDelegateBase::sceneWillConnectToSession(Scene&, SceneSession&, const ConnectionOptions&) { }
void SceneDelegateBase::sceneDidDisconnect(Scene&) { }
void SceneDelegateBase::sceneDidBecomeActive(Scene&) { }
void SceneDelegateBase::sceneWillResignActive(Scene&) { }
void SceneDelegateBase::sceneWillEnterForeground(Scene&) { }
void SceneDelegateBase::sceneDidEnterBackground(Scene&) { }
void SceneDelegateBase::sceneOpenURLContexts(Scene&, const std::vector<OpenURLContext>&) { }

// Without an override, the shortcut is reported as not handled, so the caller's completion handler
// still runs.
void WindowSceneDelegate::windowScenePerformActionForShortcutItem(WindowScene&, const ShortcutItem&, std::function<void(bool)> completionHandler)
{
    if (completionHandler)
        completionHandler(false);
}

Scene::Scene(std::shared_ptr<SceneSession> session)
    : m_session(std::move(session))
{
}

void Scene::setActivationState(ActivationState state)
{
    // Setting the current state again sends no callbacks.
    if (state == m_activationState)
        return;
    const auto old = m_activationState;
    // The state is stored before the delegate check, so a scene without a delegate still changes
    // state.
    m_activationState = state;
    // The shared_ptr copy keeps the delegate alive if a callback replaces it through setDelegate.
    auto delegate = m_delegate;
    if (!delegate)
        return;
    if (old == ActivationState::ForegroundActive)
        delegate->sceneWillResignActive(*this);
    // Going from Background to ForegroundActive sends willEnterForeground and then
    // didBecomeActive. Going from ForegroundActive to Background sends willResignActive and then
    // didEnterBackground. Going from Unattached to ForegroundInactive sends only
    // willEnterForeground.
    if ((old == ActivationState::Background || old == ActivationState::Unattached) && state != ActivationState::Background)
        delegate->sceneWillEnterForeground(*this);
    if (state == ActivationState::ForegroundActive)
        delegate->sceneDidBecomeActive(*this);
    if (state == ActivationState::Background)
        delegate->sceneDidEnterBackground(*this);
}

std::vector<std::shared_ptr<Window>> WindowScene::windows() const
{
    std::vector<std::shared_ptr<Window>> result;
    // Windows that have been destroyed are skipped, but their expired entries stay in m_windows.
    for (const auto& weak : m_windows) {
        if (auto window = weak.lock())
            result.push_back(window);
    }
    return result;
}

void WindowScene::addWindow(const std::shared_ptr<Window>& window)
{
    m_windows.push_back(window);
}

}
