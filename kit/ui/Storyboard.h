#pragma once

#include "kit/foundation/JSON.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kit {

class Bundle;
class Object;
class View;
class ViewController;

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
//       "segues": { "<identifier>": { "destination": "<scene id>", "kind": "present" | "show" } }
//     }
//   }
// }
// <view> = { "class": "<registered view class>", "id": "...", "frame": [x, y, w, h],
//            "autoresizing": ["flexibleWidth", ...], "properties": { ... },
//            "actions": [ { "event": "touchUpInside", "selector": "name:" } ],
//            "outlets": { "<outlet of this view>": "<view id>" }, "subviews": [ <view>... ] }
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
    // with an "id" are recorded in `views`.
    std::shared_ptr<View> buildView(const json::Value& description, const std::shared_ptr<Object>& owner, std::map<std::string, std::shared_ptr<View>>& views) const;
    // Applies one storyboard property to a view; false when the key is unknown for its class.
    static bool applyProperty(View& view, const std::string& key, const json::Value& value, const Bundle& bundle);

private:
    Storyboard(std::string name, json::Value description);
    const json::Value* scene(std::string_view identifier) const;

    std::string m_name;
    json::Value m_description;
};

}
