#pragma once

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/URLError.h"
#include "kit/foundation/URLRequest.h"
#include "kit/foundation/URLResponse.h"
#include "kit/foundation/URLSessionTask.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class URLSessionCore;

// HTTP(S) requests over libcurl. One worker thread per session drives all its transfers
// through one curl multi handle; completions run on the session's serial delivery queue, a
// background thread (callers hop to the main queue themselves).
//
// What goes out: the request's method, headers and body as given. The session adds only what
// HTTP needs (Host, Content-Length) and curl's "Accept: */*" when the request sets no Accept;
// no User-Agent, no Content-Type, no "Expect: 100-continue". There is no cookie store and no
// response cache. Only http and https are loaded, on redirects too (up to 16 are followed);
// any other scheme fails with UnsupportedURL before anything is opened. Loopback addresses
// never go through a proxy from the environment.
class URLSession {
public:
    struct Configuration {
        // A body larger than this fails with DataLengthExceedsMaximum; receiving stops there.
        size_t maximumResponseBodyBytes { 64 * 1024 * 1024 };
        // Redirects followed before a request fails with BadServerResponse.
        long maximumRedirects { 16 };
        // When false, a redirect reply (3xx with its Location) completes the request as it is,
        // so the caller can decide each hop itself.
        bool followsRedirects { true };

        // A PEM file of certificate authorities trusted for https in addition to the system's
        // (for a backend with its own authority). Absent: the VEXO_CA_FILE environment variable,
        // read as each request starts; empty: none. Certificates and host names are always
        // checked.
        std::optional<std::string> additionalCertificateAuthorityFile {};
    };

    // The process-wide session; never destroyed.
    static URLSession& shared();

    URLSession();
    explicit URLSession(Configuration configuration);
    // Completes every task not yet completed with Cancelled, delivers those completions, and
    // joins the session's threads. Running it on the session's own delivery queue (from one
    // of its completions) would deadlock, so it stops the program there instead.
    ~URLSession();

    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    std::shared_ptr<URLSessionTask> dataTask(URLRequest request, URLSessionCompletion completion);
    // Sends `body`; the request's own httpBody is ignored.
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, std::vector<uint8_t> body, URLSessionCompletion completion);

    // Cancels every task that is under way (resumed and not completed): each completes with
    // Cancelled. Tasks not yet resumed are left alone; the session stays usable.
    void cancelAllTasks();
    // How many tasks are resumed and have not completed yet (no reply, failure or cancel yet).
    size_t tasksUnderWay() const;

    DispatchQueue& delegateQueue();
    const Configuration& configuration() const { return m_configuration; }

private:
    const Configuration m_configuration;
    std::shared_ptr<URLSessionCore> m_core;
};

}
