#pragma once

#include "kit/foundation/Clock.h"
#include "kit/foundation/RunLoop.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vexo::test {

// Gives a test the main run loop on its own thread with a virtual clock; afterwards drops
// what is still pending and puts the real clock back. Each test runs in a process of its own,
// but a table of cases may make one of these per row, and a row must not see the timers and
// tasks that the one before it left behind.
class MainLoop {
public:
    MainLoop()
    {
        auto& loop = kit::RunLoop::main();
        loop.adoptCurrentThread();
        m_clock = std::make_shared<kit::VirtualClock>();
        loop.setClock(m_clock);
    }
    ~MainLoop()
    {
        auto& loop = kit::RunLoop::main();
        loop.resetForTesting();
        loop.setClock(std::make_shared<kit::RealClock>());
    }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    const std::shared_ptr<kit::VirtualClock>& clock() const { return m_clock; }
    void runFor(double seconds) { kit::RunLoop::main().runFor(seconds); }
    void runUntilIdle() { kit::RunLoop::main().runUntilIdle(); }
    // Serves the loop until `predicate` holds, waiting for other threads for up to `seconds`
    // of real time.
    template<typename Predicate>
    bool runUntil(Predicate predicate, double seconds = 10) { return kit::RunLoop::main().runUntil(predicate, seconds); }
    // The same, moving the virtual clock on by `step` each turn, for replies from other threads
    // that the app then handles on timers.
    template<typename Predicate>
    bool runAdvancingClockUntil(Predicate predicate, double seconds = 10, double step = 0.05)
    {
        return runUntil([&] {
            runFor(step);
            return predicate();
        }, seconds);
    }

private:
    std::shared_ptr<kit::VirtualClock> m_clock;
};

// Sets environment variables for the life of the object.
class ScopedEnvironment {
public:
    void set(const std::string& name, const std::string& value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

}
