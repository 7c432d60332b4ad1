#include "platform/net/HttpServer.h"

#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <utility>

#include "platform/core/WorkPool.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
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

// The request as handlers see it; std::nullopt when it has more parameters
// than a handler is given.
std::optional<THttpRequest> BuildRequest(const http::request<http::string_body>& req,
                                         const std::string& peer) {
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
    request.PeerAddress = peer;
    return request;
}

// Status and reason of an answer to a request that could not be read; false
// when there is nobody to answer.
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

} // namespace

std::string HttpDate(std::chrono::system_clock::time_point When) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(When);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                  utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

namespace {

// Status line and headers; the body's framing is the caller's.
http::response<http::string_body> BuildWireHead(const THttpResponse& response, unsigned version) {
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
    // Clients learn the server's clock from it (the dashboard tells the age
    // of the values by it, not by the browser's clock).
    if (wire.find(http::field::date) == wire.end())
        wire.set(http::field::date, HttpDate(std::chrono::system_clock::now()));
    wire.keep_alive(false);
    if (wire.version() == 10)
        wire.set(http::field::connection, "close");
    return wire;
}

http::response<http::string_body> BuildWireResponse(THttpResponse& response, bool headRequest,
                                                    unsigned version) {
    http::response<http::string_body> wire = BuildWireHead(response, version);
    wire.content_length(response.Body.size());
    if (!headRequest)
        wire.body() = std::move(response.Body);
    return wire;
}

// The head of a streamed answer as it goes out: chunked for HTTP/1.1, for
// HTTP/1.0 (which knows no chunks) without a length, the close ends it.
std::string StreamedHead(const THttpResponse& response, unsigned version) {
    http::response<http::string_body> wire = BuildWireHead(response, version);
    if (wire.version() == 11)
        wire.chunked(true);
    std::ostringstream head;
    head << wire.base();
    return head.str();
}

// The send buffer of a streamed answer's connection (the kernel doubles it).
constexpr int kStreamSendBuffer = 128 * 1024;

// One piece of a streamed body as it goes out.
void AppendChunk(std::string& out, std::string_view piece, bool chunked) {
    if (piece.empty())
        return;
    if (!chunked) {
        out.append(piece);
        return;
    }
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out.append(size);
    out.append(piece);
    out.append("\r\n");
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

// ---------------------------------------------------------------------------

namespace {

class TSession;

// What the sessions share with the server. Sessions never outlive it: Stop()
// waits until every one has been destroyed before the I/O threads end.
struct TServerCore {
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
    std::unordered_map<TSession*, std::weak_ptr<TSession>> Sessions;
    std::unordered_map<std::string, TAddressUse> Addresses;
    bool RefusingOverall = false;

    void Unregister(TSession* session, const std::string& peer);
};

// One connection: read the head, then the body, each with its deadline; run
// the handler; write the answer; close. Everything but the handler runs on
// the I/O thread that accepted the connection; the handler pool hands the
// answer back to it.
class TSession : public std::enable_shared_from_this<TSession> {
  public:
    TSession(TServerCore& server, tcp::socket socket, std::string peer)
        : FServer(server), FStream(std::move(socket)), FPeer(std::move(peer)) {}
    // The count goes before the socket: a client that sees its connection
    // end and connects again never finds the old one still counted. (Stop()
    // joins the I/O threads after the count, so the close is done by then.)
    ~TSession() {
        if (FStreamSlot)
            --FServer.Streams;
        FServer.Unregister(this, FPeer);
        beast::error_code ignored;
        FStream.socket().close(ignored);
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Both take the caller's reference along to the session's I/O thread: a
    // session is destroyed only there, never beside a handler of its
    // stream. A new session starts at once, on the thread that accepted it.
    static void Begin(std::shared_ptr<TSession> self) {
        TSession& session = *self;
        net::dispatch(session.FStream.get_executor(), [self = std::move(self)] { self->ReadHead(); });
    }

    // A session that is still reading its request, or lingering after an
    // answer to one it could not read, is closed, and so is a streamed
    // answer (a piece being produced is given up once it is done); one that
    // runs its handler or writes its answer ends by itself.
    static void Cut(std::shared_ptr<TSession> self) {
        TSession& session = *self;
        net::post(session.FStream.get_executor(), [self = std::move(self)] {
            if (self->FPhase == TPhase::phReading || self->FPhase == TPhase::phLingering ||
                self->FPhase == TPhase::phStreaming)
                self->FStream.close();
        });
    }

  private:
    enum class TPhase { phReading, phHandling, phWriting, phStreaming, phLingering };

    void ReadHead() {
        // The direct writes must never block the thread; this also spares
        // the first asynchronous operation from setting it.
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

    void HeadRead(beast::error_code ec) {
        if (ec)
            return ReadFailed(ec, "request head", FServer.Options.HeadTimeout);
        if (FParser->is_done())
            return Dispatch();
        FStream.expires_after(FServer.Options.BodyTimeout);
        http::async_read(
            FStream, FBuffer, *FParser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->ReadFailed(ec, "request body", self->FServer.Options.BodyTimeout);
                self->Dispatch();
            });
    }

    void ReadFailed(beast::error_code ec, const char* what, std::chrono::milliseconds deadline) {
        if (ec == beast::error::timeout)
            LogDebug(FPeer, std::string(what) + " not complete within " + std::to_string(deadline.count()) +
                                " ms; connection closed");
        THttpResponse response;
        if (FServer.Stopping || !AnswerForReadError(ec, response))
            return; // the session ends, closing the connection
        Write(std::move(response), true);
    }

    void Dispatch() {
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
            return Write(std::move(FResponse), false);
        }
        // The task hands its own reference on to the I/O thread, so the
        // session is never destroyed on a pool thread.
        const bool taken = FServer.Handlers->TryPost([self = shared_from_this()]() mutable {
            if (!self->FServer.Stopping)
                self->RunHandler();
            else
                self->FResponse = Busy();
            TSession* session = self.get();
            net::post(session->FStream.get_executor(),
                      [self = std::move(self)]() mutable { self->Write(std::move(self->FResponse), false); });
        });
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

    static THttpResponse Busy() {
        THttpResponse response;
        response.Status = 503;
        response.Reason = "Service Unavailable";
        return response;
    }

    void RunHandler() {
        try {
            FServer.Handler(FRequest, FResponse);
        } catch (const std::exception& e) {
            // The detail is ours to read, not the client's.
            LogError(FPeer,
                     "\"" + SanitizeHeaderText(FRequest.Target.substr(0, 200)) + "\" failed: " + e.what());
            FResponse = THttpResponse{};
            FResponse.Status = 500;
        } catch (...) {
            FResponse = THttpResponse{};
            FResponse.Status = 500;
        }
        FRequest = THttpRequest{};
    }

    // What the socket takes at once is written right here: most answers fit,
    // and the connection is then closed before this returns instead of one
    // more turn of the event loop later (where a client that has its answer
    // and connects again would find the old connection still counted). The
    // rest goes out asynchronously, under the write deadline.
    void Write(THttpResponse response, bool linger) {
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

    // After an answer to a request that was not read to its end (`linger`),
    // the client is given a moment to read it before unread bytes would
    // reset the connection. Otherwise the request was read to its end, and
    // the close that follows ends the connection in order.
    void Written(bool linger) {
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
    void Stream(THttpResponse response) {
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
        // Progress is seen only when the kernel reports room in the send
        // buffer, a third of it; grown to megabytes (as it grows on a fast
        // link), a client reading steadily but slowly would show none within
        // the deadline. This size still fills a LAN.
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

    // Writes FOut; the write deadline starts again with every step of
    // progress.
    void SendOut() {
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
        FStream.async_write_some(
            net::buffer(FOut.data() + FOutSent, FOut.size() - FOutSent),
            [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                if (ec == beast::error::timeout)
                    LogDebug(self->FPeer, "streamed answer not read for " +
                                              std::to_string(self->FServer.Options.WriteTimeout.count()) +
                                              " ms; connection closed");
                if (ec)
                    return;
                self->FOutSent += written;
                self->SendOut();
            });
    }

    void OutSent() {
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
            TSession* session = self.get();
            net::post(session->FStream.get_executor(), [self = std::move(self)] { self->Produced(); });
        });
        (void)posted; // false: the pool stops, and the session ends, cutting the stream
    }

    // On a handler thread (or the I/O thread without a pool); the I/O thread
    // touches none of this until Produced().
    void Produce() {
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

    void Produced() {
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

    void Linger() {
        FPhase = TPhase::phLingering;
        FStream.expires_after(std::chrono::milliseconds(500));
        Drain();
    }

    void Drain() {
        FBuffer.clear();
        FStream.async_read_some(FBuffer.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec)
                                        self->Drain();
                                });
    }

    TServerCore& FServer;
    beast::tcp_stream FStream;
    const std::string FPeer;
    TPhase FPhase = TPhase::phReading;
    beast::flat_buffer FBuffer;
    std::optional<http::request_parser<http::string_body>> FParser;
    bool FHeadRequest = false;
    unsigned FVersion = 11;
    THttpRequest FRequest;   // while the handler runs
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
    http::response<http::string_body> FAnswer;
    std::optional<http::serializer<false, http::string_body>> FSerializer; // of FAnswer
};

void TServerCore::Unregister(TSession* session, const std::string& peer) {
    std::lock_guard<std::mutex> lock(Lock);
    Sessions.erase(session);
    const auto use = Addresses.find(peer);
    if (use != Addresses.end() && --use->second.Open == 0)
        Addresses.erase(use);
    if (Sessions.empty())
        AllGone.notify_all();
}

} // namespace

// ---------------------------------------------------------------------------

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

struct THttpServer::TImpl : TServerCore {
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
    void Admit(TIoThread& io, int fd, const sockaddr_storage& peerAddress);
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
            Admit(io, fd, peer);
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

// Caps are checked before anything is read: a refused connection costs one
// non-blocking write and a close.
void THttpServer::TImpl::Admit(TIoThread& io, int fd, const sockaddr_storage& peerAddress) {
    const std::string peer = PeerAddressOf(peerAddress);
    std::string refusal;
    std::shared_ptr<TSession> session;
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
            tcp::socket socket(io.Ioc);
            beast::error_code ec;
            socket.assign(Protocol, fd, ec);
            if (ec) {
                ::close(fd);
                if (use.Open == 0)
                    Addresses.erase(peer);
                return;
            }
            RefusingOverall = false;
            use.Refusing = false;
            ++use.Open;
            session = std::make_shared<TSession>(*this, std::move(socket), peer);
            Sessions.emplace(session.get(), session);
        }
        if (!session && use.Open == 0)
            Addresses.erase(peer);
    }
    if (session)
        return TSession::Begin(std::move(session));
    if (!refusal.empty())
        LogWarning(peer, "connections refused: " + refusal +
                             " (further refusals are not logged until one is accepted)");
    RefuseConnection(fd);
}

// Order matters: no new connection, no reading one; then the handlers that
// run (and the requests queued for them, which are answered 503) end; then
// the answers are written. Only then do the I/O threads go.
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
    std::vector<std::shared_ptr<TSession>> live;
    {
        std::lock_guard<std::mutex> lock(Lock);
        for (const auto& [raw, weak] : Sessions) {
            if (auto session = weak.lock())
                live.push_back(std::move(session));
        }
    }
    for (auto& session : live)
        TSession::Cut(std::move(session));
    if (Handlers)
        Handlers->Stop();
    {
        std::unique_lock<std::mutex> lock(Lock);
        AllGone.wait(lock, [this] { return Sessions.empty(); });
    }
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
