#include "ui/ContentSizedTableView.h"

namespace vexo {

void ContentSizedTableView::setContentSize(kit::Size size)
{
    kit::TableView::setContentSize(size);
    invalidateIntrinsicContentSize();
}

kit::Size ContentSizedTableView::intrinsicContentSize() const
{
    // Lay the rows out first so that the content size is current. Laying out changes the
    // table, not the size it reports, hence the cast.
    const_cast<ContentSizedTableView*>(this)->layoutIfNeeded();
    return { kit::View::noIntrinsicMetric, contentSize().height + adjustedContentInset().top - 1.0 };
}

}
