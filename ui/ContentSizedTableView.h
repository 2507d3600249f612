#pragma once

#include "kit/ui/TableView.h"

namespace vexo {

// A table whose intrinsic height follows its rows, so that the layout around it can give it
// exactly the height of its content.
class ContentSizedTableView : public kit::TableView {
public:
    using kit::TableView::TableView;
    const char* typeName() const override { return "ContentSizedTableView"; }

    // Stores the size as the base does, then asks for the intrinsic size again.
    void setContentSize(kit::Size size) override;
    // No intrinsic width; the content height plus the adjusted top inset, less one point.
    kit::Size intrinsicContentSize() const override;
};

}
