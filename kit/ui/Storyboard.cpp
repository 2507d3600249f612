/*
 * Builds controllers, views, bar items and segues from storyboard and nib JSON. A Storyboard keeps
 * the parsed description. instantiateViewController makes a controller from a scene by class name,
 * and loadViewForController later builds that scene's view tree through buildView. buildView
 * recursively creates views, applies properties through setValueForKey, and wires actions, tables
 * and outlets. Views with an "id" go into a map for the current load, and bar button items with an
 * "id" go into m_items, which every load clears, so outlets resolve only against the current load.
 * Most problems are reported and skipped: report logs each one to stderr and keeps it in
 * m_problems.
 */
#include "kit/ui/Storyboard.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/Control.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/NavigationBar.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/PopoverPresentationController.h"
#include "kit/ui/StoryboardSegue.h"
#include "kit/ui/TableView.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/Toolbar.h"
#include "kit/ui/ViewController.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace kit {

namespace {

// The numbers of a list such as a frame, when it holds exactly `count` numbers.
std::optional<std::vector<double>> numbers(const json::Value& list, size_t count)
{
    // For example, a frame [0, 0, 320, 44] with a count of 4 yields those four numbers, while [0,
    // 0, 320] or a list holding a string yields nullopt.
    if (!list.is_array() || list.size() != count)
        return std::nullopt;
    std::vector<double> result;
    for (const auto& item : list) {
        if (!item.is_number())
            return std::nullopt;
        result.push_back(item.get<double>());
    }
    return result;
}

std::optional<unsigned> parseAutoresizingName(std::string_view name)
{
    // An unrecognised name gives no value, which autoresizingMask reports as a problem.
    return valueNamed<unsigned>(name, {
        { "flexibleLeftMargin", AutoresizingMask::FlexibleLeftMargin },
        { "flexibleWidth", AutoresizingMask::FlexibleWidth },
        { "flexibleRightMargin", AutoresizingMask::FlexibleRightMargin },
        { "flexibleTopMargin", AutoresizingMask::FlexibleTopMargin },
        { "flexibleHeight", AutoresizingMask::FlexibleHeight },
        { "flexibleBottomMargin", AutoresizingMask::FlexibleBottomMargin },
    });
}

std::optional<unsigned> parseEvent(std::string_view name)
{
    // buildView uses touchUpInside when an action names no event.
    return valueNamed<unsigned>(name, {
        { "touchDown", ControlEvents::TouchDown },
        { "touchUpInside", ControlEvents::TouchUpInside },
        { "valueChanged", ControlEvents::ValueChanged },
        { "editingChanged", ControlEvents::EditingChanged },
        { "primaryActionTriggered", ControlEvents::PrimaryActionTriggered },
    });
}

std::optional<ModalPresentationStyle> parsePresentationStyle(std::string_view name)
{
    return valueNamed<ModalPresentationStyle>(name, {
        { "automatic", ModalPresentationStyle::Automatic },
        { "fullScreen", ModalPresentationStyle::FullScreen },
        { "pageSheet", ModalPresentationStyle::PageSheet },
        { "formSheet", ModalPresentationStyle::FormSheet },
        { "overFullScreen", ModalPresentationStyle::OverFullScreen },
        { "overCurrentContext", ModalPresentationStyle::OverCurrentContext },
        { "popover", ModalPresentationStyle::Popover },
    });
}

}

std::shared_ptr<Storyboard> Storyboard::named(std::string_view name, const Bundle& bundle)
{
    // A missing resource, an unreadable file or non-object JSON each return null without a report,
    // since no storyboard exists yet to record the problem.
    const auto path = bundle.pathForResource(name, "storyboard");
    if (!path)
        return nullptr;
    const auto data = FileManager::defaultManager().contentsAtPath(*path);
    if (!data)
        return nullptr;
    auto description = json::parse(std::span<const uint8_t>(*data));
    if (!description || !description->is_object())
        return nullptr;
    return fromJSON(std::string(name), std::move(*description));
}

std::shared_ptr<Storyboard> Storyboard::fromJSON(std::string name, json::Value description)
{
    // The storyboard is always held by a shared_ptr, because shared_from_this is used in
    // instantiateViewController and in setUpTable.
    return std::shared_ptr<Storyboard>(new Storyboard(std::move(name), std::move(description)));
}

Storyboard::Storyboard(std::string name, json::Value description)
    : m_name(std::move(name))
    , m_description(std::move(description))
{
}

const json::Value* Storyboard::scene(std::string_view identifier) const
{
    // Scenes live in the "scenes" object, keyed by identifier; a missing or malformed entry gives
    // null.
    const auto scenes = m_description.find("scenes");
    if (scenes == m_description.end() || !scenes->is_object())
        return nullptr;
    const auto it = scenes->find(identifier);
    if (it == scenes->end() || !it->is_object())
        return nullptr;
    return &*it;
}

void Storyboard::report(std::string_view scene, const std::string& message)
{
    // For example, storyboard "Main" and scene "home" give: Main.storyboard, scene "home":
    // followed by the message. An empty scene leaves out the scene part.
    std::string problem = m_name + ".storyboard";
    if (!scene.empty())
        problem += ", scene \"" + std::string(scene) + "\"";
    problem += ": " + message;
    std::fprintf(stderr, "storyboard: %s\n", problem.c_str());
    m_problems.push_back(std::move(problem));
}

void Storyboard::setProperties(Object& object, std::string_view className, const json::Value& properties, std::string_view scene)
{
    if (!properties.is_object()) {
        report(scene, "the properties of " + std::string(className) + " are not an object");
        return;
    }
    for (const auto& [key, value] : properties.items()) {
        // Values are always resolved against the main bundle, not the bundle passed to named. A
        // bad key or value is reported, and the remaining keys are still applied.
        switch (object.setValueForKey(key, StoryboardValue { &value, &Bundle::main() })) {
        case KeyValueResult::Set:
            break;
        case KeyValueResult::UnknownKey:
            report(scene, std::string(className) + " has no key \"" + key + "\"");
            break;
        case KeyValueResult::InvalidValue:
            report(scene, value.dump() + " is not a value for the key \"" + key + "\" of " + std::string(className));
            break;
        }
    }
}

std::optional<ModalPresentationStyle> Storyboard::presentationStyle(const json::Value& description, std::string_view scene)
{
    const auto name = json::text(description, "modalPresentationStyle");
    if (!name)
        return std::nullopt;
    // An unknown name is reported and returns nullopt, so the controller keeps its default style.
    auto style = parsePresentationStyle(*name);
    if (!style)
        report(scene, "unknown modalPresentationStyle \"" + *name + "\"");
    return style;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController()
{
    const auto initial = json::text(m_description, "initialViewController");
    if (!initial)
        return nullptr;
    return instantiateViewController(*initial);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(std::string_view identifier)
{
    const auto* description = scene(identifier);
    if (!description) {
        report({}, "no scene with the identifier \"" + std::string(identifier) + "\"");
        return nullptr;
    }
    // A scene without a "class" becomes a plain ViewController; other names must be registered in
    // ClassRegistry.
    const auto className = json::text(*description, "class").value_or("ViewController");
    auto controller = ClassRegistry::shared().make<ViewController>(className);
    if (!controller) {
        report(identifier, "unknown controller class " + className);
        return nullptr;
    }
    // This links the controller to this storyboard and its scene identifier; performSegue later
    // finds the source scene through that identifier.
    controller->setStoryboard(shared_from_this(), std::string(identifier));
    if (auto title = json::text(*description, "title"))
        controller->setTitle(*title);
    // The size a popover box takes: [width, height].
    if (const auto sizeDescription = description->find("preferredContentSize"); sizeDescription != description->end()) {
        // For example, [320, 480] becomes a 320 by 480 size; a list of any other length is
        // reported and ignored.
        if (const auto size = numbers(*sizeDescription, 2))
            controller->setPreferredContentSize({ (*size)[0], (*size)[1] });
        else
            report(identifier, "preferredContentSize is not [width, height]");
    }
    if (auto style = presentationStyle(*description, identifier))
        controller->setModalPresentationStyle(*style);
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) {
        // The root scene is built recursively. If it fails, that failure is reported there and the
        // navigation stack is left empty.
        if (auto root = json::text(*description, "rootViewController")) {
            if (auto rootController = instantiateViewController(*root))
                navigation->setViewControllers({ rootController }, false);
        }
        if (const auto bar = description->find("navigationBar"); bar != description->end() && bar->is_object()) {
            // The bar's properties go through the same key-value path as the views' properties,
            // under the class name NavigationBar.
            if (const auto properties = bar->find("properties"); properties != bar->end())
                setProperties(*navigation->navigationBar(), "NavigationBar", *properties, identifier);
        }
    }
    return controller;
}

void Storyboard::loadViewForController(ViewController& controller, const std::string& identifier)
{
    const auto* description = scene(identifier);
    if (!description)
        return;
    const auto viewDescription = description->find("view");
    if (viewDescription == description->end())
        return;
    // The views map is local to this load. Clearing m_items stops bar items from an earlier load
    // from satisfying this scene's outlets.
    std::map<std::string, std::shared_ptr<View>> views;
    m_items.clear();
    // The controller must already be owned by a shared_ptr; it becomes the owner for actions and
    // tables in the tree.
    auto owner = controller.shared_from_this();
    auto view = buildView(*viewDescription, owner, views, identifier);
    if (!view)
        return;
    // The navigation items are built after the view tree, so their ids are in m_items before the
    // scene's outlets are connected.
    controller.setView(view);
    if (const auto item = description->find("navigationItem"); item != description->end())
        setUpNavigationItem(controller, *item, identifier);
    if (const auto outlets = description->find("outlets"); outlets != description->end() && outlets->is_object()) {
        for (const auto& [outlet, target] : outlets->items()) {
            if (!target.is_string())
                continue;
            // Targets that are not strings are skipped silently; only a failed connection is
            // reported.
            if (!connect(controller, outlet, target.get<std::string>(), views))
                report(identifier, "cannot connect outlet " + outlet);
        }
    }
}

std::shared_ptr<View> Storyboard::buildView(const json::Value& description, const std::shared_ptr<Object>& owner, std::map<std::string, std::shared_ptr<View>>& views, std::string_view scene)
{
    if (!description.is_object())
        return nullptr;
    // A description without a "class" builds a plain View.
    const auto className = json::text(description, "class").value_or("View");
    auto view = ClassRegistry::shared().make<View>(className);
    if (!view) {
        report(scene, "unknown view class " + className);
        return nullptr;
    }
    if (const auto frame = description.find("frame"); frame != description.end()) {
        if (const auto rect = numbers(*frame, 4))
            view->setFrame({ (*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3] });
        else
            report(scene, "the frame of " + className + " is not [x, y, width, height]: " + frame->dump());
    }
    if (const auto mask = description.find("autoresizing"); mask != description.end())
        view->setAutoresizingMask(autoresizingMask(*mask, className, scene));
    if (auto id = json::text(description, "id"))
        views[*id] = view;
    // Properties are applied before any child exists; subviews are added afterwards in list order.
    if (const auto properties = description.find("properties"); properties != description.end())
        setProperties(*view, className, *properties, scene);
    if (const auto subviews = description.find("subviews"); subviews != description.end() && subviews->is_array()) {
        for (const auto& child : *subviews) {
            // A child that cannot be built is left out, and its siblings are still added.
            if (auto subview = buildView(child, owner, views, scene))
                view->addSubview(subview);
        }
    }
    if (const auto items = description.find("items"); items != description.end())
        setUpToolbar(*view, *items, scene);
    // This hook runs once the children and the toolbar items exist, but before actions, table
    // setup and the view's own outlets.
    view->didBuildSubviewsFromArchive();
    if (const auto actions = description.find("actions"); actions != description.end() && actions->is_array()) {
        auto control = std::dynamic_pointer_cast<Control>(view);
        for (const auto& action : *actions) {
            const auto selector = json::text(action, "selector");
            // An action needs a control, a selector, an owner, and a selector the owner knows;
            // missing any of these, it is reported and skipped.
            if (!control || !selector || !owner || !owner->actionForSelector(*selector)) {
                report(scene, "cannot connect action " + selector.value_or("?"));
                continue;
            }
            const auto eventName = json::text(action, "event").value_or("touchUpInside");
            const auto event = parseEvent(eventName);
            if (!event) {
                report(scene, "unknown event \"" + eventName + "\" for action " + *selector);
                continue;
            }
            control->addAction(owner, *selector, *event);
        }
    }
    if (auto table = std::dynamic_pointer_cast<TableView>(view))
        setUpTable(*table, description, owner, scene);
    // Outlets of the view itself (custom views and cells), to views in its own subtree.
    if (const auto outlets = description.find("outlets"); outlets != description.end() && outlets->is_object()) {
        // The lookup covers every view given an id so far in this load, including those built
        // before this one, as well as any bar items built so far.
        for (const auto& [outlet, target] : outlets->items()) {
            if (!target.is_string() || !connect(*view, outlet, target.get<std::string>(), views))
                report(scene, "cannot connect outlet " + outlet + " of " + className);
        }
    }
    return view;
}

bool Storyboard::connect(Object& object, const std::string& outlet, const std::string& target, const std::map<std::string, std::shared_ptr<View>>& views)
{
    // Views are searched before bar items, so an id shared by a view and an item resolves to the
    // view.
    if (const auto found = views.find(target); found != views.end())
        return object.connectOutlet(outlet, found->second);
    if (const auto found = m_items.find(target); found != m_items.end())
        return object.connectOutlet(outlet, found->second);
    return false;
}

void Storyboard::setUpToolbar(View& view, const json::Value& items, std::string_view scene)
{
    auto* toolbar = dynamic_cast<Toolbar*>(&view);
    if (!toolbar || !items.is_array()) {
        // The same report covers both a view that is not a toolbar and an items value that is not
        // a list.
        report(scene, "only a toolbar has a list of items");
        return;
    }
    std::vector<std::shared_ptr<BarButtonItem>> built;
    for (const auto& description : items) {
        if (!description.is_object()) {
            report(scene, "a toolbar item is not an object");
            continue;
        }
        auto item = std::make_shared<BarButtonItem>();
        if (const auto properties = description.find("properties"); properties != description.end())
            setProperties(*item, "BarButtonItem", *properties, scene);
        // An item with an "id" can later be an outlet target through connect.
        if (auto id = json::text(description, "id"))
            m_items[*id] = item;
        built.push_back(std::move(item));
    }
    // The toolbar gets every object entry, including items that had no properties.
    toolbar->setItems(std::move(built));
}

std::vector<std::shared_ptr<Object>> Storyboard::instantiateNib(const std::shared_ptr<Object>& owner)
{
    std::vector<std::shared_ptr<Object>> objects;
    const auto list = m_description.find("objects");
    if (list == m_description.end() || !list->is_array()) {
        report({}, "the nib has no list of objects");
        return objects;
    }
    std::map<std::string, std::shared_ptr<View>> views;
    // Like loadViewForController, this starts from an empty item map and a fresh set of view ids.
    m_items.clear();
    for (const auto& description : *list) {
        // Each top-level object is built with "nib" as its scene name for reports; objects that
        // fail are left out of the result.
        if (auto view = buildView(description, owner, views, "nib"))
            objects.push_back(view);
    }
    // The owner's outlets are connected after every object is built, so they can point at any view
    // or item in the nib.
    if (const auto outlets = m_description.find("ownerOutlets"); owner && outlets != m_description.end() && outlets->is_object()) {
        for (const auto& [outlet, target] : outlets->items()) {
            if (!target.is_string() || !connect(*owner, outlet, target.get<std::string>(), views))
                report("nib", "cannot connect the owner's outlet " + outlet);
        }
    }
    return objects;
}

unsigned Storyboard::autoresizingMask(const json::Value& names, std::string_view className, std::string_view scene)
{
    unsigned mask = 0;
    if (!names.is_array()) {
        report(scene, "the autoresizing of " + std::string(className) + " is not a list");
        return mask;
    }
    for (const auto& name : names) {
        const auto flag = name.is_string() ? parseAutoresizingName(name.get<std::string>()) : std::nullopt;
        if (!flag) {
            report(scene, name.dump() + " is not an autoresizing flag of " + std::string(className));
            continue;
        }
        // For example, ["flexibleWidth", "flexibleHeight"] gives FlexibleWidth | FlexibleHeight. A
        // bad entry is reported, and the other entries still count.
        mask |= *flag;
    }
    return mask;
}

std::shared_ptr<TableViewCell> Storyboard::buildPrototypeCell(const json::Value& prototype, const std::shared_ptr<Object>& owner, std::string_view scene)
{
    // The copy drops subviews and outlets, so buildView makes only the cell. Those subviews then
    // go into contentView below, and the outlets are resolved against them.
    json::Value shell = prototype;
    shell.erase("subviews");
    shell.erase("outlets");
    shell.erase("reuseIdentifier");
    if (!shell.contains("class"))
        shell["class"] = "TableViewCell";
    std::map<std::string, std::shared_ptr<View>> views;
    // A class that builds something other than a TableViewCell is reported, and that view is
    // dropped.
    auto cell = std::dynamic_pointer_cast<TableViewCell>(buildView(shell, owner, views, scene));
    if (!cell) {
        report(scene, "the prototype class " + json::text(shell, "class").value_or("?") + " is not a table view cell");
        return nullptr;
    }
    if (const auto subviews = prototype.find("subviews"); subviews != prototype.end() && subviews->is_array()) {
        for (const auto& child : *subviews) {
            if (auto subview = buildView(child, owner, views, scene))
                cell->contentView()->addSubview(subview);
        }
    }
    if (const auto outlets = prototype.find("outlets"); outlets != prototype.end() && outlets->is_object()) {
        for (const auto& [outlet, target] : outlets->items()) {
            // Prototype outlets resolve only against this cell's own views, not against m_items or
            // the scene's views.
            const auto found = target.is_string() ? views.find(target.get<std::string>()) : views.end();
            if (found == views.end() || !cell->connectOutlet(outlet, found->second))
                report(scene, "cannot connect outlet " + outlet + " of a prototype cell");
        }
    }
    return cell;
}

void Storyboard::setUpTable(TableView& table, const json::Value& description, const std::shared_ptr<Object>& owner, std::string_view scene)
{
    for (const char* outlet : { "dataSource", "delegate" }) {
        const auto target = json::text(description, outlet);
        // Only "owner" is accepted as a target. For example, "dataSource": "owner" connects the
        // table to the owner, while any other string, or no owner, is reported.
        if (target && (*target != "owner" || !owner || !table.connectOutlet(outlet, owner)))
            report(scene, std::string("cannot connect the table's ") + outlet + " to " + *target);
    }
    const auto prototypes = description.find("prototypes");
    if (prototypes == description.end() || !prototypes->is_array())
        return;
    for (const auto& prototype : *prototypes) {
        const auto identifier = prototype.is_object() ? json::text(prototype, "reuseIdentifier") : std::nullopt;
        if (!identifier) {
            report(scene, "a prototype cell without a reuse identifier");
            continue;
        }
        // Each dequeue builds a new cell. The owner is held weakly: its view holds the table.
        table.registerCell(*identifier, [storyboard = shared_from_this(), prototype, weakOwner = std::weak_ptr<Object>(owner), scene = std::string(scene)] {
            // The closure holds copies of the prototype JSON and the scene name, and keeps the
            // storyboard alive for as long as the table holds the factory. If the owner is gone,
            // cells are built with a null owner, and their actions are reported as unconnectable.
            return storyboard->buildPrototypeCell(prototype, weakOwner.lock(), scene);
        });
    }
}

void Storyboard::setUpNavigationItem(ViewController& controller, const json::Value& description, std::string_view scene)
{
    if (!description.is_object()) {
        report(scene, "the navigationItem is not an object");
        return;
    }
    // The controller must be owned by a shared_ptr; its actions are looked up by selector on this
    // owner.
    auto owner = controller.shared_from_this();
    for (const char* side : { "leftBarButtonItems", "rightBarButtonItems" }) {
        const auto items = description.find(side);
        if (items == description.end())
            continue;
        if (!items->is_array()) {
            report(scene, std::string("the navigationItem's ") + side + " is not a list");
            continue;
        }
        // Each list is appended to, so items already on the navigation item stay in front of
        // these.
        auto& list = std::string_view(side) == "leftBarButtonItems" ? controller.navigationItem().leftBarButtonItems : controller.navigationItem().rightBarButtonItems;
        for (const auto& itemDescription : *items) {
            const auto selector = json::text(itemDescription, "action");
            // An item without an "action", or whose action the owner does not know, is reported
            // and skipped.
            auto action = selector ? owner->actionForSelector(*selector) : Object::Action();
            if (!action) {
                report(scene, "cannot connect the bar button action " + selector.value_or("?"));
                continue;
            }
            std::shared_ptr<BarButtonItem> item;
            if (const auto image = itemDescription.find("image"); image != itemDescription.end()) {
                auto picture = imageKeyValue(StoryboardValue { &*image, &Bundle::main() });
                // This rejects both a value that cannot be read and one that reads as a null
                // image.
                if (!picture || !*picture) {
                    report(scene, image->dump() + " is not a picture for a bar button item");
                    continue;
                }
                item = std::make_shared<BarButtonItem>(*picture, action);
            } else {
                // An item without an image is a title item; a missing title gives an empty one.
                item = std::make_shared<BarButtonItem>(json::text(itemDescription, "title").value_or(""), action);
            }
            if (auto identifier = json::text(itemDescription, "accessibilityIdentifier"))
                item->accessibilityIdentifier = *identifier;
            if (auto label = json::text(itemDescription, "accessibilityLabel"))
                item->accessibilityLabel = *label;
            // An item with an "id" can be a controller's outlet.
            if (auto id = json::text(itemDescription, "id"))
                m_items[*id] = item;
            // Items are appended in the order the storyboard lists them.
            list.push_back(std::move(item));
        }
    }
}

void Storyboard::performSegue(ViewController& source, std::string_view identifier, const std::shared_ptr<Object>& sender)
{
    // The segue is looked up in the "segues" object of the source controller's own scene.
    const auto* description = scene(source.storyboardIdentifier());
    const json::Value* segue = nullptr;
    if (description) {
        if (const auto segues = description->find("segues"); segues != description->end() && segues->is_object()) {
            if (const auto it = segues->find(identifier); it != segues->end() && it->is_object())
                segue = &*it;
        }
    }
    if (!segue) {
        report(source.storyboardIdentifier(), "no segue with the identifier \"" + std::string(identifier) + "\"");
        return;
    }
    const auto destinationID = json::text(*segue, "destination");
    // A segue without a "destination" returns silently; an unknown destination scene is reported
    // by instantiateViewController.
    auto destination = destinationID ? instantiateViewController(*destinationID) : nullptr;
    if (!destination)
        return;
    // A segue without a "kind" presents its destination.
    const auto kind = json::text(*segue, "kind").value_or("present");
    // An explicit style is applied first; the popover kind then overrides it.
    if (auto style = presentationStyle(*segue, source.storyboardIdentifier()))
        destination->setModalPresentationStyle(*style);
    if (kind == "popover") {
        // Anchored at what sent the segue: a view, or a bar button item.
        destination->setModalPresentationStyle(ModalPresentationStyle::Popover);
        auto popover = destination->popoverPresentationController();
        // A view sender anchors the popover, otherwise a bar button item does; any other sender
        // leaves the popover without an anchor.
        if (auto view = std::dynamic_pointer_cast<View>(sender))
            popover->setSourceView(view);
        else if (auto item = std::dynamic_pointer_cast<BarButtonItem>(sender))
            popover->setBarButtonItem(item);
    }
    auto sourcePointer = std::static_pointer_cast<ViewController>(source.shared_from_this());
    StoryboardSegue storyboardSegue(std::string(identifier), sourcePointer, destination);
    // This runs before the push or presentation, so the source can configure the destination
    // first.
    source.prepareForSegue(storyboardSegue, sender);
    // "show" pushes only inside a navigation controller. Otherwise it presents, just like
    // "present", "popover" and any other kind.
    if (kind == "show") {
        if (auto navigation = source.navigationController()) {
            navigation->pushViewController(destination, true);
            return;
        }
    }
    source.presentViewController(destination, true);
}

}
