/*
 * Connects the history row's picture and date views by outlet name while a storyboard loads the
 * cell.
 */
#include "ui/CustomCellForSearchHistory.h"

#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"

namespace vexo {

CustomCellForSearchHistory::CustomCellForSearchHistory() = default;

CustomCellForSearchHistory::CustomCellForSearchHistory(CellStyle style, std::optional<std::string> reuseIdentifier)
    : kit::TableViewCell(style, std::move(reuseIdentifier))
{
}

bool CustomCellForSearchHistory::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "imageInHistory")
        return kit::assignOutlet(imageInHistory, object);
    if (name == "timestamp")
        return kit::assignOutlet(timestamp, object);
    // Any other name goes to the base cell, which handles its own outlets.
    return kit::TableViewCell::connectOutlet(name, object);
}

}
