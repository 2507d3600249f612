#include "kit/gtk/MainContextSource.h"

#include "kit/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kit::gtk {

namespace {

gboolean prepare(GSource*, gint* timeout)
{
    auto& loop = RunLoop::main();
    if (loop.hasWorkDueNow()) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = -1;
    if (const auto deadline = loop.nextDeadline()) {
        // Round up so that the loop does not wake a moment early and spin.
        const double milliseconds = std::ceil((*deadline - loop.now()) * 1000);
        *timeout = static_cast<gint>(std::clamp(milliseconds, 0.0, static_cast<double>(std::numeric_limits<gint>::max())));
    }
    return FALSE;
}

gboolean check(GSource*)
{
    return RunLoop::main().hasWorkDueNow();
}

gboolean dispatch(GSource*, GSourceFunc, gpointer)
{
    RunLoop::main().runOneTurn();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs sourceFunctions = { prepare, check, dispatch, nullptr, nullptr, nullptr };

}

MainContextSource::MainContextSource()
{
    auto& loop = RunLoop::main();
    loop.adoptCurrentThread();
    m_source.reset(g_source_new(&sourceFunctions, sizeof(GSource)));
    g_source_set_name(m_source.get(), "kit main queue");
    // The main queue runs with input events, before layout and drawing.
    g_source_set_priority(m_source.get(), G_PRIORITY_DEFAULT);
    g_source_attach(m_source.get(), nullptr);
    // g_main_context_wakeup is safe from any thread; the next prepare sees the new work.
    loop.setWakeHook([] { g_main_context_wakeup(nullptr); });
}

MainContextSource::~MainContextSource()
{
    RunLoop::main().setWakeHook({});
    g_source_destroy(m_source.get());
}

}
