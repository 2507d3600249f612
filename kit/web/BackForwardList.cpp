/*
 * Looks up history in a snapshot held as given: back list oldest first, then the current item,
 * then the forward list nearest first. backItem and forwardItem are itemAtIndex(-1) and
 * itemAtIndex(1).
 */
#include "kit/web/BackForwardList.h"

namespace kit {

BackForwardList::BackForwardList(std::vector<std::shared_ptr<BackForwardListItem>> backList, std::shared_ptr<BackForwardListItem> currentItem, std::vector<std::shared_ptr<BackForwardListItem>> forwardList)
    : m_backList(std::move(backList))
    , m_currentItem(std::move(currentItem))
    , m_forwardList(std::move(forwardList))
{
}

std::shared_ptr<BackForwardListItem> BackForwardList::backItem() const
{
    return itemAtIndex(-1);
}

std::shared_ptr<BackForwardListItem> BackForwardList::forwardItem() const
{
    return itemAtIndex(1);
}

std::shared_ptr<BackForwardListItem> BackForwardList::itemAtIndex(int index) const
{
    if (index == 0)
        return m_currentItem;
    if (index < 0) {
        // Example: with back list [A, B, C], -1 gives C, -3 gives A, and -4 is past the start so
        // it gives null. Over forward list [D, E], 2 gives E.
        const auto back = static_cast<size_t>(-static_cast<long>(index));
        if (back > m_backList.size())
            return nullptr;
        return m_backList[m_backList.size() - back];
    }
    const auto ahead = static_cast<size_t>(index);
    if (ahead > m_forwardList.size())
        return nullptr;
    return m_forwardList[ahead - 1];
}

}
