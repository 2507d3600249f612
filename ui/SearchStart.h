#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vexo {

// One search starts at a time. A search is starting from the moment a source has its picture
// or address in hand until the progress alert has gone and what follows it (the next screen,
// the failure message, the address alert again) has begun. Whoever starts a search holds its
// token and hands it along the completions of its steps; the search ends when end() is called,
// or when the last copy of the token goes, so a chain that stops half way (a presentation that
// was refused, a screen that went away) ends it too. Main thread only, except that the last
// copy of a token may go on any thread.
class SearchStart {
public:
    // The token of a new search, or null while another search is starting.
    static std::shared_ptr<SearchStart> begin();
    static bool isUnderWay();
    // Runs `handler` on a later turn of the main queue once no search is starting.
    static void whenNoneUnderWay(std::function<void()> handler);

    SearchStart(const SearchStart&) = delete;
    SearchStart& operator=(const SearchStart&) = delete;
    ~SearchStart();

    void end();

private:
    explicit SearchStart(uint64_t identifier)
        : m_identifier(identifier)
    {
    }

    const uint64_t m_identifier;
    bool m_ended { false };
};

}
