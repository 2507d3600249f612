#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Object;

namespace KeyValueObservingOptions {
enum : unsigned { New = 1 << 0, Old = 1 << 1, Initial = 1 << 2 };
}

struct KeyValueChange {
    std::any newValue;
    std::any oldValue;
};

// Hears of changes to an observed key path of another object (key-value observing). The
// observed object holds its observers weakly: an observer that goes away is dropped, and no
// change reaches it afterwards.
class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    virtual void observeValueForKeyPath(const std::optional<std::string>& keyPath, const std::shared_ptr<Object>& object, const KeyValueChange& change, void* context) = 0;
};

}
