#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string_view>

namespace kit {

// What setValueForKey did with a value: set it, or found no such key on the object's class,
// or found the key but not a value it can take (a wrong type, a name it does not know).
enum class KeyValueResult { Set, UnknownKey, InvalidValue };

// Base of the kit's reference objects. It stands in for the little of the object runtime
// that storyboards and the app use: outlets and actions connected by name, and values set
// by key. Each class answers for its own names and passes the rest to its base.
class Object : public std::enable_shared_from_this<Object> {
public:
    using Action = std::function<void(const std::shared_ptr<Object>& sender)>;

    virtual ~Object() = default;

    // Connects the outlet `name` to `object`; false when the class has no such outlet.
    virtual bool connectOutlet(std::string_view name, const std::shared_ptr<Object>& object);
    // The method behind a selector such as "goToSettings:"; empty when there is none.
    virtual Action actionForSelector(std::string_view selector);
    // Key-value coding: the app's few keys set by name, and storyboard properties (a
    // StoryboardValue, see KeyValue.h). Each class sets its own keys and passes the rest to
    // its base; here every key is unknown.
    virtual KeyValueResult setValueForKey(std::string_view key, const std::any& value);

protected:
    template<typename T>
    std::shared_ptr<T> sharedAs() { return std::static_pointer_cast<T>(shared_from_this()); }
    template<typename T>
    std::weak_ptr<T> weakAs() { return std::static_pointer_cast<T>(shared_from_this()); }
};

// Assigns `object` to a typed outlet when it has the right type.
template<typename T>
bool assignOutlet(std::weak_ptr<T>& outlet, const std::shared_ptr<Object>& object)
{
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed && object)
        return false;
    outlet = typed;
    return true;
}

template<typename T>
bool assignOutlet(std::shared_ptr<T>& outlet, const std::shared_ptr<Object>& object)
{
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed && object)
        return false;
    outlet = typed;
    return true;
}

}
