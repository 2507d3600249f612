#include "kit/ui/Storyboard.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/graphics/Image.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/Button.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationBar.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ScrollView.h"
#include "kit/ui/StoryboardSegue.h"
#include "kit/ui/SystemSymbols.h"
#include "kit/ui/TableView.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/ViewController.h"

#include <cstdio>

namespace kit {

namespace {

std::optional<Color> parseColor(const json::Value& value, const Bundle& bundle)
{
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text.starts_with('#'))
            return Color::fromHex(text);
        if (auto system = Color::system(text))
            return system;
        return AssetCatalog::forBundle(bundle).colorNamed(text);
    }
    if (value.is_object()) {
        if (auto asset = json::text(value, "asset"))
            return AssetCatalog::forBundle(bundle).colorNamed(*asset);
    }
    return std::nullopt;
}

std::shared_ptr<Image> parseImage(const json::Value& value, const Bundle& bundle)
{
    if (value.is_object()) {
        if (auto system = json::text(value, "system"))
            return SystemSymbols::image(*system);
        if (auto asset = json::text(value, "asset"))
            return AssetCatalog::forBundle(bundle).imageNamed(*asset);
    }
    if (value.is_string())
        return AssetCatalog::forBundle(bundle).imageNamed(value.get<std::string>());
    return nullptr;
}

std::optional<Font> parseFont(const json::Value& value)
{
    if (!value.is_object())
        return std::nullopt;
    Font font = Font::systemFont(value.value("size", 17.0));
    const auto weight = value.value("weight", std::string("regular"));
    if (weight == "medium")
        font.weight = Font::Weight::Medium;
    else if (weight == "semibold")
        font.weight = Font::Weight::Semibold;
    else if (weight == "bold")
        font.weight = Font::Weight::Bold;
    return font;
}

std::optional<EdgeInsets> parseInsets(const json::Value& value)
{
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    for (const auto& number : value) {
        if (!number.is_number())
            return std::nullopt;
    }
    return EdgeInsets { value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>() };
}

unsigned parseAutoresizing(const json::Value& value)
{
    static const std::map<std::string, unsigned> names {
        { "flexibleLeftMargin", AutoresizingMask::FlexibleLeftMargin },
        { "flexibleWidth", AutoresizingMask::FlexibleWidth },
        { "flexibleRightMargin", AutoresizingMask::FlexibleRightMargin },
        { "flexibleTopMargin", AutoresizingMask::FlexibleTopMargin },
        { "flexibleHeight", AutoresizingMask::FlexibleHeight },
        { "flexibleBottomMargin", AutoresizingMask::FlexibleBottomMargin },
    };
    unsigned mask = 0;
    if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string()) {
                if (auto it = names.find(item.get<std::string>()); it != names.end())
                    mask |= it->second;
            }
        }
    }
    return mask;
}

unsigned parseEvent(const std::string& name)
{
    if (name == "touchDown")
        return ControlEvents::TouchDown;
    if (name == "valueChanged")
        return ControlEvents::ValueChanged;
    if (name == "editingChanged")
        return ControlEvents::EditingChanged;
    if (name == "primaryActionTriggered")
        return ControlEvents::PrimaryActionTriggered;
    return ControlEvents::TouchUpInside;
}

ModalPresentationStyle parsePresentationStyle(const std::string& name)
{
    if (name == "fullScreen")
        return ModalPresentationStyle::FullScreen;
    if (name == "overFullScreen")
        return ModalPresentationStyle::OverFullScreen;
    if (name == "pageSheet")
        return ModalPresentationStyle::PageSheet;
    if (name == "formSheet")
        return ModalPresentationStyle::FormSheet;
    if (name == "overCurrentContext")
        return ModalPresentationStyle::OverCurrentContext;
    if (name == "popover")
        return ModalPresentationStyle::Popover;
    return ModalPresentationStyle::Automatic;
}

void warn(const std::string& message)
{
    std::fprintf(stderr, "storyboard: %s\n", message.c_str());
}

// MARK: Tables

// Properties of scroll views, tables and cells; false when the key is not one of theirs.
bool applyTableProperty(View& view, const std::string& key, const json::Value& value, const Bundle& bundle)
{
    if (auto* cell = dynamic_cast<TableViewCell*>(&view)) {
        if (key == "selectionStyle" && value.is_string()) {
            const auto text = value.get<std::string>();
            cell->setSelectionStyle(text == "none" ? TableViewCell::SelectionStyle::None : text == "gray" ? TableViewCell::SelectionStyle::Gray : text == "blue" ? TableViewCell::SelectionStyle::Blue : TableViewCell::SelectionStyle::Default);
            return true;
        }
        if (key == "separatorInset") {
            if (auto insets = parseInsets(value)) {
                cell->setSeparatorInset(*insets);
                return true;
            }
            return false;
        }
        if (key == "preservesSuperviewLayoutMargins" && value.is_boolean()) {
            cell->setPreservesSuperviewLayoutMargins(value.get<bool>());
            return true;
        }
        return false;
    }
    auto* scrollView = dynamic_cast<ScrollView*>(&view);
    if (!scrollView)
        return false;
    if (key == "scrollEnabled" && value.is_boolean()) {
        scrollView->setScrollEnabled(value.get<bool>());
        return true;
    }
    if (key == "contentInset") {
        if (auto insets = parseInsets(value)) {
            scrollView->setContentInset(*insets);
            return true;
        }
        return false;
    }
    if (key == "contentInsetAdjustmentBehavior" && value.is_string()) {
        const auto text = value.get<std::string>();
        scrollView->setContentInsetAdjustmentBehavior(text == "never" ? ScrollView::ContentInsetAdjustmentBehavior::Never : ScrollView::ContentInsetAdjustmentBehavior::Automatic);
        return true;
    }
    auto* table = dynamic_cast<TableView*>(&view);
    if (!table)
        return false;
    if (key == "rowHeight" && value.is_number()) {
        table->setRowHeight(value.get<double>());
        return true;
    }
    if (key == "separatorStyle" && value.is_string()) {
        table->setSeparatorStyle(value.get<std::string>() == "none" ? TableView::SeparatorStyle::None : TableView::SeparatorStyle::SingleLine);
        return true;
    }
    if (key == "separatorInset") {
        if (auto insets = parseInsets(value)) {
            table->setSeparatorInset(*insets);
            return true;
        }
        return false;
    }
    if (key == "separatorColor") {
        if (auto color = parseColor(value, bundle)) {
            table->setSeparatorColor(*color);
            return true;
        }
        return false;
    }
    if (key == "allowsSelection" && value.is_boolean()) {
        table->setAllowsSelection(value.get<bool>());
        return true;
    }
    return false;
}

// A fresh cell from a table's prototype: the prototype's subviews go into the cell's
// content view, and its outlets name views inside the prototype.
std::shared_ptr<TableViewCell> buildPrototypeCell(const Storyboard& storyboard, const json::Value& prototype, const std::shared_ptr<Object>& owner)
{
    json::Value shell = prototype;
    shell.erase("subviews");
    shell.erase("outlets");
    shell.erase("reuseIdentifier");
    if (!shell.contains("class"))
        shell["class"] = "TableViewCell";
    std::map<std::string, std::shared_ptr<View>> views;
    auto cell = std::dynamic_pointer_cast<TableViewCell>(storyboard.buildView(shell, owner, views));
    if (!cell) {
        warn("the prototype class " + json::text(shell, "class").value_or("?") + " is not a table view cell");
        return nullptr;
    }
    if (const auto subviews = prototype.find("subviews"); subviews != prototype.end() && subviews->is_array()) {
        for (const auto& child : *subviews) {
            if (auto subview = storyboard.buildView(child, owner, views))
                cell->contentView()->addSubview(subview);
        }
    }
    if (const auto outlets = prototype.find("outlets"); outlets != prototype.end() && outlets->is_object()) {
        for (const auto& [outlet, target] : outlets->items()) {
            const auto found = target.is_string() ? views.find(target.get<std::string>()) : views.end();
            if (found == views.end() || !cell->connectOutlet(outlet, found->second))
                warn("cannot connect outlet " + outlet + " of a prototype cell");
        }
    }
    return cell;
}

// A table node's prototype cells ("prototypes"), and its data source and delegate when
// they are the owner ("dataSource": "owner", "delegate": "owner").
void setUpTable(const Storyboard& storyboard, TableView& table, const json::Value& description, const std::shared_ptr<Object>& owner)
{
    for (const char* outlet : { "dataSource", "delegate" }) {
        const auto target = json::text(description, outlet);
        if (target && (*target != "owner" || !owner || !table.connectOutlet(outlet, owner)))
            warn(std::string("cannot connect the table's ") + outlet + " to " + *target);
    }
    const auto prototypes = description.find("prototypes");
    if (prototypes == description.end() || !prototypes->is_array())
        return;
    for (const auto& prototype : *prototypes) {
        const auto identifier = prototype.is_object() ? json::text(prototype, "reuseIdentifier") : std::nullopt;
        if (!identifier) {
            warn("a prototype cell without a reuse identifier");
            continue;
        }
        // Each dequeue builds a new cell. The owner is held weakly: its view holds the table.
        table.registerCell(*identifier, [storyboard = storyboard.shared_from_this(), prototype, weakOwner = std::weak_ptr<Object>(owner)] {
            return buildPrototypeCell(*storyboard, prototype, weakOwner.lock());
        });
    }
}

}

std::shared_ptr<Storyboard> Storyboard::named(std::string_view name, const Bundle& bundle)
{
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
    return std::shared_ptr<Storyboard>(new Storyboard(std::move(name), std::move(description)));
}

Storyboard::Storyboard(std::string name, json::Value description)
    : m_name(std::move(name))
    , m_description(std::move(description))
{
}

const json::Value* Storyboard::scene(std::string_view identifier) const
{
    const auto scenes = m_description.find("scenes");
    if (scenes == m_description.end() || !scenes->is_object())
        return nullptr;
    const auto it = scenes->find(identifier);
    if (it == scenes->end() || !it->is_object())
        return nullptr;
    return &*it;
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
        warn("no scene with the identifier " + std::string(identifier));
        return nullptr;
    }
    const auto className = json::text(*description, "class").value_or("ViewController");
    auto controller = ClassRegistry::shared().make<ViewController>(className);
    if (!controller) {
        warn("unknown controller class " + className);
        return nullptr;
    }
    controller->setStoryboard(shared_from_this(), std::string(identifier));
    if (auto title = json::text(*description, "title"))
        controller->setTitle(*title);
    if (auto style = json::text(*description, "modalPresentationStyle"))
        controller->setModalPresentationStyle(parsePresentationStyle(*style));
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) {
        if (auto root = json::text(*description, "rootViewController")) {
            if (auto rootController = instantiateViewController(*root))
                navigation->setViewControllers({ rootController }, false);
        }
        if (const auto bar = description->find("navigationBar"); bar != description->end() && bar->is_object()) {
            auto navigationBar = navigation->navigationBar();
            if (const auto properties = bar->find("properties"); properties != bar->end() && properties->is_object()) {
                for (const auto& [key, value] : properties->items())
                    applyProperty(*navigationBar, key, value, Bundle::main());
            }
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
    std::map<std::string, std::shared_ptr<View>> views;
    auto owner = controller.shared_from_this();
    auto view = buildView(*viewDescription, owner, views);
    if (!view)
        return;
    controller.setView(view);
    if (const auto outlets = description->find("outlets"); outlets != description->end() && outlets->is_object()) {
        for (const auto& [outlet, target] : outlets->items()) {
            if (!target.is_string())
                continue;
            const auto found = views.find(target.get<std::string>());
            if (found == views.end() || !controller.connectOutlet(outlet, found->second))
                warn("cannot connect outlet " + outlet + " of " + identifier);
        }
    }
}

std::shared_ptr<View> Storyboard::buildView(const json::Value& description, const std::shared_ptr<Object>& owner, std::map<std::string, std::shared_ptr<View>>& views) const
{
    if (!description.is_object())
        return nullptr;
    const auto className = json::text(description, "class").value_or("View");
    auto view = ClassRegistry::shared().make<View>(className);
    if (!view) {
        warn("unknown view class " + className);
        return nullptr;
    }
    if (const auto frame = description.find("frame"); frame != description.end() && frame->is_array() && frame->size() == 4)
        view->setFrame({ (*frame)[0].get<double>(), (*frame)[1].get<double>(), (*frame)[2].get<double>(), (*frame)[3].get<double>() });
    if (const auto mask = description.find("autoresizing"); mask != description.end())
        view->setAutoresizingMask(parseAutoresizing(*mask));
    if (auto id = json::text(description, "id"))
        views[*id] = view;
    if (const auto properties = description.find("properties"); properties != description.end() && properties->is_object()) {
        for (const auto& [key, value] : properties->items()) {
            if (!applyProperty(*view, key, value, Bundle::main()))
                warn("unknown property " + key + " of " + className);
        }
    }
    if (const auto subviews = description.find("subviews"); subviews != description.end() && subviews->is_array()) {
        for (const auto& child : *subviews) {
            if (auto subview = buildView(child, owner, views))
                view->addSubview(subview);
        }
    }
    if (const auto actions = description.find("actions"); actions != description.end() && actions->is_array()) {
        auto control = std::dynamic_pointer_cast<Control>(view);
        for (const auto& action : *actions) {
            const auto selector = json::text(action, "selector");
            if (!control || !selector || !owner || !owner->actionForSelector(*selector)) {
                warn("cannot connect action " + selector.value_or("?"));
                continue;
            }
            control->addAction(owner, *selector, parseEvent(json::text(action, "event").value_or("touchUpInside")));
        }
    }
    if (auto table = std::dynamic_pointer_cast<TableView>(view))
        setUpTable(*this, *table, description, owner);
    // Outlets of the view itself (custom views and cells), to views in its own subtree.
    if (const auto outlets = description.find("outlets"); outlets != description.end() && outlets->is_object()) {
        for (const auto& [outlet, target] : outlets->items()) {
            const auto found = target.is_string() ? views.find(target.get<std::string>()) : views.end();
            if (found == views.end() || !view->connectOutlet(outlet, found->second))
                warn("cannot connect outlet " + outlet + " of " + className);
        }
    }
    return view;
}

bool Storyboard::applyProperty(View& view, const std::string& key, const json::Value& value, const Bundle& bundle)
{
    if (key == "backgroundColor") {
        view.setBackgroundColor(parseColor(value, bundle));
        return true;
    }
    if (key == "tintColor") {
        view.setTintColor(parseColor(value, bundle));
        return true;
    }
    if (key == "alpha" && value.is_number()) {
        view.setAlpha(value.get<double>());
        return true;
    }
    if (key == "hidden" && value.is_boolean()) {
        view.setHidden(value.get<bool>());
        return true;
    }
    if (key == "tag" && value.is_number_integer()) {
        view.setTag(value.get<int>());
        return true;
    }
    if (key == "cornerRadius" && value.is_number()) {
        view.setCornerRadius(value.get<double>());
        return true;
    }
    if (key == "clipsToBounds" && value.is_boolean()) {
        view.setClipsToBounds(value.get<bool>());
        return true;
    }
    if (key == "userInteractionEnabled" && value.is_boolean()) {
        view.setUserInteractionEnabled(value.get<bool>());
        return true;
    }
    if (key == "accessibilityIdentifier" && value.is_string()) {
        view.setAccessibilityIdentifier(value.get<std::string>());
        return true;
    }
    if (key == "accessibilityLabel" && value.is_string()) {
        view.setAccessibilityLabel(value.get<std::string>());
        return true;
    }
    if (key == "layoutMargins") {
        if (auto insets = parseInsets(value)) {
            view.setLayoutMargins(*insets);
            return true;
        }
        return false;
    }
    if (auto* label = dynamic_cast<Label*>(&view)) {
        if (key == "text" && value.is_string()) {
            label->setText(value.get<std::string>());
            return true;
        }
        if (key == "font") {
            if (auto font = parseFont(value)) {
                label->setFont(*font);
                return true;
            }
            return false;
        }
        if (key == "textColor") {
            if (auto color = parseColor(value, bundle)) {
                label->setTextColor(*color);
                return true;
            }
            return false;
        }
        if (key == "textAlignment" && value.is_string()) {
            const auto text = value.get<std::string>();
            label->setTextAlignment(text == "center" ? TextAlignment::Center : text == "right" ? TextAlignment::Right : text == "left" ? TextAlignment::Left : TextAlignment::Natural);
            return true;
        }
        if (key == "numberOfLines" && value.is_number_integer()) {
            label->setNumberOfLines(value.get<int>());
            return true;
        }
    }
    if (auto* button = dynamic_cast<Button*>(&view)) {
        if (key == "title" && value.is_string()) {
            button->setTitle(value.get<std::string>());
            return true;
        }
        if (key == "image") {
            button->setImage(parseImage(value, bundle));
            return true;
        }
        if (key == "titleColor") {
            button->setTitleColor(parseColor(value, bundle));
            return true;
        }
        if (key == "font") {
            if (auto font = parseFont(value)) {
                button->titleLabel()->setFont(*font);
                return true;
            }
            return false;
        }
        if (key == "enabled" && value.is_boolean()) {
            button->setEnabled(value.get<bool>());
            return true;
        }
        for (const auto& [name, setter] : std::initializer_list<std::pair<const char*, void (Button::*)(EdgeInsets)>> {
                 { "contentEdgeInsets", &Button::setContentEdgeInsets },
                 { "imageEdgeInsets", &Button::setImageEdgeInsets },
                 { "titleEdgeInsets", &Button::setTitleEdgeInsets } }) {
            if (key == name) {
                if (auto insets = parseInsets(value)) {
                    (button->*setter)(*insets);
                    return true;
                }
                return false;
            }
        }
    }
    if (auto* imageView = dynamic_cast<ImageView*>(&view)) {
        if (key == "image") {
            imageView->setImage(parseImage(value, bundle));
            return true;
        }
        if (key == "contentMode" && value.is_string()) {
            const auto text = value.get<std::string>();
            imageView->setContentMode(text == "scaleAspectFit" ? ContentMode::ScaleAspectFit : text == "scaleAspectFill" ? ContentMode::ScaleAspectFill : text == "center" ? ContentMode::Center : ContentMode::ScaleToFill);
            return true;
        }
    }
    if (auto* indicator = dynamic_cast<ActivityIndicatorView*>(&view)) {
        if (key == "style" && value.is_string()) {
            indicator->setStyle(value.get<std::string>() == "large" ? ActivityIndicatorView::Style::Large : ActivityIndicatorView::Style::Medium);
            return true;
        }
        if (key == "color") {
            if (auto color = parseColor(value, bundle)) {
                indicator->setColor(*color);
                return true;
            }
            return false;
        }
    }
    return applyTableProperty(view, key, value, bundle);
}

void Storyboard::performSegue(ViewController& source, std::string_view identifier, const std::shared_ptr<Object>& sender)
{
    const auto* description = scene(source.storyboardIdentifier());
    const json::Value* segue = nullptr;
    if (description) {
        if (const auto segues = description->find("segues"); segues != description->end() && segues->is_object()) {
            if (const auto it = segues->find(identifier); it != segues->end() && it->is_object())
                segue = &*it;
        }
    }
    if (!segue) {
        warn("no segue with the identifier " + std::string(identifier));
        return;
    }
    const auto destinationID = json::text(*segue, "destination");
    auto destination = destinationID ? instantiateViewController(*destinationID) : nullptr;
    if (!destination)
        return;
    if (auto style = json::text(*segue, "modalPresentationStyle"))
        destination->setModalPresentationStyle(parsePresentationStyle(*style));
    auto sourcePointer = std::static_pointer_cast<ViewController>(source.shared_from_this());
    StoryboardSegue storyboardSegue(std::string(identifier), sourcePointer, destination);
    source.prepareForSegue(storyboardSegue, sender);
    const auto kind = json::text(*segue, "kind").value_or("present");
    if (kind == "show") {
        if (auto navigation = source.navigationController()) {
            navigation->pushViewController(destination, true);
            return;
        }
    }
    source.presentViewController(destination, true);
}

}
