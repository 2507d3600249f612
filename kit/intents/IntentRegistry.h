#pragma once

#include "kit/intents/AppIntent.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kit {

// The app's intents by name, as the system reaches them. A name is letters, digits, "-",
// "_" and "." only, so that it can be an exported action's name as it stands.
class IntentRegistry {
public:
    using Factory = std::function<std::unique_ptr<AppIntent>()>;

    static IntentRegistry& shared();

    // Returns false, registering nothing, for a name that could not be an action's name.
    bool registerIntent(const std::string& name, Factory factory);
    template<typename T>
    bool registerIntent(const std::string& name) { return registerIntent(name, [] { return std::unique_ptr<AppIntent>(std::make_unique<T>()); }); }

    std::vector<std::string> names() const;
    // A fresh intent of that name, or null.
    std::unique_ptr<AppIntent> make(const std::string& name) const;

    static bool isValidName(const std::string& name);

private:
    std::map<std::string, Factory> m_factories;
};

// Runs an intent by name on the main thread: brings the app forward when the intent asks for
// it, then performs it. Returns false when no intent has that name.
bool runIntent(const std::string& name);

}
