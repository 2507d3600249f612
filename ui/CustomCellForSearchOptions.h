#pragma once

#include "kit/ui/TableViewCell.h"

#include <memory>
#include <optional>
#include <string>

namespace kit {
class ImageView;
class Label;
}

namespace vexo {

// The row of the main screen's table of picture sources. The screen fills its outlets.
class CustomCellForSearchOptions : public kit::TableViewCell {
public:
    CustomCellForSearchOptions();
    CustomCellForSearchOptions(CellStyle style, std::optional<std::string> reuseIdentifier);
    const char* typeName() const override { return "CustomCellForSearchOptions"; }

    // "actionImage", "actionTitle", "actionDescription".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;

    std::weak_ptr<kit::ImageView> actionImage;
    std::weak_ptr<kit::Label> actionTitle;
    std::weak_ptr<kit::Label> actionDescription;
};

}
