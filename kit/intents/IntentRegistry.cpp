/*
 * Keeps a process-wide map from intent name to factory. Registration checks the name and replaces
 * any earlier factory of that name. make builds a new intent on each call, and runIntent uses it
 * to bring the app forward when the intent asks, before performing it.
 */
#include "kit/intents/IntentRegistry.h"

#include "kit/ui/Application.h"
#include "kit/ui/Backend.h"

namespace kit {

IntentRegistry& IntentRegistry::shared()
{
    static IntentRegistry* registry = new IntentRegistry;
    return *registry;
}

bool IntentRegistry::isValidName(const std::string& name)
{
    // Empty names and names over 255 characters are refused; "Open.Note-2" passes, while "open
    // note" fails on the space.
    if (name.empty() || name.size() > 255)
        return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

bool IntentRegistry::registerIntent(const std::string& name, Factory factory)
{
    if (!isValidName(name) || !factory)
        return false;
    m_factories[name] = std::move(factory);
    return true;
}

std::vector<std::string> IntentRegistry::names() const
{
    std::vector<std::string> names;
    // Names come out in the map's sorted key order.
    for (const auto& [name, factory] : m_factories)
        names.push_back(name);
    return names;
}

std::unique_ptr<AppIntent> IntentRegistry::make(const std::string& name) const
{
    const auto it = m_factories.find(name);
    return it == m_factories.end() ? nullptr : it->second();
}

bool runIntent(const std::string& name)
{
    auto intent = IntentRegistry::shared().make(name);
    if (!intent)
        return false;
    auto& application = Application::shared();
    // Without a backend the intent still performs, just without coming forward.
    if (intent->openAppWhenRun() && application.hasBackend())
        application.backend().bringToForeground();
    intent->perform();
    return true;
}

}
