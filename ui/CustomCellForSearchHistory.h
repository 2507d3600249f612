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

// The row of the history list: the entry's picture and date. The screen fills its outlets.
class CustomCellForSearchHistory : public kit::TableViewCell {
public:
    CustomCellForSearchHistory();
    CustomCellForSearchHistory(CellStyle style, std::optional<std::string> reuseIdentifier);
    const char* typeName() const override { return "CustomCellForSearchHistory"; }

    // "imageInHistory", "timestamp".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;

    std::weak_ptr<kit::ImageView> imageInHistory;
    std::weak_ptr<kit::Label> timestamp;
};

}
