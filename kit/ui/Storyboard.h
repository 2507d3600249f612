#pragma once

#include "kit/foundation/JSON.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class Bundle;
class Object;
class TableView;
class TableViewCell;
class View;
class ViewController;
enum class ModalPresentationStyle;

// A storyboard: scenes (controllers with their view trees, outlets, actions and segues)
// described in one JSON file, "<name>.storyboard" in the bundle's resources.
//
// {
//   "initialViewController": "<scene id>",
//   "scenes": {
//     "<scene id>": {
//       "class": "<registered controller class>",
//       "title": "...",
//       "rootViewController": "<scene id>",            (navigation controllers)
//       "modalPresentationStyle": "fullScreen" | "overFullScreen" | "pageSheet" | ...,
//       "view": <view>,
//       "outlets": { "<outlet>": "<view id>" },
//       "navigationItem": { "leftBarButtonItems" | "rightBarButtonItems": [ { "image": <image> | "title": "...",
//                           "action": "name:", "accessibilityIdentifier": "..." } ] },
//       "segues": { "<identifier>": { "destination": "<scene id>", "kind": "present" | "show" | "popover" } }
//     }
//   }
// }
// <view> = { "class": "<registered view class>", "id": "...", "frame": [x, y, w, h],
//            "autoresizing": ["flexibleWidth", ...], "properties": { ... },
//            "actions": [ { "event": "touchUpInside", "selector": "name:" } ],
//            "outlets": { "<outlet of this view>": "<view id>" }, "subviews": [ <view>... ] }
// Each property goes to the view's setValueForKey, so each view class reads its own keys.
// A bar button item's action gets the item as its sender. A "popover" segue presents its
// destination as a popover anchored at the sender (a view or a bar button item).
//
// Problems in a storyboard (an unknown key, class or name, a value a key cannot take, an
// outlet or action that does not connect) are found as scenes are built. Each is logged with
// the storyboard and the scene it is in, and kept in problems(); what can be built still is.
class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    // Loads "<name>.storyboard" from the bundle; null when it is missing or malformed.
    static std::shared_ptr<Storyboard> named(std::string_view name, const Bundle& bundle);
    static std::shared_ptr<Storyboard> fromJSON(std::string name, json::Value description);

    const std::string& name() const { return m_name; }
    std::shared_ptr<ViewController> instantiateInitialViewController();
    // Null for an unknown identifier (the platform would throw).
    std::shared_ptr<ViewController> instantiateViewController(std::string_view identifier);

    // Builds the scene's view tree for `controller` and connects its outlets and actions.
    void loadViewForController(ViewController& controller, const std::string& identifier);
    void performSegue(ViewController& source, std::string_view identifier, const std::shared_ptr<Object>& sender);

    // Builds one view tree: views by class, properties, frames; actions go to `owner`. Views
    // with an "id" are recorded in `views`. `scene` names where the tree is, in reports.
    std::shared_ptr<View> buildView(const json::Value& description, const std::shared_ptr<Object>& owner, std::map<std::string, std::shared_ptr<View>>& views, std::string_view scene = {});

    // Builds the objects of a nib (a JSON file "<name>.nib": { "objects": [ <view>... ],
    // "ownerOutlets": { "<outlet of the owner>": "<id>" } }): each top-level view with its tree,
    // then the owner's outlets. Outlets may also name bar button items of a toolbar by "id"
    // (a toolbar lists them in "items": [ { "id": ..., "properties": { ... } } ]).
    std::vector<std::shared_ptr<Object>> instantiateNib(const std::shared_ptr<Object>& owner);

    // What was reported so far, each as "<name>.storyboard, scene "<id>": <what is wrong>".
    const std::vector<std::string>& problems() const { return m_problems; }

private:
    Storyboard(std::string name, json::Value description);
    const json::Value* scene(std::string_view identifier) const;
    void report(std::string_view scene, const std::string& message);
    void setProperties(Object& object, std::string_view className, const json::Value& properties, std::string_view scene);
    std::optional<ModalPresentationStyle> presentationStyle(const json::Value& description, std::string_view scene);
    unsigned autoresizingMask(const json::Value& names, std::string_view className, std::string_view scene);
    std::shared_ptr<TableViewCell> buildPrototypeCell(const json::Value& prototype, const std::shared_ptr<Object>& owner, std::string_view scene);
    void setUpToolbar(View& toolbar, const json::Value& description, std::string_view scene);
    bool connect(Object& object, const std::string& outlet, const std::string& target, const std::map<std::string, std::shared_ptr<View>>& views);
    void setUpNavigationItem(ViewController& controller, const json::Value& description, std::string_view scene);
    void setUpTable(TableView& table, const json::Value& description, const std::shared_ptr<Object>& owner, std::string_view scene);

    std::string m_name;
    json::Value m_description;
    std::vector<std::string> m_problems;
    // Bar button items built by toolbars of the tree being built, by id.
    std::map<std::string, std::shared_ptr<Object>> m_items;
};

}
