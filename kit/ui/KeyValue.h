#pragma once

#include "kit/foundation/JSON.h"
#include "kit/graphics/Color.h"
#include "kit/graphics/Font.h"
#include "kit/graphics/Geometry.h"
#include "kit/ui/Object.h"

#include <any>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kit {

class Bundle;
class Image;

// A property as a storyboard writes it. The JSON alone does not say what it means ("#112233"
// may be a colour or a title), so the class that owns the key reads it as the type it
// expects. Colours and images it names come from `bundle`.
struct StoryboardValue {
    const json::Value* json { nullptr };
    const Bundle* bundle { nullptr };
};

// Readers for the value setValueForKey receives: a value of the type itself, or a storyboard
// value that reads as one. Empty when it is neither.
std::optional<bool> booleanKeyValue(const std::any& value);
std::optional<double> numberKeyValue(const std::any& value);
std::optional<int> integerKeyValue(const std::any& value);
std::optional<std::string> stringKeyValue(const std::any& value);
std::optional<Font> fontKeyValue(const std::any& value);
std::optional<EdgeInsets> insetsKeyValue(const std::any& value);
// A colour: "#rrggbb[aa]", a system colour's name, an asset's name or { "asset": name }.
std::optional<Color> colorKeyValue(const std::any& value);
// A colour, or JSON null (or an empty optional) for none.
std::optional<std::optional<Color>> optionalColorKeyValue(const std::any& value);
// An image: an asset's name, { "asset": name } or { "system": symbol }; JSON null (or a null
// pointer) for none.
std::optional<std::shared_ptr<Image>> imageKeyValue(const std::any& value);

// What `name` stands for in `names`; empty for a name that is not there.
template<typename T>
std::optional<T> valueNamed(std::string_view name, std::initializer_list<std::pair<std::string_view, T>> names)
{
    for (const auto& [candidate, value] : names) {
        if (candidate == name)
            return value;
    }
    return std::nullopt;
}

// One of `names`, by its name, or the enumerator itself.
template<typename Enum>
std::optional<Enum> enumKeyValue(const std::any& value, std::initializer_list<std::pair<std::string_view, Enum>> names)
{
    if (const auto* direct = std::any_cast<Enum>(&value))
        return *direct;
    const auto name = stringKeyValue(value);
    if (!name)
        return std::nullopt;
    return valueNamed(*name, names);
}

// Hands a value that was read to `setter`; a value that could not be read is invalid.
template<typename T, typename Setter>
KeyValueResult setKeyValue(std::optional<T> value, Setter&& setter)
{
    if (!value)
        return KeyValueResult::InvalidValue;
    std::forward<Setter>(setter)(std::move(*value));
    return KeyValueResult::Set;
}

}
