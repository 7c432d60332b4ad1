#include "platform/net/HttpSession.h"

#include "platform/core/Log.h"
#include "platform/net/HttpWire.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vyr::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// The send buffer of a streamed answer's connection (the kernel doubles it).
constexpr int kStreamSendBuffer = 128 * 1024;

THttpResponse Busy() {
    THttpResponse response;
    response.Status = 503;
    response.Reason = "Service Unavailable";
    return response;
}

void RefuseConnection(int fd) {
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // A request that has arrived already would turn the close into a reset
    // that can overtake the answer.
    char discard[4096];
    for (int i = 0; i < 4 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

// What a deferred request's THttpResume holds: its session, weakly (a
// resume kept past the server's end reaches nothing), and whether it has
// been called. The last copy of one never called answers 503.
class TResumeOnce {
  public:
    explicit TResumeOnce(std::weak_ptr<THttpSession> session) : FSession(std::move(session)) {}
    ~TResumeOnce() {
        if (FCalled.exchange(true))
            return;
        try {
            THttpSession::Resume(FSession,
                                 [](const THttpRequest&, THttpResponse& response) { response = Busy(); });
        } catch (...) {
            // Out of memory: the request stays until Stop answers it.
        }
    }
    TResumeOnce(const TResumeOnce&) = delete;
    TResumeOnce& operator=(const TResumeOnce&) = delete;

    bool operator()(THttpDeferredWork work) {
        return !FCalled.exchange(true) && THttpSession::Resume(FSession, std::move(work));
    }

  private:
    std::weak_ptr<THttpSession> FSession;
    std::atomic<bool> FCalled{false};
};

THttpResume MakeResume(std::weak_ptr<THttpSession> session) {
    auto once = std::make_shared<TResumeOnce>(std::move(session));
    return [once](THttpDeferredWork work) { return (*once)(std::move(work)); };
}

} // namespace

// ---- The caps and the live sessions ----------------------------------------

// Caps are checked before anything is read: a refused connection costs one
// non-blocking write and a close.
void THttpServerCore::Admit(net::io_context& ioc, const tcp& protocol, int fd, const std::string& peer) {
    std::string refusal;
    std::shared_ptr<THttpSession> session;
    {
        std::lock_guard<std::mutex> lock(Lock);
        TAddressUse& use = Addresses[peer];
        if (Sessions.size() >= Options.MaxConnections) {
            if (!RefusingOverall)
                refusal = std::to_string(Sessions.size()) + " connections are open, the server's limit";
            RefusingOverall = true;
        } else if (use.Open >= Options.MaxConnectionsPerAddress) {
            if (!use.Refusing)
                refusal = std::to_string(use.Open) + " connections from this address are open, its limit";
            use.Refusing = true;
        } else {
            tcp::socket socket(ioc);
            beast::error_code ec;
            socket.assign(protocol, fd, ec);
            if (ec) {
                ::close(fd);
                if (use.Open == 0)
                    Addresses.erase(peer);
                return;
            }
            RefusingOverall = false;
            use.Refusing = false;
            ++use.Open;
            session = std::make_shared<THttpSession>(*this, std::move(socket), peer);
            Sessions.emplace(session.get(), session);
        }
        if (!session && use.Open == 0)
            Addresses.erase(peer);
    }
    if (session)
        return THttpSession::Begin(std::move(session));
    if (!refusal.empty())
        LogWarning(peer, "connections refused: " + refusal +
                             " (further refusals are not logged until one is accepted)");
    RefuseConnection(fd);
}

void THttpServerCore::CutAll() {
    std::vector<std::shared_ptr<THttpSession>> live;
    {
        std::lock_guard<std::mutex> lock(Lock);
        for (const auto& [raw, weak] : Sessions) {
            if (auto session = weak.lock())
                live.push_back(std::move(session));
        }
    }
    for (auto& session : live)
        THttpSession::Cut(std::move(session));
}

void THttpServerCore::WaitUntilAllGone() {
    std::unique_lock<std::mutex> lock(Lock);
    AllGone.wait(lock, [this] { return Sessions.empty(); });
}

void THttpServerCore::Unregister(THttpSession* session, const std::string& peer) {
    std::lock_guard<std::mutex> lock(Lock);
    Sessions.erase(session);
    const auto use = Addresses.find(peer);
    if (use != Addresses.end() && --use->second.Open == 0)
        Addresses.erase(use);
    if (Sessions.empty())
        AllGone.notify_all();
}

void THttpServerCore::ReleaseDeferred() {
    std::unordered_map<THttpSession*, std::shared_ptr<THttpSession>> deferred;
    {
        std::lock_guard<std::mutex> lock(Lock);
        deferred.swap(Deferred);
    }
    for (auto& [raw, session] : deferred)
        THttpSession::AnswerBusy(std::move(session));
}

// ---- One connection -----------------------------------------------------------

// The count goes before the socket: a client that sees its connection end
// and connects again never finds the old one still counted. (Stop() joins
// the I/O threads after the count, so the close is done by then.)
THttpSession::~THttpSession() {
    if (FStreamSlot)
        --FServer.Streams;
    FServer.Unregister(this, FPeer);
    beast::error_code ignored;
    FStream.socket().close(ignored);
}

void THttpSession::Begin(std::shared_ptr<THttpSession> self) {
    THttpSession& session = *self;
    net::dispatch(session.FStream.get_executor(), [self = std::move(self)] { self->ReadHead(); });
}

void THttpSession::Cut(std::shared_ptr<THttpSession> self) {
    THttpSession& session = *self;
    net::post(session.FStream.get_executor(), [self = std::move(self)] {
        if (self->FPhase == TPhase::phReading || self->FPhase == TPhase::phLingering ||
            self->FPhase == TPhase::phStreaming)
            self->FStream.close();
    });
}

void THttpSession::ReadHead() {
    // The direct writes must never block the thread; this also spares the
    // first asynchronous operation from setting it.
    beast::error_code ignored;
    FStream.socket().non_blocking(true, ignored);
    FPhase = TPhase::phReading;
    FParser.emplace();
    FParser->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(FServer.Options.HeaderLimit, UINT32_MAX)));
    FParser->body_limit(FServer.Options.BodyLimit);
    FStream.expires_after(FServer.Options.HeadTimeout);
    http::async_read_header(
        FStream, FBuffer, *FParser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->HeadRead(ec); });
}

void THttpSession::HeadRead(beast::error_code ec) {
    if (ec)
        return ReadFailed(ec, "request head", FServer.Options.HeadTimeout);
    if (FParser->is_done())
        return Dispatch();
    FStream.expires_after(FServer.Options.BodyTimeout);
    http::async_read(FStream, FBuffer, *FParser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec)
                             return self->ReadFailed(ec, "request body", self->FServer.Options.BodyTimeout);
                         self->Dispatch();
                     });
}

void THttpSession::ReadFailed(beast::error_code ec, const char* what, std::chrono::milliseconds deadline) {
    if (ec == beast::error::timeout)
        LogDebug(FPeer, std::string(what) + " not complete within " + std::to_string(deadline.count()) +
                            " ms; connection closed");
    THttpResponse response;
    if (FServer.Stopping || !AnswerForReadError(ec, response))
        return; // the session ends, closing the connection
    Write(std::move(response), true);
}

void THttpSession::Dispatch() {
    if (FServer.Stopping)
        return;
    const auto& req = FParser->get();
    FHeadRequest = req.method() == http::verb::head;
    FVersion = req.version();
    std::optional<THttpRequest> request = BuildRequest(req, FPeer);
    FParser.reset();
    FBuffer = beast::flat_buffer();
    if (!request) {
        THttpResponse response;
        response.Status = 400;
        response.Reason = "Too Many Parameters";
        return Write(std::move(response), false);
    }
    FRequest = std::move(*request);
    FTarget = SanitizeHeaderText(FRequest.Target.substr(0, 200));
    FPhase = TPhase::phHandling;
    if (!FServer.Handlers) {
        RunHandler();
        if (FResponse.Defer)
            return Defer(shared_from_this());
        return Write(std::move(FResponse), false);
    }
    const bool taken =
        FServer.Handlers->TryPost([self = shared_from_this()]() mutable { Handle(std::move(self)); });
    if (taken) {
        FServer.HandlersFull = false;
        return;
    }
    if (!FServer.HandlersFull.exchange(true))
        LogWarning(FPeer, "\"" + SanitizeHeaderText(FRequest.Target.substr(0, 200)) +
                              "\" answered 503: every handler thread is busy and " +
                              std::to_string(FServer.Options.HandlerQueue) +
                              " requests wait already (further ones are not logged until one is taken)");
    Write(Busy(), false);
}

// On a handler thread (or the I/O thread without a pool). The task hands its
// own reference on to the I/O thread, or to the core while the answer is
// deferred, so the session is never destroyed on a pool thread.
void THttpSession::Handle(std::shared_ptr<THttpSession> self) {
    if (!self->FServer.Stopping)
        self->RunHandler();
    else
        self->FResponse = Busy();
    HandOver(std::move(self));
}

// The handler, or the work a deferred request was handed back with.
void THttpSession::RunHandler() {
    try {
        if (FWork) {
            const THttpDeferredWork work = std::move(FWork);
            FWork = nullptr;
            work(FRequest, FResponse);
        } else {
            FServer.Handler(FRequest, FResponse);
        }
    } catch (const std::exception& e) {
        // The detail is ours to read, not the client's.
        LogError(FPeer, "\"" + SanitizeHeaderText(FRequest.Target.substr(0, 200)) + "\" failed: " + e.what());
        FResponse = THttpResponse{};
        FResponse.Status = 500;
    } catch (...) {
        FResponse = THttpResponse{};
        FResponse.Status = 500;
    }
    if (!FResponse.Defer)
        FRequest = THttpRequest{};
}

void THttpSession::HandOver(std::shared_ptr<THttpSession> self) {
    if (self->FResponse.Defer)
        return Defer(std::move(self));
    THttpSession* session = self.get();
    net::post(session->FStream.get_executor(),
              [self = std::move(self)]() mutable { self->Write(std::move(self->FResponse), false); });
}

// The request waits without a thread, kept by the core; its resume holds it
// only weakly. Once the server stops, it is answered 503 at once, and the
// resume that the handler still gets finds it gone.
void THttpSession::Defer(std::shared_ptr<THttpSession> self) {
    const std::function<void(THttpResume)> defer = std::move(self->FResponse.Defer);
    self->FResponse = THttpResponse{};
    THttpResume resume = MakeResume(self);
    {
        std::lock_guard<std::mutex> lock(self->FServer.Lock);
        if (!self->FServer.Stopping) {
            THttpSession* key = self.get();
            self->FServer.Deferred.emplace(key, std::move(self));
        }
    }
    if (self)
        AnswerBusy(std::move(self));
    try {
        defer(std::move(resume));
    } catch (...) {
        // The resume, destroyed uncalled, answers 503.
    }
}

// Every reference taken here ends on the session's I/O thread, and none is
// dropped under the core's lock (a session's end takes that lock).
bool THttpSession::Resume(const std::weak_ptr<THttpSession>& session, THttpDeferredWork work) {
    std::shared_ptr<THttpSession> self = session.lock();
    if (!self)
        return false;
    THttpServerCore& server = self->FServer;
    const auto executor = self->FStream.get_executor();
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(server.Lock);
        waiting = server.Deferred.erase(self.get()) > 0; // `self` still holds it
    }
    if (!waiting) {
        // Answered already, by Stop.
        net::post(executor, [self = std::move(self)] {});
        return false;
    }
    self->FWork = std::move(work);
    if (!server.Handlers) {
        net::post(executor, [self = std::move(self)]() mutable { Handle(std::move(self)); });
        return true;
    }
    std::shared_ptr<THttpSession> kept = self;
    if (server.Handlers->PostContinuation([self = std::move(self)]() mutable { Handle(std::move(self)); })) {
        net::post(executor, [kept = std::move(kept)] {});
        return true;
    }
    // The pool stopped since the request was taken: the server stops.
    kept->FWork = nullptr;
    AnswerBusy(std::move(kept));
    return false;
}

void THttpSession::AnswerBusy(std::shared_ptr<THttpSession> self) {
    THttpSession* session = self.get();
    net::post(session->FStream.get_executor(), [self = std::move(self)] {
        self->FRequest = THttpRequest{};
        self->Write(Busy(), false);
    });
}

// What the socket takes at once is written right here: most answers fit, and
// the connection is then closed before this returns instead of one more turn
// of the event loop later (where a client that has its answer and connects
// again would find the old connection still counted). The rest goes out
// asynchronously, under the write deadline.
void THttpSession::Write(THttpResponse response, bool linger) {
    if (response.BodyProducer)
        return Stream(std::move(response));
    FPhase = TPhase::phWriting;
    FAnswer = BuildWireResponse(response, FHeadRequest, FVersion);
    FSerializer.emplace(FAnswer);
    beast::error_code ec;
    while (!ec && !FSerializer->is_done())
        http::write_some(FStream.socket(), *FSerializer, ec);
    if (!ec)
        return Written(linger);
    if (ec != net::error::would_block && ec != net::error::try_again)
        return; // the client has gone
    FStream.expires_after(FServer.Options.WriteTimeout);
    http::async_write(
        FStream, *FSerializer, [self = shared_from_this(), linger](beast::error_code ec, std::size_t) {
            if (ec == beast::error::timeout)
                LogDebug(self->FPeer, "answer not taken within " +
                                          std::to_string(self->FServer.Options.WriteTimeout.count()) +
                                          " ms; connection closed");
            if (!ec)
                self->Written(linger);
        });
}

// After an answer to a request that was not read to its end (`linger`), the
// client is given a moment to read it before unread bytes would reset the
// connection. Otherwise the request was read to its end, and the close that
// follows ends the connection in order.
void THttpSession::Written(bool linger) {
    FSerializer.reset();
    FAnswer = {};
    if (!linger)
        return;
    beast::error_code ignored;
    FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    Linger();
}

// A streamed answer never holds a handler thread while the client reads:
// each piece is produced by a task of its own on the handler pool, posted
// once the previous piece is written, so slow clients cannot starve the
// pages (a pool thread waits for the disk, never for the network). What a
// stream holds meanwhile (its producer's state, one piece) is bounded by
// MaxStreams. Without a pool the producer runs on the I/O thread, as the
// handlers do.
void THttpSession::Stream(THttpResponse response) {
    if (!FHeadRequest) {
        if (FServer.Streams.fetch_add(1) >= FServer.Options.MaxStreams) {
            --FServer.Streams;
            if (!FServer.StreamsFull.exchange(true))
                LogWarning(FPeer, "\"" + FTarget +
                                      "\" answered 503: " + std::to_string(FServer.Options.MaxStreams) +
                                      " streamed answers are under way (further ones are not logged "
                                      "until one is taken)");
            return Write(Busy(), false);
        }
        FServer.StreamsFull = false;
        FStreamSlot = true;
    }
    FPhase = TPhase::phStreaming;
    // Progress is seen only when the kernel reports room in the send buffer,
    // a third of it; grown to megabytes (as it grows on a fast link), a
    // client reading steadily but slowly would show none within the
    // deadline. This size still fills a LAN.
    beast::error_code ignored;
    FStream.socket().set_option(net::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    FChunked = FVersion != 10;
    FOut = StreamedHead(response, FVersion);
    if (FHeadRequest) {
        FStreamEnded = true;
    } else {
        AppendChunk(FOut, response.Body, FChunked);
        FProducer = std::move(response.BodyProducer);
    }
    SendOut();
}

// Writes FOut; the write deadline starts again with every step of progress.
void THttpSession::SendOut() {
    beast::error_code ec;
    while (!ec && FOutSent < FOut.size()) {
        FOutSent +=
            FStream.socket().write_some(net::buffer(FOut.data() + FOutSent, FOut.size() - FOutSent), ec);
    }
    if (!ec)
        return OutSent();
    if (ec != net::error::would_block && ec != net::error::try_again)
        return; // the client has gone
    FStream.expires_after(FServer.Options.WriteTimeout);
    FStream.async_write_some(net::buffer(FOut.data() + FOutSent, FOut.size() - FOutSent),
                             [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                                 if (ec == beast::error::timeout)
                                     LogDebug(self->FPeer,
                                              "streamed answer not read for " +
                                                  std::to_string(self->FServer.Options.WriteTimeout.count()) +
                                                  " ms; connection closed");
                                 if (ec)
                                     return;
                                 self->FOutSent += written;
                                 self->SendOut();
                             });
}

void THttpSession::OutSent() {
    FBytesSent += FOut.size();
    FOut.clear();
    FOutSent = 0;
    if (FStreamEnded) {
        FProducer = nullptr;
        return Written(false);
    }
    if (FServer.Stopping)
        return; // cut: the session ends, closing the connection
    if (!FServer.Handlers) {
        // A turn of the event loop per piece: a client that takes every
        // piece at once must not deepen the stack with each one.
        net::post(FStream.get_executor(), [self = shared_from_this()] {
            self->Produce();
            self->Produced();
        });
        return;
    }
    // The task hands its own reference back to the I/O thread, so the
    // session is never destroyed on a pool thread.
    const bool posted = FServer.Handlers->PostContinuation([self = shared_from_this()]() mutable {
        self->Produce();
        THttpSession* session = self.get();
        net::post(session->FStream.get_executor(), [self = std::move(self)] { self->Produced(); });
    });
    (void)posted; // false: the pool stops, and the session ends, cutting the stream
}

// On a handler thread (or the I/O thread without a pool); the I/O thread
// touches none of this until Produced().
void THttpSession::Produce() {
    FPiece.clear();
    FProduceError.clear();
    if (FServer.Stopping) {
        FProduceError = "the server stops";
        return;
    }
    try {
        FStreamEnded = !FProducer(FPiece);
    } catch (const std::exception& e) {
        FProduceError = e.what();
    } catch (...) {
        FProduceError = "unknown error";
    }
}

void THttpSession::Produced() {
    if (FServer.Stopping)
        return; // Stop cuts every stream; that needs no line of its own
    if (!FProduceError.empty()) {
        LogWarning(FPeer, "\"" + FTarget + "\" cut after " + std::to_string(FBytesSent) +
                              " bytes: " + FProduceError);
        return; // the session ends, closing the connection without the last chunk
    }
    AppendChunk(FOut, FPiece, FChunked);
    FPiece = std::string(); // a large piece's memory goes now, not with the next one
    if (FStreamEnded && FChunked)
        FOut.append("0\r\n\r\n");
    SendOut();
}

void THttpSession::Linger() {
    FPhase = TPhase::phLingering;
    FStream.expires_after(std::chrono::milliseconds(500));
    Drain();
}

void THttpSession::Drain() {
    FBuffer.clear();
    FStream.async_read_some(FBuffer.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (!ec)
                                    self->Drain();
                            });
}

} // namespace vyr::detail
