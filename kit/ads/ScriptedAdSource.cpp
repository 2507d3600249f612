/*
 * Serves canned ad answers: fill and fail queue a creative or an error per format, and each
 * request records itself and takes the oldest queued answer of its format.
 */
#include "kit/ads/ScriptedAdSource.h"

#include <algorithm>

namespace kit {

void ScriptedAdSource::fill(AdFormat format, AdCreative creative)
{
    std::lock_guard lock(m_mutex);
    (format == AdFormat::Banner ? m_banner : m_interstitial).emplace_back(std::move(creative));
}

void ScriptedAdSource::fail(AdFormat format, AdError error)
{
    std::lock_guard lock(m_mutex);
    (format == AdFormat::Banner ? m_banner : m_interstitial).emplace_back(std::move(error));
}

std::vector<ScriptedAdSource::Request> ScriptedAdSource::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t ScriptedAdSource::requestCount(AdFormat format) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& request) { return request.format == format; }));
}

void ScriptedAdSource::requestAd(AdFormat format, const std::string& adUnitID, const AdRequest&, Completion completion)
{
    // The answer is taken under the lock but the completion runs after it is released, so a
    // completion that calls back into this source does not block on the mutex.
    std::optional<Answer> answer;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({ format, adUnitID });
        // Any format other than Banner uses the interstitial queue, here as in fill and fail.
        auto& queue = format == AdFormat::Banner ? m_banner : m_interstitial;
        if (!queue.empty()) {
            answer = std::move(queue.front());
            queue.pop_front();
        }
    }
    if (!answer)
        completion(std::nullopt, AdError { AdError::Code::NoFill, "nothing scripted" });
    else if (auto* creative = std::get_if<AdCreative>(&*answer))
        completion(std::move(*creative), std::nullopt);
    else
        completion(std::nullopt, std::get<AdError>(*answer));
}

}
