/*
 * Keeps a process-wide map from class names to factories that build fresh instances, with every
 * access guarded by one mutex. The kit's own view and controller classes are registered when the
 * registry is first used. Lookups by name either build a new object or give null.
 */
#include "kit/ui/ClassRegistry.h"

#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/ScrollView.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/Switch.h"
#include "kit/ui/TableView.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Toolbar.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewController.h"

namespace kit {

ClassRegistry& ClassRegistry::shared()
{
    // The registry is allocated once and never deleted, so it stays valid during static
    // destruction.
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

// Built-in classes are registered here, so they are present from the first call to shared().
ClassRegistry::ClassRegistry()
{
    registerClass<View>("View");
    registerClass<Label>("Label");
    registerClass<ImageView>("ImageView");
    registerClass<Button>("Button");
    registerClass<ActivityIndicatorView>("ActivityIndicatorView");
    registerClass<TextField>("TextField");
    registerClass<ViewController>("ViewController");
    registerClass<NavigationController>("NavigationController");
    registerClass<ScrollView>("ScrollView");
    registerClass<TableView>("TableView");
    registerClass<TableViewCell>("TableViewCell");
    registerClass<ProgressView>("ProgressView");
    registerClass<Toolbar>("Toolbar");
    registerClass<SegmentedControl>("SegmentedControl");
    registerClass<Switch>("Switch");
}

void ClassRegistry::registerClass(std::string name, Factory factory)
{
    std::lock_guard lock(m_mutex);
    // Registering an existing name replaces its factory.
    m_factories[std::move(name)] = std::move(factory);
}

bool ClassRegistry::contains(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    return m_factories.count(name) > 0;
}

std::shared_ptr<Object> ClassRegistry::make(const std::string& name) const
{
    Factory factory;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_factories.find(name);
        if (it == m_factories.end())
            return nullptr;
        // The factory is copied out and called after the lock is released. A factory that itself
        // uses the registry therefore does not deadlock on the non-recursive mutex.
        factory = it->second;
    }
    return factory();
}

}
