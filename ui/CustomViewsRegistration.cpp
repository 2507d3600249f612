/*
 * Registers the four custom views with the shared class registry, so a storyboard can create them
 * from their names.
 */
#include "ui/CustomViewsRegistration.h"

#include "kit/ui/ClassRegistry.h"
#include "ui/ButtonWithImage.h"
#include "ui/ContentSizedTableView.h"
#include "ui/CustomCellForSearchHistory.h"
#include "ui/CustomCellForSearchOptions.h"

namespace vexo {

void registerCustomViews()
{
    auto& registry = kit::ClassRegistry::shared();
    // Each name is the same text the class returns from typeName.
    registry.registerClass<ContentSizedTableView>("ContentSizedTableView");
    registry.registerClass<ButtonWithImage>("ButtonWithImage");
    registry.registerClass<CustomCellForSearchOptions>("CustomCellForSearchOptions");
    registry.registerClass<CustomCellForSearchHistory>("CustomCellForSearchHistory");
}

}
