/*
 * Keeps one search starting at a time through shared main-thread state: begin hands out a token
 * with a fresh identifier, and that token's end() or destruction clears the current identifier and
 * posts every waiting handler.
 */
#include "ui/SearchStart.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"

#include <utility>
#include <vector>

namespace vexo {

namespace {

// Touched on the main thread only.
struct State {
    // begin pre-increments this, so identifiers start at 1 and 0 keeps meaning none.
    uint64_t lastIdentifier { 0 };
    // The search that is starting; 0 when none is.
    uint64_t current { 0 };
    std::vector<std::function<void()>> waiting;
};

State& state()
{
    static State state;
    return state;
}

void finish(uint64_t identifier)
{
    ASSERT(kit::isMainThread());
    auto& current = state();
    // A finish for any identifier but the current one does nothing, so one token never ends
    // another search.
    if (current.current != identifier)
        return;
    current.current = 0;
    // The list is emptied before its handlers are posted, not run, so a handler that waits again
    // joins a fresh list.
    for (auto& handler : std::exchange(current.waiting, {}))
        kit::DispatchQueue::main().async(std::move(handler));
}

}

std::shared_ptr<SearchStart> SearchStart::begin()
{
    ASSERT(kit::isMainThread());
    auto& current = state();
    if (current.current)
        return nullptr;
    current.current = ++current.lastIdentifier;
    return std::shared_ptr<SearchStart>(new SearchStart(current.current));
}

bool SearchStart::isUnderWay()
{
    ASSERT(kit::isMainThread());
    return state().current != 0;
}

void SearchStart::whenNoneUnderWay(std::function<void()> handler)
{
    ASSERT(kit::isMainThread());
    if (!isUnderWay()) {
        kit::DispatchQueue::main().async(std::move(handler));
        return;
    }
    state().waiting.push_back(std::move(handler));
}

void SearchStart::end()
{
    ASSERT(kit::isMainThread());
    if (std::exchange(m_ended, true))
        return;
    finish(m_identifier);
}

SearchStart::~SearchStart()
{
    if (m_ended)
        return;
    // The last completion that held the token may go on the URL session's queue.
    if (kit::isMainThread())
        finish(m_identifier);
    else
        kit::DispatchQueue::main().async([identifier = m_identifier] { finish(identifier); });
}

}
