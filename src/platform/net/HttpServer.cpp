#include "platform/net/HttpServer.h"

#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/core/WorkPool.h"
#include "platform/net/HttpSession.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vyr {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// The client's address as text; an IPv4 client of a dual-stack listener as
// plain IPv4 ("127.0.0.1", not "::ffff:127.0.0.1").
std::string PeerAddressOf(const sockaddr_storage& peer) {
    net::ip::address address;
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        address = net::ip::address_v4(ntohl(v4.sin_addr.s_addr));
    } else if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        net::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
        address = net::ip::address_v6(bytes, v6.sin6_scope_id);
    } else {
        return "?";
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// One I/O thread: its own event loop with its own copy of the listening
// socket. A connection stays with the thread that accepted it, so reading,
// answering and closing it never hands work from one thread to another
// (that hand-over, not the work, was most of what a short request cost).
struct TIoThread {
    net::io_context Ioc{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> Work;
    std::unique_ptr<tcp::acceptor> Acceptor;
    std::unique_ptr<net::steady_timer> AcceptPause;
    std::jthread Thread;
};

} // namespace

void CheckListenAddress(const std::string& text, std::string_view name) {
    beast::error_code ec;
    (void)net::ip::make_address(text, ec);
    if (ec || text.empty())
        throw EConvertError(std::string(name) + " must be a numeric IPv4 or IPv6 address: \"" + text + "\"");
}

bool AnswersOn127001(const std::string& bindAddress) {
    if (bindAddress.empty())
        return true;
    beast::error_code ec;
    net::ip::address address = net::ip::make_address(bindAddress, ec);
    if (ec)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    // "::" listens dual-stack, as the default does.
    return address.is_unspecified() || address == net::ip::make_address("127.0.0.1");
}

// The listener and the I/O threads; the sessions and their caps are the
// core's.
struct THttpServer::TImpl : detail::THttpServerCore {
    std::vector<std::unique_ptr<TIoThread>> Io;
    tcp Protocol = tcp::v6();
    std::atomic<bool> AcceptFailing{false};
    std::atomic<std::uint16_t> BoundPort{0};

    void Listen(std::uint16_t port);
    bool TryListen(const tcp::endpoint& endpoint, beast::error_code& ec);
    void ShareListener();
    void WaitForClients(TIoThread& io);
    void AcceptPending(TIoThread& io);
    void PauseAccepting(TIoThread& io, int err);
    void StopAll();
};

bool THttpServer::TImpl::TryListen(const tcp::endpoint& endpoint, beast::error_code& ec) {
    auto acceptor = std::make_unique<tcp::acceptor>(Io.front()->Ioc);
    acceptor->open(endpoint.protocol(), ec);
    if (ec)
        return false;
    // Programs the service starts (PHP pages) must not inherit the listener.
    ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    if (endpoint.protocol() == tcp::v6() && endpoint.address().is_unspecified())
        acceptor->set_option(net::ip::v6_only(false), ec);
    acceptor->set_option(net::socket_base::reuse_address(true), ec);
    ec = {};
    acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (!ec)
        acceptor->non_blocking(true, ec);
    if (ec)
        return false;
    BoundPort = acceptor->local_endpoint().port();
    Protocol = endpoint.protocol();
    Io.front()->Acceptor = std::move(acceptor);
    return true;
}

void THttpServer::TImpl::Listen(std::uint16_t port) {
    beast::error_code ec;
    if (!Options.BindAddress.empty()) {
        const net::ip::address address = net::ip::make_address(Options.BindAddress, ec);
        if (!ec && TryListen(tcp::endpoint(address, port), ec))
            return ShareListener();
        throw EOSError("Unable to listen on " + Options.BindAddress + " port " + std::to_string(port),
                       ec.value());
    }
    if (TryListen(tcp::endpoint(tcp::v6(), port), ec))
        return ShareListener();
    // No IPv6 on this machine: listen on IPv4 only. A port in use is not
    // a missing IPv6 and fails at once.
    if (ec == net::error::address_family_not_supported || ec.value() == EAFNOSUPPORT ||
        ec.value() == EADDRNOTAVAIL) {
        if (TryListen(tcp::endpoint(tcp::v4(), port), ec))
            return ShareListener();
    }
    throw EOSError("Unable to listen on port " + std::to_string(port), ec.value());
}

// Every I/O thread waits on its own descriptor of the one listening socket;
// whichever wakes first takes the connection.
void THttpServer::TImpl::ShareListener() {
    const int listener = Io.front()->Acceptor->native_handle();
    for (auto& io : Io) {
        if (!io->Acceptor) {
            const int copy = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                throw EOSError("Unable to share the listening socket", errno);
            io->Acceptor = std::make_unique<tcp::acceptor>(io->Ioc);
            beast::error_code ec;
            io->Acceptor->assign(Protocol, copy, ec);
            if (!ec)
                io->Acceptor->non_blocking(true, ec);
            if (ec) {
                ::close(copy);
                throw EOSError("Unable to share the listening socket", ec.value());
            }
        }
        io->AcceptPause = std::make_unique<net::steady_timer>(io->Ioc);
    }
}

void THttpServer::TImpl::WaitForClients(TIoThread& io) {
    io.Acceptor->async_wait(tcp::acceptor::wait_read, [this, &io](beast::error_code ec) {
        if (!ec && !Stopping)
            AcceptPending(io);
    });
}

// Takes what the backlog holds, a bounded batch at a time so that the
// connections this thread serves are not kept waiting. A batch that did not
// empty the backlog goes on after them: the wait reports only new arrivals
// (edge-triggered), so waiting now could leave the rest where they are.
void THttpServer::TImpl::AcceptPending(TIoThread& io) {
    if (Stopping)
        return;
    bool backlogEmpty = false;
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(io.Acceptor->native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            AcceptFailing.store(false, std::memory_order_relaxed);
            Admit(io.Ioc, Protocol, fd, PeerAddressOf(peer));
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            backlogEmpty = true;
            break;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        return PauseAccepting(io, errno);
    }
    if (!backlogEmpty)
        return net::post(io.Ioc, [this, &io] { AcceptPending(io); });
    WaitForClients(io);
}

// Out of descriptors or memory: the waiting clients stay in the backlog, and
// accepting resumes after a pause instead of spinning.
void THttpServer::TImpl::PauseAccepting(TIoThread& io, int err) {
    if (!AcceptFailing.exchange(true))
        LogError("port " + std::to_string(BoundPort.load()),
                 ErrnoMessage("cannot accept connections, retrying every 100 ms", err));
    io.AcceptPause->expires_after(std::chrono::milliseconds(100));
    io.AcceptPause->async_wait([this, &io](beast::error_code ec) {
        if (!ec && !Stopping)
            AcceptPending(io);
    });
}

// Order matters: no new connection, no reading one, no request deferred any
// more (those that are get 503); then the handlers that run (and the
// requests queued for them, which are answered 503) end; then the answers
// are written. Only then do the I/O threads go.
void THttpServer::TImpl::StopAll() {
    Stopping = true;
    for (auto& io : Io) {
        net::post(io->Ioc, [&io = *io] {
            beast::error_code ignored;
            if (io.Acceptor)
                io.Acceptor->close(ignored);
            if (io.AcceptPause)
                io.AcceptPause->cancel();
        });
    }
    CutAll();
    ReleaseDeferred();
    if (Handlers)
        Handlers->Stop();
    WaitUntilAllGone();
    for (auto& io : Io)
        io->Work.reset();
    for (auto& io : Io) {
        if (io->Thread.joinable())
            io->Thread.join();
    }
    Io.clear();
    Handlers.reset();
    BoundPort = 0;
}

// ---------------------------------------------------------------------------

THttpServer::THttpServer(THttpHandler handler, THttpServerOptions options)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->Handler = std::move(handler);
    FImpl->Options = std::move(options);
}

THttpServer::~THttpServer() {
    Stop();
}

void THttpServer::Start(std::uint16_t port) {
    if (Active())
        return;
    TImpl& impl = *FImpl;
    const std::size_t ioThreads = impl.Options.IoThreads > 0
                                      ? impl.Options.IoThreads
                                      : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    impl.Stopping = false;
    impl.HandlersFull = false;
    impl.RefusingOverall = false;
    impl.AcceptFailing = false;
    try {
        for (std::size_t i = 0; i < ioThreads; ++i)
            impl.Io.push_back(std::make_unique<TIoThread>());
        impl.Listen(port);
        if (impl.Options.HandlerThreads > 0)
            impl.Handlers = std::make_unique<TWorkPool>(impl.Options.HandlerThreads,
                                                        impl.Options.HandlerQueue, "HttpHandler");
        for (auto& io : impl.Io) {
            io->Work.emplace(io->Ioc.get_executor());
            net::post(io->Ioc, [impl = FImpl.get(), &io = *io] { impl->WaitForClients(io); });
            io->Thread = std::jthread([&ioc = io->Ioc] {
                pthread_setname_np(pthread_self(), "HttpIo");
                ioc.run();
            });
        }
    } catch (const std::system_error& e) {
        impl.StopAll();
        throw EOSError("Unable to start the HTTP server", e.code().value());
    } catch (...) {
        impl.StopAll();
        throw;
    }
}

void THttpServer::Stop() {
    if (Active())
        FImpl->StopAll();
}

bool THttpServer::Active() const {
    return !FImpl->Io.empty();
}

std::uint16_t THttpServer::Port() const {
    return FImpl->BoundPort;
}

std::size_t THttpServer::LiveConnections() const {
    std::lock_guard<std::mutex> lock(FImpl->Lock);
    return FImpl->Sessions.size();
}

} // namespace vyr
