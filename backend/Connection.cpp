#include "backend/Connection.h"

#include "backend/HTTPMessage.h"
#include "backend/RequestBody.h"
#include "backend/RequestLog.h"
#include "backend/RouteTable.h"

#include "kit/foundation/PercentEncoding.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace vexo::backend::net {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Parser = http::request_parser<http::empty_body>;

constexpr auto use = asio::as_tuple(asio::use_awaitable);

// The header block of a request (request line, fields, blank line) must fit in this and hold
// at most this many fields.
constexpr size_t maxHeaderBytes = 64 * 1024;
constexpr size_t maxHeaderFields = 100;
// A refused body is read and thrown away for this long, and at most this much, so that the
// client sees the reply before the connection closes (closing with unread input resets it).
constexpr auto lingerTime = std::chrono::seconds(1);
constexpr size_t lingerBytes = 1024 * 1024;
// What an idle connection reads its next request into.
constexpr size_t idleReadBytes = 1024;
// Pieces of a file sent over TLS.
constexpr size_t tlsPiece = 16 * 1024;

Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

double millisecondsSince(SteadyTime start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

template<typename Stream>
constexpr bool isTLS = !std::is_same_v<Stream, tcp::socket>;

template<typename Stream>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Shared& shared, EventThread& thread, Stream stream, ClientAddress client, SteadyTime accepted)
        : m_shared(shared)
        , m_thread(thread)
        , m_stream(std::move(stream))
        , m_timer(thread.context)
        , m_client(client)
        , m_accepted(accepted)
        , m_buffer(maxHeaderBytes + 1)
    {
        thread.connections.push_back(*this);
        // Reads and sendfile are tried first and waited for only when nothing is there.
        error_code ignored;
        socket().non_blocking(true, ignored);
    }

    ~Connection() override { close(); }

    void start()
    {
        auto self = this->shared_from_this();
        asio::co_spawn(m_thread.context, watch(self), asio::detached);
        asio::co_spawn(m_thread.context, run(self), asio::detached);
    }

    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        allHook.unlink();
        m_thread.markBusy(*this);
        // The share is free before the client can see the connection end.
        m_shared.limits.release(m_client);
        error_code ignored;
        socket().close(ignored);
        m_timer.cancel();
    }

private:
    enum class Read { Data, End, Failed };

    tcp::socket& socket()
    {
        if constexpr (isTLS<Stream>)
            return m_stream.next_layer();
        else
            return m_stream;
    }

    const HTTPServer::Settings& settings() const { return m_shared.settings; }

    // (`self` keeps the connection alive while its coroutines run.)
    // Closes the connection's I/O once `deadline` has passed: one timer per connection, moved
    // only when a deadline comes sooner (a later one is picked up when the timer fires).
    asio::awaitable<void> watch([[maybe_unused]] std::shared_ptr<Connection> self)
    {
        while (!m_closed) {
            m_timer.expires_at(m_deadline);
            co_await m_timer.async_wait(use);
            if (m_closed)
                break;
            if (Clock::now() >= m_deadline) {
                m_timedOut = true;
                m_deadline = SteadyTime::max();
                error_code ignored;
                socket().cancel(ignored);
            }
        }
    }

    void setDeadline(SteadyTime deadline)
    {
        m_deadline = deadline;
        m_timedOut = false;
        if (deadline < m_timer.expiry())
            m_timer.cancel();
    }

    // No wait for the client lasts longer than the I/O timeout, nor past `limit`.
    void setProgressDeadline(SteadyTime limit)
    {
        setDeadline(std::min(limit, Clock::now() + std::chrono::seconds(settings().ioTimeoutSeconds)));
    }

    void setIdle(bool idle)
    {
        if (idle)
            m_thread.markIdle(*this);
        else
            m_thread.markBusy(*this);
    }

    asio::awaitable<void> run([[maybe_unused]] std::shared_ptr<Connection> self)
    {
        // The header block of the first request, a TLS handshake included, is due a fixed
        // time after the accept, however long the connection waited to be served.
        const auto firstDeadline = m_accepted + std::chrono::seconds(settings().headerTimeoutSeconds);
        setDeadline(firstDeadline);
        if constexpr (isTLS<Stream>) {
            const auto [error] = co_await m_stream.async_handshake(asio::ssl::stream_base::server, use);
            if (error || m_closed) {
                close();
                co_return;
            }
        }
        for (size_t served = 0; served < settings().keepAliveMaxRequests && !m_closed; ++served) {
            if (served > 0)
                setDeadline(Clock::now() + std::chrono::seconds(settings().keepAliveTimeoutSeconds));
            if (m_shared.stopping.load())
                break;
            setIdle(true);
            const bool arrived = co_await waitForRequest();
            setIdle(false);
            if (!arrived || m_closed)
                break;
            const bool lastOne = served + 1 == settings().keepAliveMaxRequests;
            const auto headerDeadline = served == 0 ? firstDeadline : Clock::now() + std::chrono::seconds(settings().headerTimeoutSeconds);
            if (!co_await serveRequest(headerDeadline, lastOne))
                break;
        }
        co_await endGracefully();
        close();
    }

    // Waits for the first bytes of the next request. False when the connection ended or
    // stayed idle too long.
    asio::awaitable<bool> waitForRequest()
    {
        if (m_buffer.size() > 0)
            co_return true;
        if constexpr (isTLS<Stream>) {
            // Decrypted bytes may wait inside the TLS layer: read, rather than wait on the socket.
            co_return co_await readIntoBuffer() == Read::Data;
        } else {
            // A small read rather than a wait for readiness: the read is made by the event loop
            // as soon as the bytes come, where a wait would cost a system call of its own to
            // set up each time. An idle connection holds this kilobyte and no more.
            m_buffer.shrink_to_fit();
            const auto [error, count] = co_await socket().async_read_some(m_buffer.prepare(idleReadBytes), use);
            m_buffer.commit(count);
            co_return count > 0 && !m_closed;
        }
    }

    // Reads what has arrived into the header buffer. In the clear, it is read into the event
    // thread's buffer first, so the header buffer grows only by what really came.
    asio::awaitable<Read> readIntoBuffer()
    {
        const size_t room = m_buffer.max_size() - m_buffer.size();
        if (room == 0)
            co_return Read::Failed;
        if constexpr (isTLS<Stream>) {
            const auto [error, count] = co_await m_stream.async_read_some(m_buffer.prepare(std::min<size_t>(room, 16 * 1024)), use);
            m_buffer.commit(count);
            if (count > 0)
                co_return Read::Data;
            co_return error == asio::error::eof || error == asio::ssl::error::stream_truncated ? Read::End : Read::Failed;
        } else {
            const auto [read, piece] = co_await readFromConnection(room);
            if (read == Read::Data) {
                const auto target = m_buffer.prepare(piece.size());
                std::memcpy(target.data(), piece.data(), piece.size());
                m_buffer.commit(piece.size());
            }
            co_return read;
        }
    }

    // Reads the next piece of a body: from what the header buffer holds first, then from the
    // connection, at most `most` bytes (so nothing of a pipelined request is taken).
    // In the clear, the read waits for readiness and then reads into the event thread's
    // buffer, so a slow body holds no buffer of its own.
    asio::awaitable<std::pair<Read, std::string_view>> readBodyPiece(size_t most)
    {
        if (m_buffer.size() > 0) {
            const size_t count = std::min(most, m_buffer.size());
            const std::string_view piece(static_cast<const char*>(m_buffer.data().data()), count);
            m_consumeFromBuffer = count;
            co_return std::pair { Read::Data, piece };
        }
        co_return co_await readFromConnection(most);
    }

    asio::awaitable<std::pair<Read, std::string_view>> readFromConnection(size_t most)
    {
        if constexpr (isTLS<Stream>) {
            if (!m_tlsBuffer)
                m_tlsBuffer.reset(new char[tlsPiece]);
            const auto [error, count] = co_await m_stream.async_read_some(asio::buffer(m_tlsBuffer.get(), std::min(most, tlsPiece)), use);
            if (count > 0)
                co_return std::pair { Read::Data, std::string_view(m_tlsBuffer.get(), count) };
            co_return std::pair { error == asio::error::eof || error == asio::ssl::error::stream_truncated ? Read::End : Read::Failed, std::string_view {} };
        } else {
            for (;;) {
                error_code error;
                const size_t count = socket().read_some(asio::buffer(m_thread.scratch.data(), std::min(most, m_thread.scratch.size())), error);
                if (count > 0)
                    co_return std::pair { Read::Data, std::string_view(m_thread.scratch.data(), count) };
                if (error == asio::error::would_block || error == asio::error::try_again) {
                    const auto [waitError] = co_await socket().async_wait(tcp::socket::wait_read, use);
                    if (waitError || m_closed)
                        co_return std::pair { Read::Failed, std::string_view {} };
                    continue;
                }
                if (error == asio::error::interrupted)
                    continue;
                co_return std::pair { error == asio::error::eof ? Read::End : Read::Failed, std::string_view {} };
            }
        }
    }

    void consumeBodyPiece()
    {
        m_buffer.consume(m_consumeFromBuffer);
        m_consumeFromBuffer = 0;
    }

    // One request, from its header block to the end of its reply. False when the connection
    // must end after it.
    asio::awaitable<bool> serveRequest(SteadyTime headerDeadline, bool lastOne)
    {
        m_requestStart = Clock::now();
        Parser parser;
        parser.header_limit(maxHeaderBytes);
        // Bodies are read here, not by the parser: the limits are the addresses' own.
        parser.body_limit(boost::none);

        // The header block, within its deadline and limits, however the client paces it. The
        // parser takes whole lines as they come, so the block's size is counted here.
        size_t headerBytes = 0;
        for (;;) {
            if (m_buffer.size() > 0) {
                error_code error;
                const size_t used = parser.put(m_buffer.data(), error);
                m_buffer.consume(used);
                headerBytes += used;
                if (parser.is_header_done()) {
                    if (headerBytes > maxHeaderBytes)
                        co_return co_await refuseUnparsed(431, parser);
                    break;
                }
                if (error == http::error::header_limit || headerBytes + m_buffer.size() > maxHeaderBytes)
                    co_return co_await refuseUnparsed(431, parser);
                if (error && error != http::error::need_more)
                    co_return co_await refuseUnparsed(400, parser);
            }
            setProgressDeadline(headerDeadline);
            const auto read = co_await readIntoBuffer();
            if (m_closed)
                co_return false;
            if (read != Read::Data) {
                // A client that sent part of a request and stopped is told why; one that
                // closed the connection has nobody to tell.
                if (m_timedOut && m_buffer.size() > 0)
                    co_return co_await refuseUnparsed(408, parser);
                co_return false;
            }
        }

        const auto& message = parser.get();
        HTTPRequest request;
        request.method = message.method_string();
        request.target = message.target();
        request.version = message.version();
        request.client = m_client;
        const auto questionMark = request.target.find('?');
        const std::string_view rawPath = request.target.substr(0, questionMark);
        std::optional<std::string> decoded;
        if (rawPath.find('%') != std::string_view::npos)
            decoded = kit::percentDecode(rawPath);
        request.path = decoded ? std::move(*decoded) : std::string(rawPath);
        if (questionMark != std::string_view::npos)
            request.query = request.target.substr(questionMark + 1);
        for (const auto& field : message) {
            if (request.fields.size() == maxHeaderFields)
                co_return co_await refuseUnparsed(431, parser);
            request.fields.emplace_back(field.name_string(), field.value());
        }

        HTTPResponse response;
        const auto decision = m_shared.routes.decide(request);
        const bool expectsContinue = request.field("Expect").has_value() && equalsIgnoringCase(*request.field("Expect"), "100-continue");
        bool bodyLeftUnread = decision.bodyLeftUnread;
        if (decision.refusal) {
            RouteTable::refuse(decision.route, *decision.refusal, response);
            if (!decision.allow.empty())
                response.setHeader("Allow", decision.allow);
            // A client waiting for "100 Continue" may send its body anyway, or not: the
            // connection cannot be trusted to carry another request after it.
            response.close = bodyLeftUnread || expectsContinue || decision.malformed;
        } else {
            const Route& route = *decision.route;
            response.close = bodyLeftUnread;
            std::unique_ptr<UploadBody> upload;
            if (route.body != Route::Body::None) {
                if (route.body == Route::Body::Upload)
                    upload = route.startUpload ? route.startUpload(request) : nullptr;
                if (route.body == Route::Body::Upload && !upload) {
                    RouteTable::refuse(&route, Refusal { 500, "could not store the image" }, response);
                    response.close = true;
                    bodyLeftUnread = true;
                } else {
                    if (expectsContinue && !co_await writeInterim())
                        co_return false;
                    if (const auto refusal = co_await readBody(decision.bodyBytes, request, upload.get())) {
                        RouteTable::refuse(&route, *refusal, response);
                        response.close = true;
                        bodyLeftUnread = true;
                    }
                    if (m_closed)
                        co_return false;
                }
            }
            if (!bodyLeftUnread || route.body == Route::Body::None) {
                request.upload = upload.get();
                co_await handle(route, request, response);
                if (m_closed)
                    co_return false;
            }
        }

        const bool keepAlive = !response.close && !lastOne && parser.keep_alive() && !m_shared.stopping.load();
        const bool head = request.method == "HEAD";
        // Logged before the reply goes out, so that the lines of a client's requests are in the
        // order it made them.
        logRequest(request.method, request.path, response, head);
        const bool sent = co_await writeResponse(response, keepAlive, head, request.version);
        if (m_closed || !sent)
            co_return false;
        if (bodyLeftUnread)
            co_await lingerAndDiscard();
        co_return keepAlive;
    }

    // Reads `length` bytes of body: a form whole into `request.body`, an upload piece by piece
    // into `upload`. Returns the refusal when the body did not arrive whole.
    asio::awaitable<std::optional<Refusal>> readBody(uint64_t length, HTTPRequest& request, UploadBody* upload)
    {
        const auto start = Clock::now();
        const auto overall = start + std::chrono::seconds(settings().bodyTimeoutSeconds);
        const double rate = settings().minBodyBytesPerSecond;
        const auto grace = std::chrono::seconds(settings().ioTimeoutSeconds);
        uint64_t received = 0;
        while (received < length) {
            // However it is paced, the body keeps to the minimum rate after a first wait, and
            // arrives whole before the body deadline.
            setProgressDeadline(std::min(overall, start + grace + seconds(static_cast<double>(received) / rate)));
            const auto [read, piece] = co_await readBodyPiece(static_cast<size_t>(std::min<uint64_t>(length - received, SIZE_MAX)));
            if (m_closed)
                co_return std::nullopt;
            if (read != Read::Data) {
                if (m_timedOut)
                    co_return Refusal { 408, "the body came too slowly" };
                co_return Refusal { 400, "incomplete body" };
            }
            if (upload)
                upload->write(piece);
            else
                request.body.append(piece);
            consumeBodyPiece();
            received += piece.size();
        }
        setDeadline(SteadyTime::max());
        co_return std::nullopt;
    }

    // Runs the handler: on this event thread, on a worker when it may wait for the disk, or
    // until it says it is done.
    asio::awaitable<void> handle(const Route& route, HTTPRequest& request, HTTPResponse& response)
    {
        setDeadline(SteadyTime::max());
        if (!route.blocking && !route.handleAsync) {
            runHandler(route, request, response);
            co_return;
        }
        Shared& shared = m_shared;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) {
                shared.handlerLeft();
                // Back to the connection's own event thread.
                kit::CompletionHandler<void()> done([&shared, handler = std::move(handler)]() mutable {
                    asio::post(std::move(handler));
                    shared.handlerReturned();
                });
                if (route.handleAsync) {
                    runAsyncHandler(route, request, response, std::move(done));
                    return;
                }
                asio::post(shared.workers, [&, done = std::move(done)]() mutable {
                    runHandler(route, request, response);
                    done();
                });
            },
            asio::use_awaitable);
    }

    static void runAsyncHandler(const Route& route, HTTPRequest& request, HTTPResponse& response, kit::CompletionHandler<void()> done)
    {
        try {
            route.handleAsync(request, response, std::move(done));
        } catch (const std::exception& error) {
            // Only a handler that threw before handing `done` on gets here.
            std::fprintf(stderr, "vexo-backend: request failed: %s\n", error.what());
            response = HTTPResponse {};
            RouteTable::refuse(&route, Refusal { 500, "internal error" }, response);
            response.close = true;
            if (done)
                done();
        }
    }

    static void runHandler(const Route& route, HTTPRequest& request, HTTPResponse& response)
    {
        try {
            route.handle(request, response);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vexo-backend: request failed: %s\n", error.what());
            response = HTTPResponse {};
            RouteTable::refuse(&route, Refusal { 500, "internal error" }, response);
            response.close = true;
        }
    }

    void logRequest(std::string_view method, std::string_view path, const HTTPResponse& response, bool head)
    {
        const size_t bytes = head ? 0 : response.file ? response.file->size() : response.body.size();
        RequestLog::writeLine(RequestLog::format(method, path, response.status, bytes, millisecondsSince(m_requestStart), m_client));
    }

    asio::awaitable<bool> writeInterim()
    {
        static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        setProgressDeadline(SteadyTime::max());
        co_return co_await writeAll(interim);
    }

    // Sends the reply; false when it could not be sent whole.
    asio::awaitable<bool> writeResponse(HTTPResponse& response, bool keepAlive, bool head, unsigned version)
    {
        const size_t length = response.file ? response.file->size() : response.body.size();
        std::string text;
        text.reserve(256 + (head ? 0 : response.body.size()));
        text += "HTTP/1.1 ";
        text += std::to_string(response.status);
        text += ' ';
        text += reasonPhrase(response.status);
        text += "\r\nX-Content-Type-Options: nosniff\r\n";
        for (const auto& [name, value] : response.headers) {
            text += name;
            text += ": ";
            text += value;
            text += "\r\n";
        }
        text += "Content-Length: ";
        text += std::to_string(length);
        text += keepAlive ? (version < 11 ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\n\r\n") : "\r\nConnection: close\r\n\r\n";
        if (!head && !response.file)
            text += response.body;

        m_replyStart = Clock::now();
        setReplyDeadline(0);
        if (!co_await writeAll(text))
            co_return false;
        if (head || !response.file)
            co_return true;
        co_return co_await sendFile(*response.file, text.size()) == response.file->size();
    }

    // Sends `data` whole. In the clear it is written at once, and waited for only when the
    // socket's buffer is full (no trip through the event loop for the usual small reply).
    asio::awaitable<bool> writeAll(std::string_view data)
    {
        if constexpr (isTLS<Stream>) {
            const auto [error, count] = co_await asio::async_write(m_stream, asio::buffer(data.data(), data.size()), use);
            co_return !error && !m_closed;
        } else {
            while (!data.empty()) {
                error_code error;
                const size_t count = socket().write_some(asio::buffer(data.data(), data.size()), error);
                data.remove_prefix(count);
                if (count > 0 || error == asio::error::interrupted)
                    continue;
                if (error != asio::error::would_block && error != asio::error::try_again)
                    co_return false;
                const auto [waitError] = co_await socket().async_wait(tcp::socket::wait_write, use);
                if (waitError || m_closed)
                    co_return false;
            }
            co_return !m_closed;
        }
    }

    // A reply keeps to the minimum rate after a first wait.
    void setReplyDeadline(size_t sent)
    {
        const double rate = settings().minReplyBytesPerSecond;
        setProgressDeadline(m_replyStart + std::chrono::seconds(settings().ioTimeoutSeconds) + seconds(static_cast<double>(sent) / rate));
    }

    // The file after the headers: straight from the page cache with sendfile(2) in the clear,
    // in pieces through TLS. Returns the bytes sent.
    asio::awaitable<size_t> sendFile(const OpenFile& file, size_t headBytes)
    {
        size_t sent = 0;
        if constexpr (isTLS<Stream>) {
            if (!m_tlsBuffer)
                m_tlsBuffer.reset(new char[tlsPiece]);
            while (sent < file.size()) {
                const ssize_t got = ::pread(file.fd(), m_tlsBuffer.get(), std::min(tlsPiece, file.size() - sent), static_cast<off_t>(sent));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                setReplyDeadline(headBytes + sent);
                const auto [error, count] = co_await asio::async_write(m_stream, asio::buffer(m_tlsBuffer.get(), static_cast<size_t>(got)), use);
                sent += count;
                if (error || m_closed)
                    break;
            }
        } else {
            off_t offset = 0;
            while (static_cast<size_t>(offset) < file.size()) {
                const ssize_t count = ::sendfile(socket().native_handle(), file.fd(), &offset, file.size() - static_cast<size_t>(offset));
                if (count > 0) {
                    setReplyDeadline(headBytes + static_cast<size_t>(offset));
                    continue;
                }
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    const auto [error] = co_await socket().async_wait(tcp::socket::wait_write, use);
                    if (!error && !m_closed)
                        continue;
                }
                break; // the client went away or was too slow, or the file is shorter than announced
            }
            sent = static_cast<size_t>(offset);
        }
        co_return sent;
    }

    // A request refused before it could be routed (malformed, too large, too slow): a short
    // reply, and the connection ends, as nothing more on it can be trusted.
    asio::awaitable<bool> refuseUnparsed(int status, const Parser& parser)
    {
        // The log names the method and path when the request line came whole (the parser
        // takes it only then).
        const std::string method(parser.get().method_string());
        const std::string_view target = parser.get().target();
        const std::string path(target.substr(0, target.find('?')));
        HTTPResponse response;
        response.status = status;
        response.setContent(std::to_string(status) + "\n", "text/plain");
        logRequest(method, path, response, false);
        if (co_await writeResponse(response, false, false, 11) && !m_closed)
            co_await lingerAndDiscard();
        co_return false;
    }

    // Half-closes the connection and reads what the client still sends, for a short while, so
    // that closing with unread input does not reset the connection before the client has read
    // the reply.
    asio::awaitable<void> lingerAndDiscard()
    {
        if constexpr (isTLS<Stream>) {
            co_return;
        } else {
            error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
            setDeadline(Clock::now() + lingerTime);
            m_buffer.clear();
            size_t discarded = 0;
            while (discarded < lingerBytes && !m_closed) {
                const auto [read, piece] = co_await readBodyPiece(lingerBytes - discarded);
                if (read != Read::Data)
                    break;
                consumeBodyPiece();
                discarded += piece.size();
            }
        }
    }

    // Over TLS, says goodbye (close_notify) before closing, waiting a short while at most.
    asio::awaitable<void> endGracefully()
    {
        if constexpr (isTLS<Stream>) {
            if (m_closed || m_timedOut)
                co_return;
            setDeadline(Clock::now() + lingerTime);
            co_await m_stream.async_shutdown(use);
        }
        co_return;
    }

    Shared& m_shared;
    EventThread& m_thread;
    Stream m_stream;
    asio::steady_timer m_timer;
    ClientAddress m_client;
    SteadyTime m_accepted;
    SteadyTime m_deadline { SteadyTime::max() };
    SteadyTime m_requestStart {};
    SteadyTime m_replyStart {};
    // The header block and anything pipelined after it.
    beast::flat_buffer m_buffer;
    size_t m_consumeFromBuffer { 0 };
    std::unique_ptr<char[]> m_tlsBuffer {};
    bool m_timedOut { false };
    bool m_closed { false };
};

// A connection past the caps: answered 503 in the clear, closed at once over TLS (a handshake
// would let the client draw it out).
void refuse(Shared& shared, tcp::socket& socket, const ClientAddress& client)
{
    if (!shared.tls) {
        static constexpr std::string_view reply = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                                                  "Content-Length: 4\r\nX-Content-Type-Options: nosniff\r\n\r\n503\n";
        [[maybe_unused]] const ssize_t sent = ::send(socket.native_handle(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        RequestLog::writeLine(RequestLog::format({}, {}, 503, 4, 0, client));
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}

void Shared::handlerLeft()
{
    std::lock_guard lock(m_handlersMutex);
    ++m_handlersAway;
}

void Shared::handlerReturned()
{
    std::lock_guard lock(m_handlersMutex);
    if (--m_handlersAway == 0)
        m_handlersDone.notify_all();
}

void Shared::waitForHandlers()
{
    std::unique_lock lock(m_handlersMutex);
    m_handlersDone.wait(lock, [this] { return m_handlersAway == 0; });
}

void EventThread::markIdle(ConnectionBase& connection)
{
    if (connection.idleHook.is_linked())
        return;
    idle.push_back(connection);
    m_idleCount.fetch_add(1, std::memory_order_relaxed);
}

void EventThread::markBusy(ConnectionBase& connection)
{
    if (!connection.idleHook.is_linked())
        return;
    connection.idleHook.unlink();
    m_idleCount.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

void admit(Shared& shared, EventThread& thread, tcp::socket socket, ClientAddress client, SteadyTime accepted, bool askedElsewhere)
{
    auto admission = shared.limits.admit(client);
    // At the cap in all, idle connections give way to a newcomer, the longest idle first:
    // idle sockets cannot keep anyone out. One of this thread goes at once; one of another
    // thread is closed there, and the newcomer tries again once it is.
    if (admission == ConnectionLimits::Admission::ServerFull) {
        if (auto* idle = thread.longestIdle()) {
            idle->close();
            admission = shared.limits.admit(client);
        } else if (!askedElsewhere) {
            for (EventThread* other : shared.threads) {
                if (other == &thread || other->idleCount() == 0)
                    continue;
                asio::post(other->context, [&shared, &thread, other, socket = std::move(socket), client, accepted]() mutable {
                    if (auto* idle = other->longestIdle())
                        idle->close();
                    asio::post(thread.context, [&shared, &thread, socket = std::move(socket), client, accepted]() mutable {
                        admit(shared, thread, std::move(socket), client, accepted, true);
                    });
                });
                return;
            }
        }
    }
    if (admission != ConnectionLimits::Admission::Admitted) {
        refuse(shared, socket, client);
        return;
    }
    error_code error;
    socket.set_option(tcp::no_delay(true), error);
    if (shared.tls) {
        auto connection = std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(
            shared, thread, asio::ssl::stream<tcp::socket>(std::move(socket), *shared.tls), client, accepted);
        connection->start();
    } else {
        auto connection = std::make_shared<Connection<tcp::socket>>(shared, thread, std::move(socket), client, accepted);
        connection->start();
    }
}

}

void startConnection(Shared& shared, EventThread& thread, tcp::socket socket, SteadyTime accepted)
{
    error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error)
        return; // gone already
    const ClientAddress client = ClientAddress::from(remote.data(), static_cast<socklen_t>(remote.size()));
    admit(shared, thread, std::move(socket), client, accepted, false);
}

void closeConnections(EventThread& thread, bool everything)
{
    if (everything) {
        while (!thread.connections.empty())
            thread.connections.front().close();
    } else {
        while (auto* idle = thread.longestIdle())
            idle->close();
    }
}

}
