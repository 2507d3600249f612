/*
 * Gives the current wall-clock time in seconds since the epoch, unless a test has installed a
 * provider function, which then answers instead.
 */
#include "kit/foundation/Date.h"

#include <chrono>
#include <mutex>

namespace kit {

namespace {

std::mutex providerMutex;
std::function<double()>& provider()
{
    static std::function<double()> function;
    return function;
}

}

Date Date::now()
{
    {
        // Both this read and the setter hold providerMutex, so a swap never races a call.
        std::lock_guard lock(providerMutex);
        if (provider())
            return { provider()() };
    }
    using namespace std::chrono;
    return { duration<double>(system_clock::now().time_since_epoch()).count() };
}

void Date::setNowProviderForTesting(std::function<double()> function)
{
    std::lock_guard lock(providerMutex);
    provider() = std::move(function);
}

}
