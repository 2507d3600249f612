#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kit {

class Object;

// Classes by name, so that storyboards and the scene manifest can name the classes they
// instantiate. The kit registers its own; the app registers its classes at start-up.
class ClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<Object>()>;

    static ClassRegistry& shared();

    void registerClass(std::string name, Factory factory);
    template<typename T>
    void registerClass(std::string name)
    {
        registerClass(std::move(name), [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); });
    }
    bool contains(const std::string& name) const;
    // A new instance, or null for an unknown name.
    std::shared_ptr<Object> make(const std::string& name) const;
    template<typename T>
    std::shared_ptr<T> make(const std::string& name) const { return std::dynamic_pointer_cast<T>(make(name)); }

private:
    ClassRegistry();

    mutable std::mutex m_mutex;
    std::map<std::string, Factory> m_factories;
};

}
