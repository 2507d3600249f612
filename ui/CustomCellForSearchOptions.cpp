/*
 * Connects the picture-source row's image, title and description views by outlet name while a
 * storyboard loads the cell.
 */
#include "ui/CustomCellForSearchOptions.h"

#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"

namespace vexo {

CustomCellForSearchOptions::CustomCellForSearchOptions() = default;

CustomCellForSearchOptions::CustomCellForSearchOptions(CellStyle style, std::optional<std::string> reuseIdentifier)
    : kit::TableViewCell(style, std::move(reuseIdentifier))
{
}

bool CustomCellForSearchOptions::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "actionImage")
        return kit::assignOutlet(actionImage, object);
    if (name == "actionTitle")
        return kit::assignOutlet(actionTitle, object);
    if (name == "actionDescription")
        return kit::assignOutlet(actionDescription, object);
    // Any other name goes to the base cell, so the cell's standard outlets still connect.
    return kit::TableViewCell::connectOutlet(name, object);
}

}
