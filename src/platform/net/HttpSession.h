#pragma once
// Internal to vyr_net (include it from src/platform/net only): the server's
// connections. A connection under the caps (overall and per client address)
// becomes a session: read the head, then the body, each with its deadline;
// run the handler; write the answer, whole or streamed; close. Everything
// but the handler (and a streamed answer's producer) runs on the I/O thread
// that accepted the connection; the handler pool hands the answer back to it.
#include "platform/core/WorkPool.h"
#include "platform/net/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vyr::detail {

class THttpSession;

// What the sessions share with the server. Sessions never outlive it: Stop()
// waits until every one has been destroyed before the I/O threads end.
struct THttpServerCore {
    THttpHandler Handler;
    THttpServerOptions Options;
    std::atomic<bool> Stopping{false};
    std::unique_ptr<TWorkPool> Handlers; // none: handlers run on the I/O threads
    std::atomic<bool> HandlersFull{false};
    std::atomic<std::size_t> Streams{0}; // streamed answers under way
    std::atomic<bool> StreamsFull{false};

    // Connections per client address, and whether the address's current run
    // of refusals has been logged.
    struct TAddressUse {
        std::size_t Open = 0;
        bool Refusing = false;
    };
    mutable std::mutex Lock;
    std::condition_variable AllGone;
    std::unordered_map<THttpSession*, std::weak_ptr<THttpSession>> Sessions;
    std::unordered_map<std::string, TAddressUse> Addresses;
    bool RefusingOverall = false;
    // Requests whose answer is deferred (THttpResponse::Defer): kept alive
    // here, without a thread, until they are resumed or Stop answers them.
    std::unordered_map<THttpSession*, std::shared_ptr<THttpSession>> Deferred;

    // The accepted connection `fd` from `peer`: under the caps it becomes a
    // session that starts at once on the thread of `ioc`; over one it is
    // answered 503 and closed, unread, and one log line names the address
    // for each run of refusals.
    void Admit(boost::asio::io_context& ioc, const boost::asio::ip::tcp& protocol, int fd,
               const std::string& peer);
    // THttpSession::Cut for every live session.
    void CutAll();
    // Returns once every session has been destroyed.
    void WaitUntilAllGone();
    // A session leaves the counts as it is destroyed.
    void Unregister(THttpSession* session, const std::string& peer);
    // Answers every deferred request 503; later ones are answered so at once.
    // Called once Stopping is set, before the handler pool stops.
    void ReleaseDeferred();
};

class THttpSession : public std::enable_shared_from_this<THttpSession> {
  public:
    THttpSession(THttpServerCore& server, boost::asio::ip::tcp::socket socket, std::string peer)
        : FServer(server), FStream(std::move(socket)), FPeer(std::move(peer)) {}
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    // Both take the caller's reference along to the session's I/O thread: a
    // session is destroyed only there, never beside a handler of its
    // stream. A new session starts at once, on the thread that accepted it.
    static void Begin(std::shared_ptr<THttpSession> self);

    // A session that is still reading its request, or lingering after an
    // answer to one it could not read, is closed, and so is a streamed
    // answer (a piece being produced is given up once it is done); one that
    // runs its handler or writes its answer ends by itself.
    static void Cut(std::shared_ptr<THttpSession> self);

    // Hands a deferred request back with the work that answers it (what its
    // THttpResume does); false when it waits no longer.
    static bool Resume(const std::weak_ptr<THttpSession>& session, THttpDeferredWork work);
    // Answers 503, on the session's I/O thread, a request that no handler
    // runs for (a deferred one, as the server stops).
    static void AnswerBusy(std::shared_ptr<THttpSession> self);

  private:
    enum class TPhase { phReading, phHandling, phWriting, phStreaming, phLingering };

    void ReadHead();
    void HeadRead(boost::beast::error_code ec);
    void ReadFailed(boost::beast::error_code ec, const char* what, std::chrono::milliseconds deadline);
    void Dispatch();
    static void Handle(std::shared_ptr<THttpSession> self);
    void RunHandler();
    static void HandOver(std::shared_ptr<THttpSession> self);
    static void Defer(std::shared_ptr<THttpSession> self);
    void Write(THttpResponse response, bool linger);
    void Written(bool linger);
    void Stream(THttpResponse response);
    void SendOut();
    void OutSent();
    void Produce();
    void Produced();
    void Linger();
    void Drain();

    THttpServerCore& FServer;
    boost::beast::tcp_stream FStream;
    const std::string FPeer;
    TPhase FPhase = TPhase::phReading;
    boost::beast::flat_buffer FBuffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> FParser;
    bool FHeadRequest = false;
    unsigned FVersion = 11;
    THttpRequest FRequest;   // while the handler runs, and while its answer is deferred
    THttpDeferredWork FWork; // what answers a deferred request, once it is resumed
    std::string FTarget;     // the request's target as log lines show it
    THttpResponse FResponse; // the handler's answer
    // A streamed answer: the producer and its last piece, what goes out
    // now, and how far that has got.
    THttpBodyProducer FProducer;
    std::string FPiece;
    std::string FProduceError;
    bool FStreamEnded = false;
    bool FChunked = true;
    bool FStreamSlot = false; // counted in Streams
    std::string FOut;
    std::size_t FOutSent = 0;
    std::size_t FBytesSent = 0;
    boost::beast::http::response<boost::beast::http::string_body> FAnswer;
    std::optional<boost::beast::http::serializer<false, boost::beast::http::string_body>>
        FSerializer; // of FAnswer
};

} // namespace vyr::detail
