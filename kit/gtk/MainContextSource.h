#pragma once

#include "kit/gtk/GUniquePtr.h"

namespace kit::gtk {

// Serves the kit's main run loop from the GLib main context: one GSource that is ready when
// the loop has work due, sleeps until the loop's next deadline otherwise, and runs one turn
// per dispatch. Posting from any thread wakes the context through the loop's wake hook.
class MainContextSource {
public:
    MainContextSource();
    ~MainContextSource();
    MainContextSource(const MainContextSource&) = delete;
    MainContextSource& operator=(const MainContextSource&) = delete;

private:
    GUniquePtr<GSource> m_source;
};

}
