#pragma once

#include "kit/foundation/URL.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// One page of a web view's history. The engine keeps one object per entry for the entry's
// whole life, so two reads of the same entry give the same object.
class BackForwardListItem {
public:
    BackForwardListItem(URL url, URL initialURL, std::string title)
        : m_url(std::move(url))
        , m_initialURL(std::move(initialURL))
        , m_title(std::move(title))
    {
    }
    virtual ~BackForwardListItem() = default;

    const URL& url() const { return m_url; }
    const URL& initialURL() const { return m_initialURL; }
    const std::string& title() const { return m_title; }
    void update(URL url, std::string title)
    {
        m_url = std::move(url);
        m_title = std::move(title);
    }

private:
    URL m_url;
    URL m_initialURL;
    std::string m_title;
};

// A web view's history as it is now: the pages behind the current one, the current one and
// the pages ahead. The back list runs oldest first (its last item is the page just before the
// current one), the forward list nearest first.
class BackForwardList {
public:
    BackForwardList() = default;
    BackForwardList(std::vector<std::shared_ptr<BackForwardListItem>> backList, std::shared_ptr<BackForwardListItem> currentItem, std::vector<std::shared_ptr<BackForwardListItem>> forwardList);

    const std::vector<std::shared_ptr<BackForwardListItem>>& backList() const { return m_backList; }
    const std::vector<std::shared_ptr<BackForwardListItem>>& forwardList() const { return m_forwardList; }
    const std::shared_ptr<BackForwardListItem>& currentItem() const { return m_currentItem; }
    std::shared_ptr<BackForwardListItem> backItem() const;
    std::shared_ptr<BackForwardListItem> forwardItem() const;
    // 0 is the current item, -1 the one before it, 1 the one after; null out of range.
    std::shared_ptr<BackForwardListItem> itemAtIndex(int index) const;

private:
    std::vector<std::shared_ptr<BackForwardListItem>> m_backList;
    std::shared_ptr<BackForwardListItem> m_currentItem;
    std::vector<std::shared_ptr<BackForwardListItem>> m_forwardList;
};

}
