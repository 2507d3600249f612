/*
 * Turns the values handed to setValueForKey into typed properties. Each public reader first
 * accepts a value of the target type held directly in the std::any, then a StoryboardValue whose
 * JSON it interprets; anything else gives an empty optional, which setKeyValue reports as
 * InvalidValue. Colours and images that storyboard JSON names are looked up as hex text, system
 * colours or symbols, and assets in the storyboard's bundle, in the order each parser tries them.
 */
#include "kit/ui/KeyValue.h"

#include "kit/graphics/Image.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/SystemSymbols.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace kit {

namespace {

// The storyboard JSON inside `value`, when it holds a storyboard value.
const StoryboardValue* storyboardValue(const std::any& value)
{
    // A storyboard value counts only when both its JSON and bundle pointers are set; otherwise
    // every reader treats it as unreadable.
    const auto* stored = std::any_cast<StoryboardValue>(&value);
    return stored && stored->json && stored->bundle ? stored : nullptr;
}

std::optional<Color> parseColor(const json::Value& value, const Bundle& bundle)
{
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        // Hex text is tried first, then a system colour name, then an asset, so a system colour
        // shadows an asset of the same name.
        if (text.starts_with('#'))
            return Color::fromHex(text);
        if (auto system = Color::system(text))
            return system;
        return AssetCatalog::forBundle(bundle).colorNamed(text);
    }
    // The object form must have exactly one member: {"asset": "Tint"} is read, but {"asset":
    // "Tint", "x": 1} is rejected.
    if (value.is_object() && value.size() == 1) {
        if (auto asset = json::text(value, "asset"))
            return AssetCatalog::forBundle(bundle).colorNamed(*asset);
    }
    return std::nullopt;
}

std::shared_ptr<Image> parseImage(const json::Value& value, const Bundle& bundle)
{
    // In the object form "system" is tried before "asset"; a plain string is only ever looked up
    // as an asset.
    if (value.is_object() && value.size() == 1) {
        if (auto system = json::text(value, "system"))
            return SystemSymbols::image(*system);
        if (auto asset = json::text(value, "asset"))
            return AssetCatalog::forBundle(bundle).imageNamed(*asset);
    }
    if (value.is_string())
        return AssetCatalog::forBundle(bundle).imageNamed(value.get<std::string>());
    return nullptr;
}

// { "size": points, "weight": "regular" | "medium" | "semibold" | "bold" }, both optional
// (17 points, regular).
std::optional<Font> parseFont(const json::Value& value)
{
    static constexpr std::pair<std::string_view, Font::Weight> weights[] {
        { "regular", Font::Weight::Regular },
        { "medium", Font::Weight::Medium },
        { "semibold", Font::Weight::Semibold },
        { "bold", Font::Weight::Bold },
    };
    if (!value.is_object())
        return std::nullopt;
    Font font = Font::systemFont(17);
    // Any member other than a numeric "size" or a known "weight" rejects the whole font. For
    // example, {"size": 20} gives a 20-point regular font and {"weight": "heavy"} gives none.
    for (const auto& [member, item] : value.items()) {
        if (member == "size" && item.is_number()) {
            font.pointSize = item.get<double>();
            continue;
        }
        if (member != "weight" || !item.is_string())
            return std::nullopt;
        const auto name = item.get<std::string>();
        const auto* weight = std::find_if(std::begin(weights), std::end(weights), [&](const auto& entry) { return entry.first == name; });
        if (weight == std::end(weights))
            return std::nullopt;
        font.weight = weight->second;
    }
    return font;
}

std::optional<EdgeInsets> parseInsets(const json::Value& value)
{
    // Exactly four numbers are required, and they are passed to EdgeInsets in array order.
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    for (const auto& number : value) {
        if (!number.is_number())
            return std::nullopt;
    }
    return EdgeInsets { value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>() };
}

}

std::optional<bool> booleanKeyValue(const std::any& value)
{
    // Only a real bool is accepted directly; an int 1 held in the any does not read as true.
    if (const auto* direct = std::any_cast<bool>(&value))
        return *direct;
    if (const auto* stored = storyboardValue(value); stored && stored->json->is_boolean())
        return stored->json->get<bool>();
    return std::nullopt;
}

std::optional<double> numberKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<double>(&value))
        return *direct;
    // An int held directly is accepted too, widened to double.
    if (const auto* direct = std::any_cast<int>(&value))
        return *direct;
    if (const auto* stored = storyboardValue(value); stored && stored->json->is_number())
        return stored->json->get<double>();
    return std::nullopt;
}

std::optional<int> integerKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<int>(&value))
        return *direct;
    // A whole number that an int holds; a larger one is a wrong value, not a wrapped one.
    if (const auto* stored = storyboardValue(value); stored && stored->json->is_number_integer()) {
        // An unsigned number can only be too large, so it is checked against INT_MAX alone:
        // 3000000000 exceeds 2147483647 and reads as empty. A JSON float such as 2.0 is not an
        // integer and also reads as empty.
        if (stored->json->is_number_unsigned()) {
            const auto number = stored->json->get<uint64_t>();
            if (number <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
                return static_cast<int>(number);
            return std::nullopt;
        }
        const auto number = stored->json->get<int64_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
    }
    return std::nullopt;
}

std::optional<std::string> stringKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<std::string>(&value))
        return *direct;
    // A null const char* reads as empty rather than as an empty string.
    if (const auto* direct = std::any_cast<const char*>(&value); direct && *direct)
        return std::string(*direct);
    if (const auto* stored = storyboardValue(value); stored && stored->json->is_string())
        return stored->json->get<std::string>();
    return std::nullopt;
}

std::optional<Font> fontKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<Font>(&value))
        return *direct;
    // Any storyboard JSON is handed to parseFont, which rejects everything but an object.
    if (const auto* stored = storyboardValue(value))
        return parseFont(*stored->json);
    return std::nullopt;
}

std::optional<EdgeInsets> insetsKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<EdgeInsets>(&value))
        return *direct;
    if (const auto* stored = storyboardValue(value))
        return parseInsets(*stored->json);
    return std::nullopt;
}

std::optional<Color> colorKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<Color>(&value))
        return *direct;
    if (const auto* stored = storyboardValue(value))
        return parseColor(*stored->json, *stored->bundle);
    return std::nullopt;
}

std::optional<std::optional<Color>> optionalColorKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<std::optional<Color>>(&value))
        return *direct;
    // JSON null means "no colour": the outer optional is engaged and holds an empty inner one,
    // unlike an empty outer optional, which means unreadable.
    if (const auto* stored = storyboardValue(value); stored && stored->json->is_null())
        return std::optional<Color> {};
    if (auto color = colorKeyValue(value))
        return std::optional<Color> { *color };
    return std::nullopt;
}

std::optional<std::shared_ptr<Image>> imageKeyValue(const std::any& value)
{
    if (const auto* direct = std::any_cast<std::shared_ptr<Image>>(&value))
        return *direct;
    const auto* stored = storyboardValue(value);
    if (!stored)
        return std::nullopt;
    // JSON null clears the image (an engaged optional holding a null pointer).
    if (stored->json->is_null())
        return std::shared_ptr<Image> {};
    // parseImage returns null for an unknown name, so a missing asset is rejected rather than
    // clearing the image.
    if (auto image = parseImage(*stored->json, *stored->bundle))
        return image;
    return std::nullopt;
}

}
