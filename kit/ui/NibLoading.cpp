/*
 * Finds the nib resource, reads it, parses it as JSON and instantiates it through Storyboard with
 * the given owner; each failing step returns an empty list.
 */
#include "kit/ui/NibLoading.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/JSON.h"
#include "kit/ui/Storyboard.h"

namespace kit {

std::vector<std::shared_ptr<Object>> loadNibNamed(const Bundle& bundle, std::string_view name, const std::shared_ptr<Object>& owner)
{
    const auto path = bundle.pathForResource(name, "nib");
    if (!path)
        return {};
    const auto data = FileManager::defaultManager().contentsAtPath(*path);
    if (!data)
        return {};
    auto description = json::parse(std::span<const uint8_t>(*data));
    if (!description || !description->is_object())
        return {};
    // The nib's name becomes the storyboard's name.
    return Storyboard::fromJSON(std::string(name), std::move(*description))->instantiateNib(owner);
}

}
