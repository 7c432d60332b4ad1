#pragma once
// A small HTTP/1.1 server: connections are served by an event loop on a few
// I/O threads, handlers run on a bounded pool of their own (or on the I/O
// threads, for handlers that never wait), one answer per connection
// ("Connection: close"). Caps on live connections overall and per client
// address, deadlines for the request head, its body and the answer, and size
// limits keep one client from locking out the others. The handler sees every
// method (GET, HEAD, POST and others); HEAD answers are sent without their
// body. An answer may also be streamed: its body is produced a piece at a
// time while it is sent (THttpResponse::BodyProducer). A handler that must
// wait its turn may defer its answer, holding no thread while it waits
// (THttpResponse::Defer). The request and the
// answer that handlers see are in HttpMessage.h, which this header brings.
#include "platform/net/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vyr {

using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// Connections over a cap are answered 503 and closed at once, without
// reading them; one log line names the address for each run of refusals. A
// client that misses a deadline is cut without an answer.
struct THttpServerOptions {
    std::string BindAddress;                      // a numeric IPv4 or IPv6 address; empty: every address
    std::size_t MaxConnections = 512;             // live connections of the server
    std::size_t MaxConnectionsPerAddress = 32;    // live connections from one client address
    std::chrono::milliseconds HeadTimeout{5000};  // from the connect to the end of the request head
    std::chrono::milliseconds BodyTimeout{10000}; // from the end of the head to the end of the body
    // For the whole answer; a streamed answer has it for every step of
    // progress instead (a client that reads slowly but steadily is served to
    // the end, one that stops reading is cut).
    std::chrono::milliseconds WriteTimeout{10000};
    std::size_t HeaderLimit = 8 * 1024;  // over it: 431
    std::size_t BodyLimit = 1024 * 1024; // over it: 413
    std::size_t IoThreads = 0;           // 0: one per core
    // Handlers run on this many threads of their own, and at most
    // HandlerQueue requests wait for one; past that a request is answered 503.
    // 0: handlers run on the I/O threads, which suits only handlers that
    // neither wait nor compute for long (a slow one delays other connections).
    std::size_t HandlerThreads = 4;
    std::size_t HandlerQueue = 64;
    // Streamed answers at once (each holds its producer's state); a handler
    // that answers with a producer past this is answered 503 instead.
    std::size_t MaxStreams = 8;
};

// Throws EConvertError ("<name> must be a numeric IPv4 or IPv6 address:
// "<text>"") when `text` is not one, i.e. not what BindAddress takes.
void CheckListenAddress(const std::string& text, std::string_view name);

// True when a server listening on `bindAddress` (as BindAddress takes it)
// answers clients that connect to 127.0.0.1.
bool AnswersOn127001(const std::string& bindAddress);

class THttpServer {
  public:
    explicit THttpServer(THttpHandler handler, THttpServerOptions options = {});
    ~THttpServer(); // Stop()
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens on the options' BindAddress, or on every address (IPv6 and
    // IPv4; IPv4 only where there is no IPv6). Port 0 picks a free port.
    // Throws EOSError when the address or port cannot be bound.
    void Start(std::uint16_t port);

    // Stops listening, cuts connections that are still reading their request
    // and streamed answers (after the piece being produced), answers 503 to
    // requests still waiting for a handler thread and to deferred ones
    // (THttpResponse::Defer; their resume then returns false), and waits until running
    // handlers have ended and their answers are written (or their write
    // deadline has passed). Idempotent; never called from a handler.
    void Stop();

    bool Active() const;
    std::uint16_t Port() const; // the bound port; 0 when not active
    std::size_t LiveConnections() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vyr
