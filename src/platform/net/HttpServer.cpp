#include "platform/net/HttpServer.h"

#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace vyr {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header names are tokens; anything else is dropped so a name can never end
// the header line or start a new one.
std::string SanitizeHeaderName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (IsTokenChar(static_cast<unsigned char>(c)))
            out.push_back(c);
    }
    return out;
}

bool IsFormPost(const http::request<http::string_body>& req) {
    if (req.method() != http::verb::post)
        return false;
    const std::string_view type = req[http::field::content_type];
    const std::string_view mediaType = type.substr(0, type.find(';'));
    std::string_view trimmed = mediaType;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
    return EqualsNoCase(trimmed, "application/x-www-form-urlencoded");
}

std::string PeerAddressOf(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return {};
    net::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// The request as handlers see it; std::nullopt when it has more parameters
// than a handler is given.
std::optional<THttpRequest> BuildRequest(const http::request<http::string_body>& req,
                                         const tcp::socket& socket) {
    THttpRequest request;
    request.Method = std::string(req.method_string());
    request.Target = std::string(req.target());
    const std::size_t question = request.Target.find('?');
    request.Document = UrlDecode(std::string_view(request.Target).substr(0, question), false);
    if (IsFormPost(req) && !AppendParams(req.body(), request.Params))
        return std::nullopt;
    if (question != std::string::npos &&
        !AppendParams(std::string_view(request.Target).substr(question + 1), request.Params))
        return std::nullopt;
    for (const auto& field : req)
        request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.Body = req.body();
    request.PeerAddress = PeerAddressOf(socket);
    return request;
}

// Status, reason and text of an answer to a request that could not be read.
bool AnswerForReadError(const beast::error_code& ec, THttpResponse& response) {
    if (ec == http::error::header_limit) {
        response.Status = 431;
        response.Reason = "Request Header Fields Too Large";
    } else if (ec == http::error::body_limit) {
        response.Status = 413;
        response.Reason = "Payload Too Large";
    } else if (ec == beast::error::timeout || ec == net::error::operation_aborted ||
               ec == http::error::end_of_stream || ec == net::error::eof ||
               ec == net::error::connection_reset) {
        return false; // nobody to answer, or the client was too slow
    } else {
        response.Status = 400;
        response.Reason = "Bad Request";
    }
    return true;
}

http::response<http::string_body> BuildWireResponse(THttpResponse& response, bool headRequest,
                                                    unsigned version) {
    http::response<http::string_body> wire;
    wire.version(version == 10 ? 10 : 11);
    const int status = (response.Status >= 100 && response.Status <= 999) ? response.Status : 500;
    wire.result(static_cast<unsigned>(status));
    const std::string reason = SanitizeHeaderText(response.Reason);
    if (!reason.empty())
        wire.reason(reason);
    std::string contentType = SanitizeHeaderText(response.ContentType);
    if (contentType.empty() && !response.Body.empty())
        contentType = "text/html";
    if (!contentType.empty())
        wire.set(http::field::content_type, contentType);
    for (const auto& [name, value] : response.ExtraHeaders) {
        const std::string cleanName = SanitizeHeaderName(name);
        if (!cleanName.empty())
            wire.insert(cleanName, SanitizeHeaderText(value));
    }
    wire.content_length(response.Body.size());
    wire.keep_alive(false);
    if (wire.version() == 10)
        wire.set(http::field::connection, "close");
    if (!headRequest)
        wire.body() = std::move(response.Body);
    return wire;
}

void RefuseConnection(int fd) {
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

std::string UrlDecode(std::string_view text, bool plusAsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusAsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool AppendParams(std::string_view query, std::vector<std::string>& params) {
    while (!query.empty()) {
        if (params.size() >= MaxRequestParams)
            return false;
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty())
            params.push_back(UrlDecode(piece, true));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return true;
}

std::string SanitizeHeaderText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\t' || (byte >= 0x20 && byte != 0x7F))
            out.push_back(c);
    }
    return out;
}

std::string THttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (EqualsNoCase(key, name))
            return value;
    }
    return {};
}

// ---------------------------------------------------------------------------

// One accepted connection. Its io_context is run only by its own thread; the
// server reaches it (to cut a request that is still being read) only through
// net::post while the connection is registered.
struct TConnection {
    net::io_context Ioc{1};
    beast::tcp_stream Stream{Ioc};
    bool Reading = false; // guarded by the server's lock
};

struct THttpServer::TImpl {
    THttpHandler Handler;
    THttpServerOptions Options;
    net::io_context ListenIoc{1};
    std::unique_ptr<tcp::acceptor> Acceptor;
    tcp Protocol = tcp::v6();
    int WakeFd = -1;
    std::jthread AcceptThread;
    std::atomic<bool> Stopping{false};
    std::atomic<std::uint16_t> BoundPort{0};

    mutable std::mutex Lock;
    std::condition_variable AllGone;
    std::set<TConnection*> Live;
    // The thread of every live connection; threads that have ended, until joined.
    std::map<TConnection*, std::jthread> Threads;
    std::vector<std::jthread> Ended;

    void Listen(std::uint16_t port);
    bool TryListen(tcp protocol, std::uint16_t port, beast::error_code& ec);
    void AcceptLoop();
    void Accept(int fd);
    void Serve(TConnection& conn);
    bool ReadRequest(TConnection& conn, beast::flat_buffer& buffer,
                     http::request_parser<http::string_body>& parser, beast::error_code& ec);
    void WriteResponse(TConnection& conn, http::response<http::string_body>& wire);
    void Linger(TConnection& conn, beast::flat_buffer& buffer);
    void Unregister(TConnection* conn);
    void JoinEndedThreads();
    void CutReadingConnections();
};

bool THttpServer::TImpl::TryListen(tcp protocol, std::uint16_t port, beast::error_code& ec) {
    auto acceptor = std::make_unique<tcp::acceptor>(ListenIoc);
    acceptor->open(protocol, ec);
    if (ec)
        return false;
    // Programs the service starts (PHP pages) must not inherit the listener.
    ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    if (protocol == tcp::v6())
        acceptor->set_option(net::ip::v6_only(false), ec);
    acceptor->set_option(net::socket_base::reuse_address(true), ec);
    ec = {};
    acceptor->bind(tcp::endpoint(protocol, port), ec);
    if (!ec)
        acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (!ec)
        acceptor->non_blocking(true, ec);
    if (ec)
        return false;
    BoundPort = acceptor->local_endpoint().port();
    Protocol = protocol;
    Acceptor = std::move(acceptor);
    return true;
}

void THttpServer::TImpl::Listen(std::uint16_t port) {
    beast::error_code ec;
    if (TryListen(tcp::v6(), port, ec))
        return;
    // No IPv6 on this machine: listen on IPv4 only. A port in use is not
    // a missing IPv6 and fails at once.
    if (ec == net::error::address_family_not_supported || ec.value() == EAFNOSUPPORT ||
        ec.value() == EADDRNOTAVAIL) {
        if (TryListen(tcp::v4(), port, ec))
            return;
    }
    throw EOSError("Unable to listen on port " + std::to_string(port), ec.value());
}

void THttpServer::TImpl::AcceptLoop() {
    const int listenFd = Acceptor->native_handle();
    while (!Stopping) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0 || Stopping)
            break;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Accept(fd);
            JoinEndedThreads();
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            ::poll(fds + 1, 1, 100); // out of resources: do not spin
    }
}

// The connection's thread is registered under the lock it needs to
// unregister, so it is always found when it ends.
void THttpServer::TImpl::Accept(int fd) {
    auto conn = std::make_unique<TConnection>();
    std::lock_guard<std::mutex> lock(Lock);
    if (Live.size() >= Options.MaxConnections) {
        RefuseConnection(fd);
        return;
    }
    beast::error_code ec;
    conn->Stream.socket().assign(Protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    TConnection* raw = conn.get();
    try {
        Threads.emplace(raw, std::jthread([this, raw] {
                            std::unique_ptr<TConnection> owned(raw);
                            try {
                                Serve(*owned);
                            } catch (...) {
                                // A broken connection ends only itself.
                            }
                            beast::error_code ignored;
                            owned->Stream.socket().close(ignored);
                            Unregister(owned.get());
                        }));
    } catch (const std::system_error&) {
        return; // no thread: the connection is closed with `conn`
    }
    conn.release();
    Live.insert(raw);
}

// The ending thread hands its own handle over to be joined by the accept
// loop or by Stop(); it only returns after this.
void THttpServer::TImpl::Unregister(TConnection* conn) {
    std::lock_guard<std::mutex> lock(Lock);
    Live.erase(conn);
    const auto thread = Threads.find(conn);
    if (thread != Threads.end()) {
        Ended.push_back(std::move(thread->second));
        Threads.erase(thread);
    }
    if (Live.empty())
        AllGone.notify_all();
}

void THttpServer::TImpl::JoinEndedThreads() {
    std::vector<std::jthread> ended;
    {
        std::lock_guard<std::mutex> lock(Lock);
        ended.swap(Ended);
    }
    for (std::jthread& thread : ended)
        thread.join();
}

bool THttpServer::TImpl::ReadRequest(TConnection& conn, beast::flat_buffer& buffer,
                                     http::request_parser<http::string_body>& parser, beast::error_code& ec) {
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Stopping)
            return false;
        conn.Reading = true;
    }
    conn.Stream.expires_after(Options.ReadTimeout);
    http::async_read(conn.Stream, buffer, parser, [&ec](beast::error_code e, std::size_t) { ec = e; });
    conn.Ioc.run();
    {
        std::lock_guard<std::mutex> lock(Lock);
        conn.Reading = false;
    }
    // Run a cut that was posted just as the read completed, before the write.
    conn.Ioc.restart();
    conn.Ioc.poll();
    conn.Ioc.restart();
    return true;
}

void THttpServer::TImpl::WriteResponse(TConnection& conn, http::response<http::string_body>& wire) {
    conn.Stream.expires_after(Options.WriteTimeout);
    http::async_write(conn.Stream, wire, [](beast::error_code, std::size_t) {});
    conn.Ioc.run();
    conn.Ioc.restart();
}

// After an answer to a request that was not read to its end, give the client
// a moment to read the answer before unread bytes would reset the connection.
void THttpServer::TImpl::Linger(TConnection& conn, beast::flat_buffer& buffer) {
    beast::error_code ec;
    conn.Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    conn.Stream.expires_after(std::chrono::milliseconds(500));
    std::function<void(beast::error_code, std::size_t)> drain;
    drain = [&](beast::error_code e, std::size_t) {
        if (e)
            return;
        buffer.clear();
        conn.Stream.async_read_some(buffer.prepare(4096), drain);
    };
    buffer.clear();
    conn.Stream.async_read_some(buffer.prepare(4096), drain);
    conn.Ioc.run();
    conn.Ioc.restart();
}

void THttpServer::TImpl::Serve(TConnection& conn) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(Options.HeaderLimit));
    parser.body_limit(Options.BodyLimit);
    beast::error_code ec;
    if (!ReadRequest(conn, buffer, parser, ec))
        return;

    THttpResponse response;
    bool headRequest = false;
    unsigned version = 11;
    if (ec) {
        if (!AnswerForReadError(ec, response))
            return;
    } else {
        const auto& req = parser.get();
        headRequest = req.method() == http::verb::head;
        version = req.version();
        const std::optional<THttpRequest> request = BuildRequest(req, conn.Stream.socket());
        if (!request) {
            response.Status = 400;
            response.Reason = "Too Many Parameters";
        } else {
            try {
                Handler(*request, response);
            } catch (const std::exception& e) {
                // The detail is ours to read, not the client's.
                LogError(request->PeerAddress, "\"" + SanitizeHeaderText(request->Target.substr(0, 200)) +
                                                   "\" failed: " + e.what());
                response = THttpResponse{};
                response.Status = 500;
            } catch (...) {
                response = THttpResponse{};
                response.Status = 500;
            }
        }
    }
    auto wire = BuildWireResponse(response, headRequest, version);
    WriteResponse(conn, wire);
    if (ec)
        Linger(conn, buffer);
    else {
        beast::error_code ignored;
        conn.Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

void THttpServer::TImpl::CutReadingConnections() {
    for (TConnection* conn : Live) {
        if (conn->Reading)
            net::post(conn->Ioc, [conn] { conn->Stream.cancel(); });
    }
}

// ---------------------------------------------------------------------------

THttpServer::THttpServer(THttpHandler handler, THttpServerOptions options)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->Handler = std::move(handler);
    FImpl->Options = options;
}

THttpServer::~THttpServer() {
    Stop();
}

void THttpServer::Start(std::uint16_t port) {
    if (Active())
        return;
    FImpl->Stopping = false;
    FImpl->Listen(port);
    FImpl->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FImpl->WakeFd < 0) {
        const int err = errno;
        FImpl->Acceptor.reset();
        throw EOSError("Unable to start the HTTP server", err);
    }
    FImpl->AcceptThread = std::jthread([impl = FImpl.get()] { impl->AcceptLoop(); });
}

void THttpServer::Stop() {
    if (!FImpl->AcceptThread.joinable())
        return;
    FImpl->Stopping = true;
    const std::uint64_t one = 1;
    if (::write(FImpl->WakeFd, &one, sizeof one) < 0) {
        // Cannot fail for a fresh eventfd; Stopping is checked anyway.
    }
    FImpl->AcceptThread.join();
    FImpl->Acceptor.reset();
    ::close(FImpl->WakeFd);
    FImpl->WakeFd = -1;
    std::unique_lock<std::mutex> lock(FImpl->Lock);
    FImpl->CutReadingConnections();
    FImpl->AllGone.wait(lock, [this] { return FImpl->Live.empty(); });
    lock.unlock();
    FImpl->JoinEndedThreads();
    FImpl->BoundPort = 0;
}

bool THttpServer::Active() const {
    return FImpl->AcceptThread.joinable();
}

std::uint16_t THttpServer::Port() const {
    return FImpl->BoundPort;
}

std::size_t THttpServer::LiveConnections() const {
    std::lock_guard<std::mutex> lock(FImpl->Lock);
    return FImpl->Live.size();
}

} // namespace vyr
