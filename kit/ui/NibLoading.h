#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace kit {

class Bundle;
class Object;

// Loads the nib "<name>.nib" of the bundle (the bundle's loadNibNamed:owner:options:): builds
// its top-level views with the storyboard's view builder, runs each view's
// didBuildSubviewsFromArchive() once its subviews are in place, connects the views' own outlets
// and then the owner's, bar button items included. Actions go to the owner. Empty when the nib
// is missing or malformed; problems are logged as the storyboard's are.
std::vector<std::shared_ptr<Object>> loadNibNamed(const Bundle& bundle, std::string_view name, const std::shared_ptr<Object>& owner);

}
