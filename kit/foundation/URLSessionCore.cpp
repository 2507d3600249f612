/*
 * Runs a session's HTTP transfers on one worker thread over a curl multi handle. Callers on any
 * thread queue Start, Cancel or Shutdown commands under m_mutex and wake the worker with
 * curl_multi_wakeup; serve() drains them, lets curl make progress, collects finished transfers,
 * expires idle or overdue ones and polls until the next deadline. Each started request becomes a
 * Transfer that owns its easy handle, header list, request body and the bytes received, which
 * curl's callbacks fill through the pointer registered with each option. A Transfer is removed and
 * its easy handle released before its task completes; deliver() runs completion work on the serial
 * queue and counts it so shutdown() can wait.
 */
#include "kit/foundation/URLSessionCore.h"

#include "kit/foundation/Assertions.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <pthread.h>
#include <string_view>

namespace kit {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Seconds of idleness allowed when a request's timeoutInterval is zero, negative or not finite.
constexpr double defaultTimeoutInterval = 60;
// One year in seconds (31,536,000); a resource timeout at or above it sets no deadline.
constexpr double maximumResourceTimeout = 365.0 * 24 * 3600;
// How long the worker sleeps when nothing is under way; new work wakes it at once.
constexpr int idlePollMilliseconds = 60 * 1000;

// The core keeps its multi handle as a void* (see MultiHandleDeleter); this casts it back for curl
// calls.
CURLM* multiHandle(void* multi)
{
    return static_cast<CURLM*>(multi);
}

// RFC 9110 token characters, for methods and header names.
bool isToken(std::string_view text)
{
    // An empty method or header name is never a token.
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool isFieldValue(std::string_view text)
{
    // Rejects CR, LF and NUL. The view gets an explicit length of 3 so the NUL is in the set;
    // built from the plain literal it would stop before it. A value such as "a\r\nX: y" fails, so
    // it cannot end its line and begin another field.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Header lines arrive with their line ending, so trailing CR and LF go too: " text/html\r\n"
// becomes "text/html".
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Any code not listed becomes Unknown; an oversized body is relabelled later in
// finishCompletedTransfers, not here.
URLError::Code errorCode(CURLcode result)
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return URLError::Code::UnsupportedURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return URLError::Code::CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::Code::TimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return URLError::Code::NetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
        return URLError::Code::BadServerResponse;
    // Raised when the announced length already exceeds CURLOPT_MAXFILESIZE_LARGE.
    case CURLE_FILESIZE_EXCEEDED:
        return URLError::Code::DataLengthExceedsMaximum;
    case CURLE_SSL_CONNECT_ERROR:
        return URLError::Code::SecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    // Also what addCertificateAuthorities returns when the extra file cannot be loaded.
    case CURLE_SSL_CACERT_BADFILE:
        return URLError::Code::ServerCertificateUntrusted;
    default:
        return URLError::Code::Unknown;
    }
}

// A configured value wins even when empty, which means no extra file; otherwise the environment
// variable is read on every call, and unset gives an empty string.
std::string certificateAuthorityFile(const URLSession::Configuration& configuration)
{
    if (configuration.additionalCertificateAuthorityFile)
        return *configuration.additionalCertificateAuthorityFile;
    const char* value = std::getenv("VEXO_CA_FILE");
    return value ? value : "";
}

// curl_global_init must run once, before other curl calls and not concurrently; call_once covers
// sessions created on several threads.
void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}

// One request under way: its easy handle and what it has received so far.
struct URLSessionCore::Transfer {
    Transfer(CURLM* multi, std::shared_ptr<URLSessionTask> task)
        : multi(multi)
        , task(std::move(task))
    {
    }

    ~Transfer()
    {
        // The easy handle leaves the multi handle before cleanup, and the header list is freed
        // only after the easy handle that points to it is gone.
        if (easy) {
            if (added)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headerList);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    static size_t receiveBody(char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        const size_t length = size * count;
        transfer.lastActivity = SteadyClock::now();
        // Written as a subtraction so it cannot overflow; body.size() never exceeds
        // maximumBodyBytes because a chunk is stored only when it fits. With a limit of 10 and 8
        // bytes held, a 3-byte chunk aborts with nothing stored; a 2-byte chunk fills it to
        // exactly 10.
        if (length > transfer.maximumBodyBytes - transfer.body.size()) {
            transfer.exceededMaximum = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.body.insert(transfer.body.end(), data, data + length);
        return length;
    }

    // Called once per header line, the status line and the closing blank line included; the blank
    // line has no colon and is dropped.
    static size_t receiveHeader(char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        const size_t length = size * count;
        transfer.lastActivity = SteadyClock::now();
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim 1xx): only the last counts.
            transfer.headers.clear();
        } else if ((line.starts_with(' ') || line.starts_with('\t')) && !transfer.headers.empty()) {
            // An obsolete folded continuation of the previous field.
            auto& value = transfer.headers.back().second;
            value += ' ';
            value += trimmed(line);
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer.headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
        }
        return length;
    }

    // Adds the extra certificate authorities to the store curl filled with the system's, for
    // each new TLS connection. A file that cannot be read fails the connection: nothing is
    // ever trusted for want of a check.
    static CURLcode addCertificateAuthorities(CURL*, void* sslContext, void* context)
    {
        const auto& transfer = *static_cast<Transfer*>(context);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        // Clearing OpenSSL's per-thread error queue before and after keeps a failed load from
        // leaving entries that a later TLS call on the worker thread would read as its own.
        ERR_clear_error();
        const bool loaded = store && X509_STORE_load_file(store, transfer.certificateAuthorityFile.c_str()) == 1;
        ERR_clear_error();
        return loaded ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
    }

    static int progress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        // curl calls this even when nothing moves; only a change in the counts is activity, so a
        // stalled transfer still reaches its idle timeout. Returning 0 lets the transfer go on.
        if (downloaded != transfer.downloaded || uploaded != transfer.uploaded) {
            transfer.downloaded = downloaded;
            transfer.uploaded = uploaded;
            transfer.lastActivity = SteadyClock::now();
        }
        return 0;
    }

    CURLM* multi { nullptr };
    std::shared_ptr<URLSessionTask> task;
    CURL* easy { nullptr };
    // Set once curl_multi_add_handle succeeds; only then does the destructor remove the handle
    // from the multi handle.
    bool added { false };
    curl_slist* headerList { nullptr };
    // CURLOPT_POSTFIELDS points into this buffer without copying it, so it must live as long as
    // the easy handle; the Transfer owns both.
    std::vector<uint8_t> requestBody;
    std::vector<uint8_t> body;
    size_t maximumBodyBytes { 0 };
    bool exceededMaximum { false };
    URLHeaderFieldList headers;
    // Longest gap allowed between two updates of lastActivity.
    SteadyClock::duration idleTimeout {};
    SteadyClock::time_point lastActivity { SteadyClock::now() };
    // When the whole request must have ended, if it has such a limit.
    std::optional<SteadyClock::time_point> deadline;
    // Counts seen at the last progress call, kept to spot movement.
    curl_off_t downloaded { 0 };
    curl_off_t uploaded { 0 };
    // Read by addCertificateAuthorities for each new TLS connection, so it is kept for the
    // transfer's whole life.
    std::string certificateAuthorityFile;
    // Zero-filled so that a first byte of 0 means curl left no message.
    char errorBuffer[CURL_ERROR_SIZE] {};
};

std::shared_ptr<URLSessionCore> URLSessionCore::create(const URLSession::Configuration& configuration)
{
    initializeCurlOnce();
    // Made with new inside a shared_ptr so weak_from_this() in makeTask works; the thread captures
    // a raw pointer, so it does not keep the core alive, and shutdown() or the destructor joins
    // it.
    std::shared_ptr<URLSessionCore> core(new URLSessionCore(configuration));
    core->m_thread = std::thread([core = core.get()] { core->serve(); });
    return core;
}

URLSessionCore::URLSessionCore(const URLSession::Configuration& configuration)
    : m_configuration(configuration)
    , m_multi(curl_multi_init())
    , m_deliveryQueue(DispatchQueue::makeSerial("URLSession delivery"))
{
}

URLSessionCore::~URLSessionCore()
{
    // Still joinable only when shutdown() has not run; the worker is stopped the same way here.
    if (m_thread.joinable()) {
        post(Command { Command::Kind::Shutdown, nullptr, std::nullopt, 0 });
        m_thread.join();
    }
    // Easy handles leave the multi handle before it goes.
    m_transfers.clear();
    m_multi.reset();
}

void URLSessionCore::MultiHandleDeleter::operator()(void* multi) const
{
    curl_multi_cleanup(multiHandle(multi));
}

std::shared_ptr<URLSessionTask> URLSessionCore::makeTask(URLRequest request, std::optional<std::vector<uint8_t>> uploadBody, URLSessionCompletion completion)
{
    std::lock_guard lock(m_mutex);
    // Identifiers come from a counter under m_mutex, so each is unique within this core.
    const uint64_t identifier = m_nextTaskIdentifier++;
    std::shared_ptr<URLSessionTask> task(new URLSessionTask(weak_from_this(), identifier, std::move(request), std::move(uploadBody), std::move(completion)));
    // m_tasks holds weak references (see liveTasks); the caller's shared_ptr keeps the task alive.
    m_tasks.emplace(identifier, task);
    return task;
}

std::vector<std::shared_ptr<URLSessionTask>> URLSessionCore::liveTasks()
{
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    std::lock_guard lock(m_mutex);
    // Strong references are taken under the lock and returned, so callers act on the tasks after
    // m_mutex is released; tasks already destroyed are skipped.
    for (auto& [identifier, weakTask] : m_tasks) {
        if (auto task = weakTask.lock())
            tasks.push_back(std::move(task));
    }
    return tasks;
}

void URLSessionCore::cancelAllTasks()
{
    // Each task decides whether it is under way; tasks never resumed are left alone.
    for (auto& task : liveTasks())
        task->cancelIfUnderWay();
}

size_t URLSessionCore::tasksUnderWay()
{
    const auto tasks = liveTasks();
    return std::count_if(tasks.begin(), tasks.end(), [](const auto& task) {
        const auto state = task->state();
        // A Canceling task has not completed yet, so it still counts.
        return state == URLSessionTask::State::Running || state == URLSessionTask::State::Canceling;
    });
}

void URLSessionCore::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        // Waiting below for the deliveries to finish would wait for ever on the queue that
        // has to run them.
        RELEASE_ASSERT(!m_deliveryQueue || !m_deliveryQueue->isCurrent());
        // A second call returns here; the flag also makes start() refuse new transfers.
        if (m_shuttingDown)
            return;
        m_shuttingDown = true;
        // Queued directly rather than through post(), which would take m_mutex again.
        m_commands.push_back(Command { Command::Kind::Shutdown, nullptr, std::nullopt, 0 });
    }
    // Wakes the worker from curl_multi_poll so it reads the Shutdown command at once.
    curl_multi_wakeup(multiHandle(m_multi.get()));
    if (m_thread.joinable())
        m_thread.join();

    // What is left was never resumed, or was resumed too late to start.
    auto remaining = liveTasks();
    for (auto& task : remaining)
        task->complete(URLSessionTask::failure(URLError::Code::Cancelled, "The session was invalidated"));
    // Drops these strong references before waiting, so tasks held only here can be destroyed.
    remaining.clear();

    std::shared_ptr<DispatchQueue> queue;
    {
        std::unique_lock lock(m_mutex);
        // A completion may itself complete further tasks; wait until none is left to run.
        m_deliveriesDone.wait(lock, [&] { return m_pendingDeliveries == 0; });
        // With the queue taken out under the lock, a later deliver() runs its work inline instead
        // of queueing it.
        queue = std::move(m_deliveryQueue);
    }
    queue.reset();
}

DispatchQueue& URLSessionCore::deliveryQueue()
{
    std::lock_guard lock(m_mutex);
    return *m_deliveryQueue;
}

bool URLSessionCore::start(std::shared_ptr<URLSessionTask> task, std::optional<std::vector<uint8_t>> body)
{
    {
        std::lock_guard lock(m_mutex);
        // Once shutdown has begun nothing is queued and false is returned.
        if (m_shuttingDown)
            return false;
        // The environment is read on the caller's thread, as the task starts.
        m_commands.push_back(Command { Command::Kind::Start, std::move(task), std::move(body), 0, certificateAuthorityFile(m_configuration) });
    }
    curl_multi_wakeup(multiHandle(m_multi.get()));
    return true;
}

void URLSessionCore::cancel(uint64_t taskIdentifier)
{
    // Commands run in order, so a Cancel posted after a Start finds the transfer that Start
    // created; when no transfer exists, finishTransfer ignores the identifier.
    post(Command { Command::Kind::Cancel, nullptr, std::nullopt, taskIdentifier });
}

void URLSessionCore::post(Command command)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multiHandle(m_multi.get()));
}

void URLSessionCore::forget(uint64_t taskIdentifier)
{
    std::lock_guard lock(m_mutex);
    // Once erased, the task is out of reach of liveTasks, cancelAllTasks and shutdown().
    m_tasks.erase(taskIdentifier);
}

void URLSessionCore::deliver(DispatchQueue::Work work)
{
    std::unique_lock lock(m_mutex);
    if (!m_deliveryQueue) {
        // A task completed while the session was shutting down, after the queue was let go:
        // run the completion here rather than never.
        lock.unlock();
        work();
        return;
    }
    // Counted before queueing, so shutdown() cannot see zero while this work still waits to run.
    ++m_pendingDeliveries;
    // The core outlives this work: shutdown() waits for the count to drop to zero.
    m_deliveryQueue->async([this, work = std::move(work)]() mutable {
        work();
        // Destroys the work's captured state before the count drops, so shutdown() cannot return
        // while that destruction is still running.
        work = nullptr;
        std::lock_guard lock(m_mutex);
        if (--m_pendingDeliveries == 0)
            m_deliveriesDone.notify_all();
    });
}

void URLSessionCore::serve()
{
    pthread_setname_np(pthread_self(), "URLSession");
    while (true) {
        std::deque<Command> commands;
        {
            std::lock_guard lock(m_mutex);
            // Taking the whole queue lets the commands run without m_mutex held, so other threads
            // can post meanwhile.
            commands.swap(m_commands);
        }
        for (auto& command : commands) {
            switch (command.kind) {
            case Command::Kind::Start:
                startTransfer(std::move(command.task), std::move(command.body), std::move(command.certificateAuthorityFile));
                break;
            case Command::Kind::Cancel:
                finishTransfer(command.taskIdentifier, URLError::Code::Cancelled, "Cancelled");
                break;
            case Command::Kind::Shutdown: {
                // Identifiers are gathered first because finishTransfer erases from m_transfers,
                // which would break a loop over it. Commands queued behind Shutdown in this batch
                // are not run.
                std::vector<uint64_t> identifiers;
                for (auto& [identifier, transfer] : m_transfers)
                    identifiers.push_back(identifier);
                for (auto identifier : identifiers)
                    finishTransfer(identifier, URLError::Code::Cancelled, "The session was invalidated");
                return;
            }
            }
        }

        int running = 0;
        // Lets each transfer do what it can now, which calls the receive and progress callbacks;
        // finished ones are then collected, overdue ones expired, and the poll sleeps until socket
        // activity, a wakeup or pollTimeoutMilliseconds().
        curl_multi_perform(multiHandle(m_multi.get()), &running);
        finishCompletedTransfers();
        expireIdleTransfers();
        curl_multi_poll(multiHandle(m_multi.get()), nullptr, 0, pollTimeoutMilliseconds(), nullptr);
    }
}

void URLSessionCore::startTransfer(std::shared_ptr<URLSessionTask> task, std::optional<std::vector<uint8_t>> body, std::string certificateAuthorityFile)
{
    using Code = URLError::Code;
    // Cancelled between resume() and here.
    if (task->state() != URLSessionTask::State::Running) {
        task->complete(URLSessionTask::failure(Code::Cancelled, "Cancelled"));
        return;
    }
    // The request lives in the task, which the Transfer keeps alive for the whole transfer.
    const URLRequest& request = task->originalRequest();
    // Checked before curl sees the address, so that no other scheme opens a file or a socket.
    if (!request.url.isHTTPOrHTTPS()) {
        task->complete(URLSessionTask::failure(Code::UnsupportedURL, "Only http and https are supported: " + request.url.absoluteString()));
        return;
    }
    if (!isToken(request.httpMethod)) {
        task->complete(URLSessionTask::failure(Code::Unknown, "Invalid HTTP method"));
        return;
    }

    // From here on each early return destroys this unique_ptr, and with it the easy handle and
    // header list; added is still false, so nothing is removed from the multi handle.
    auto transfer = std::make_unique<Transfer>(multiHandle(m_multi.get()), task);
    Transfer& t = *transfer;
    t.easy = curl_easy_init();
    if (!t.easy) {
        task->complete(URLSessionTask::failure(Code::Unknown, "Could not create a transfer"));
        return;
    }
    // Example: with the 64 MiB session limit, a request limit of 1 MiB gives 1 MiB, 100 MiB gives
    // 64 MiB, and 0 keeps 64 MiB.
    t.maximumBodyBytes = m_configuration.maximumResponseBodyBytes;
    if (request.maximumResponseBodyBytes > 0)
        t.maximumBodyBytes = std::min(t.maximumBodyBytes, request.maximumResponseBodyBytes);
    // Example: 0, a negative value or NaN gives 60 s; 2.5 gives an idle timeout of 2.5 s.
    double timeout = request.timeoutInterval;
    if (!std::isfinite(timeout) || timeout <= 0)
        timeout = defaultTimeoutInterval;
    t.idleTimeout = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeout));
    // Beyond a year is no limit in practice, and stays clear of the clock's range.
    if (const double whole = request.timeoutIntervalForResource; std::isfinite(whole) && whole > 0 && whole < maximumResourceTimeout)
        t.deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(whole));
    if (body)
        t.requestBody = std::move(*body);

    bool hasContentType = false;
    bool hasExpect = false;
    std::optional<std::string> acceptEncoding;
    // Fields go out in the list's order; one invalid name or value fails the whole request before
    // anything is sent.
    for (auto& [name, value] : request.allHTTPHeaderFields()) {
        if (!isToken(name) || !isFieldValue(value)) {
            task->complete(URLSessionTask::failure(Code::Unknown, "Invalid header field " + name));
            return;
        }
        // Curl writes the length of the body it actually sends.
        if (urlHeaderFieldNamesMatch(name, "Content-Length"))
            continue;
        // Handed to curl so that it also decodes the response.
        if (urlHeaderFieldNamesMatch(name, "Accept-Encoding")) {
            acceptEncoding = value;
            continue;
        }
        hasContentType = hasContentType || urlHeaderFieldNamesMatch(name, "Content-Type");
        hasExpect = hasExpect || urlHeaderFieldNamesMatch(name, "Expect");
        // "Name;" is curl's way of sending a field with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // Curl would add these of its own accord.
    if (!hasExpect)
        t.headerList = curl_slist_append(t.headerList, "Expect:");
    if (!hasContentType)
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");

    CURL* easy = t.easy;
    // Lets finishCompletedTransfers find this Transfer from the easy handle; its address stays put
    // because the map holds it through a unique_ptr.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.absoluteString().c_str());
    // Limits curl to these schemes for the first request and for every redirect target.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, m_configuration.followsRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, m_configuration.maximumRedirects);
    // Loopback hosts bypass any proxy named in the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
    // Keeps curl from using signals, which a multi-threaded program needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
    // Empty means only the system's authorities: no callback is set.
    if (!certificateAuthorityFile.empty()) {
        t.certificateAuthorityFile = std::move(certificateAuthorityFile);
        // curl shares one filled store among the session's connections unless told not to,
        // and the extra authorities must not outlive the setting in it.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t);
        // Fails when this libcurl's TLS backend lacks the callback; the request then fails rather
        // than going on without the extra authorities.
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::addCertificateAuthorities) != CURLE_OK) {
            task->complete(URLSessionTask::failure(Code::ServerCertificateUntrusted, "This libcurl cannot add certificate authorities"));
            return;
        }
    }
    if (acceptEncoding)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, acceptEncoding->c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // Enables the progress callback, one of the three sources of activity along with receiveBody
    // and receiveHeader.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Fails at once when the announced length is already too large.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<size_t>(t.maximumBodyBytes, std::numeric_limits<curl_off_t>::max())));

    // GET, HEAD and POST go through curl's own switches so that a 301/302/303 redirect turns a
    // POST into a GET as browsers do; other methods are sent by name.
    const std::string& method = request.httpMethod;
    const bool hasBody = !t.requestBody.empty();
    // A non-null empty buffer of size 0 sends an empty body with Content-Length 0; a null
    // POSTFIELDS would make curl read the body from its read callback instead.
    static const char emptyBody[] = "";
    auto setBody = [&] {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.requestBody.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hasBody ? reinterpret_cast<const char*>(t.requestBody.data()) : emptyBody);
    };
    // Examples: GET with a body and DELETE go through CUSTOMREQUEST, the GET with its body and the
    // DELETE with none; PUT or PATCH without a body still sends an empty one.
    if (method == "GET" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        setBody();
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (hasBody || method == "PUT" || method == "PATCH")
            setBody();
    }

    // On failure the Transfer is destroyed with added still false.
    if (curl_multi_add_handle(multiHandle(m_multi.get()), easy) != CURLM_OK) {
        task->complete(URLSessionTask::failure(Code::Unknown, "Could not start the transfer"));
        return;
    }
    t.added = true;
    // Setup time does not count against the idle timeout.
    t.lastActivity = SteadyClock::now();
    // The map, keyed by task identifier, owns the Transfer from here until it finishes.
    m_transfers.emplace(task->taskIdentifier(), std::move(transfer));
}

void URLSessionCore::finishTransfer(uint64_t taskIdentifier, URLError::Code code, std::string message)
{
    auto found = m_transfers.find(taskIdentifier);
    // An unknown identifier means the transfer already finished or never started, so a late Cancel
    // or expiry does nothing.
    if (found == m_transfers.end())
        return;
    auto transfer = std::move(found->second);
    m_transfers.erase(found);
    // The task is copied out first because destroying the Transfer drops its reference.
    auto task = transfer->task;
    // The easy handle goes before the completion is queued, so nothing of it is left running.
    transfer.reset();
    task->complete(URLSessionTask::failure(code, std::move(message)));
}

void URLSessionCore::finishCompletedTransfers()
{
    int queued = 0;
    // Reads each message curl has queued; only CURLMSG_DONE marks a finished transfer.
    while (CURLMsg* message = curl_multi_info_read(multiHandle(m_multi.get()), &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        void* context = nullptr;
        // The pointer set with CURLOPT_PRIVATE in startTransfer.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &context);
        auto& t = *static_cast<Transfer*>(context);
        const CURLcode result = message->data.result;
        const uint64_t identifier = t.task->taskIdentifier();

        if (result != CURLE_OK) {
            URLError::Code code = errorCode(result);
            // An abort from receiveBody surfaces as a write error; the flag turns it back into
            // DataLengthExceedsMaximum.
            if (t.exceededMaximum)
                code = URLError::Code::DataLengthExceedsMaximum;
            // curl's detailed message when it wrote one, else its generic text for the code.
            std::string text = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(result));
            finishTransfer(identifier, code, std::move(text));
            continue;
        }

        long status = 0;
        // The last response's status: the final one after followed redirects, or the 3xx itself
        // when followsRedirects is off.
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        char* effectiveURL = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effectiveURL);
        std::optional<URL> url;
        // The URL after redirects; if it does not parse, the original request URL is reported.
        if (effectiveURL)
            url = URL::fromString(effectiveURL);
        URLSessionTask::Outcome outcome;
        // headers holds only the last response's fields, since receiveHeader clears them at each
        // status line.
        outcome.response = HTTPURLResponse { url.value_or(t.task->originalRequest().url), static_cast<int>(status), std::move(t.headers) };
        outcome.data = std::move(t.body);

        // Removing it destroys the easy handle before the task completes, as in finishTransfer.
        auto owned = std::move(m_transfers.at(identifier));
        m_transfers.erase(identifier);
        auto task = owned->task;
        owned.reset();
        task->complete(std::move(outcome));
    }
}

void URLSessionCore::expireIdleTransfers()
{
    const auto now = SteadyClock::now();
    std::vector<uint64_t> expired;
    for (auto& [identifier, transfer] : m_transfers) {
        // Example: with a 60 s idle timeout and last activity at 100 s, the transfer expires once
        // the clock reaches 160 s, whatever its deadline.
        if (now - transfer->lastActivity >= transfer->idleTimeout || (transfer->deadline && now >= *transfer->deadline))
            expired.push_back(identifier);
    }
    // Identifiers are gathered first because finishTransfer erases from the map.
    for (auto identifier : expired)
        finishTransfer(identifier, URLError::Code::TimedOut, "The request timed out");
}

int URLSessionCore::pollTimeoutMilliseconds() const
{
    // Nothing under way: sleep up to 60,000 ms; a new command wakes the poll earlier.
    if (m_transfers.empty())
        return idlePollMilliseconds;
    const auto now = SteadyClock::now();
    auto earliest = SteadyClock::time_point::max();
    // The earliest moment any transfer could expire, by idleness or by deadline.
    for (auto& [identifier, transfer] : m_transfers) {
        earliest = std::min(earliest, transfer->lastActivity + transfer->idleTimeout);
        if (transfer->deadline)
            earliest = std::min(earliest, *transfer->deadline);
    }
    if (earliest <= now)
        return 0;
    // Rounded up, so that the deadline has passed when the poll returns.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
    // Example: an expiry 2.3 ms away gives 3 ms; anything beyond a minute is capped at 60,000 ms
    // and recomputed on the next pass.
    return static_cast<int>(std::min<long long>(wait, idlePollMilliseconds));
}

}
