#include "kit/ui/BarButtonItem.h"

namespace kit {

BarButtonItem::BarButtonItem(std::string title, ActionFunction action)
    : m_title(std::move(title))
    , m_action(std::move(action))
{
}

BarButtonItem::BarButtonItem(std::shared_ptr<Image> image, ActionFunction action)
    : m_image(std::move(image))
    , m_action(std::move(action))
{
}

void BarButtonItem::trigger()
{
    if (m_enabled && m_action)
        m_action(shared_from_this());
}

}
