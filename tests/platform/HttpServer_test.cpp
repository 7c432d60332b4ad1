/*
 * Drives the HTTP server over real loopback sockets and judges it by the raw bytes that come back,
 * by its log on stderr and by its count of live connections. The fixture's server copies each
 * request under a lock and then calls FHandler, which a test replaces before it starts the server.
 * Tests of limits first bring connections, handlers or streams into a known state, wait on a
 * counter until the server has got there, and only then send the request that matters. Streamed
 * answers are taken apart by a small chunk decoder and compared with text rebuilt from the same
 * piece function the producer uses.
 */
#include "platform/net/HttpServer.h"

#include "platform/core/Errors.h"
#include "support/HttpTestClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;

using test::ConnectLoopback;

// The answer as it arrived within 3 s; a connection that could not be made
// is no answer at all.
std::string Exchange(std::uint16_t port, const std::string& request, const char* from = "127.0.0.1",
                     const char* to = "127.0.0.1") {
    // The text for a failed connect keeps it apart from an empty answer, which means the server
    // took the connection and closed it without a word.
    const test::TReceived answer = test::ExchangeRaw(port, request, 3s, from, to);
    return answer.Connected ? answer.Bytes : "connect failed";
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Without a line end the whole text comes back, so an empty answer gives an empty status line and
// a failed connect shows in the failure message.
std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// A missing end of the head gives "" just as an empty body does; where that matters, the tests
// check the status line too.
std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

class HttpServerTest : public ::testing::Test {
  protected:
    // Port 0 lets the kernel choose, so tests do not collide. A second call builds the new server
    // before the assignment destroys the former one.
    void StartServer(THttpServerOptions options = {}) {
        FServer = std::make_unique<THttpServer>(
            [this](const THttpRequest& req, THttpResponse& res) {
                {
                    // The lock covers the copy alone. Held over FHandler it would let one slow
                    // handler block the others, and Last() with them.
                    std::lock_guard<std::mutex> lock(FLock);
                    FLast = req;
                }
                FHandler(req, res);
            },
            options);
        FServer->Start(0);
        ASSERT_NE(FServer->Port(), 0);
    }
    // Returns a copy, as a handler thread may overwrite FLast right after.
    THttpRequest Last() {
        std::lock_guard<std::mutex> lock(FLock);
        return FLast;
    }
    // The body is 11 bytes long; the tests that look for "Content-Length: 11" count on it.
    std::function<void(const THttpRequest&, THttpResponse&)> FHandler = [](const THttpRequest&,
                                                                           THttpResponse& res) {
        res.ContentType = "application/json";
        res.Body = "{\"Data\":[]}";
    };
    std::unique_ptr<THttpServer> FServer;
    std::mutex FLock;
    THttpRequest FLast;
};

TEST_F(HttpServerTest, AnyPathAndMethodReachTheHandlerAndConnectionCloses) {
    StartServer();
    // None of these requests asks for the connection to be closed; the server does so on its own
    // and has to say it in the header.
    for (const char* request :
         {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a/b?c=d HTTP/1.1\r\nHost: x\r\n\r\n",
          "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
          "DELETE /thing HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        const std::string answer = Exchange(FServer->Port(), request);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << request;
        EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos);
        EXPECT_NE(answer.find("Content-Length: 11\r\n"), std::string::npos);
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        EXPECT_EQ(BodyOf(answer), "{\"Data\":[]}");
    }
    // The exchanges run one after the other, so the last request seen is the last one in the list.
    EXPECT_EQ(Last().Method, "DELETE");
    EXPECT_EQ(Last().PeerAddress, "127.0.0.1");
}

// Every answer carries the server's clock; a client tells the age of data by it.
TEST_F(HttpServerTest, AnswersCarryTheServersDate) {
    StartServer();
    const auto before = std::chrono::system_clock::now();
    const std::string answer = Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto after = std::chrono::system_clock::now();
    const std::size_t at = answer.find("Date: ");
    ASSERT_NE(at, std::string::npos) << answer;
    // The 6 is the length of "Date: "; the value runs from there to the line end.
    const std::string date = answer.substr(at + 6, answer.find("\r\n", at) - at - 6);
    // The header has whole seconds only, and the clock may tick during the exchange. The second
    // before and the second after are therefore both right.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(before);
    EXPECT_TRUE(date == HttpDate(seconds) ||
                date == HttpDate(std::chrono::floor<std::chrono::seconds>(after)))
        << date;
}

// A 304 stands for a body the client has: none is sent, nor a length that
// would speak of it; the validators go out. The handler sees the request's
// headers it answers by.
TEST_F(HttpServerTest, NotModifiedGoesOutWithoutBodyOrLength) {
    // The handler fills in body and type for the 304 as well, so it is the server that has to
    // leave the body and its length out.
    FHandler = [](const THttpRequest& req, THttpResponse& res) {
        res.Status = req.Header("if-none-match") == "\"abc\"" ? 304 : 200;
        res.ContentType = "image/png";
        res.Body = "would-be body";
        res.AddHeader("ETag", "\"abc\"");
    };
    StartServer();
    for (const char* method : {"GET", "HEAD"}) {
        const std::string answer =
            Exchange(FServer->Port(),
                     std::string(method) + " /g.vyr HTTP/1.1\r\nHost: x\r\nIf-None-Match: \"abc\"\r\n\r\n");
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 304 Not Modified") << method;
        EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
        EXPECT_NE(answer.find("ETag: \"abc\"\r\n"), std::string::npos) << answer;
        EXPECT_EQ(BodyOf(answer), "") << method;
    }
    // The same handler without the validator: a plain 200 with the 13 bytes it set.
    const std::string full = Exchange(FServer->Port(), "GET /g.vyr HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(full), "HTTP/1.1 200 OK");
    EXPECT_NE(full.find("Content-Length: 13\r\n"), std::string::npos) << full;
}

TEST(HttpHelpers, ParseHttpDateReadsTheFixedFormOnly) {
    using namespace std::chrono;
    const auto moment = sys_days{year{2026} / December / 15} + hours{23} + minutes{59} + seconds{58};
    EXPECT_EQ(ParseHttpDate(HttpDate(moment)), moment);
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"),
              sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37});
    // Rejected are the two older date forms of HTTP, a zone other than GMT, a day the month does
    // not have, a misspelled month, hour 24, a letter among the digits and a trailing blank. The
    // result is then an empty optional, not an exception.
    for (const char* text :
         {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nob 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:3x GMT", "Sun, 06 Nov 1994 08:49:37 GMT "})
        EXPECT_FALSE(ParseHttpDate(text).has_value()) << text;
}

TEST(HttpHelpers, HttpDateIsTheFixedEnglishForm) {
    using namespace std::chrono;
    // The weekday is not passed in, so it has to be worked out from the date.
    EXPECT_EQ(HttpDate(sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37}),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(sys_days{year{2026} / December / 31} + hours{23} + minutes{59} + seconds{59}),
              "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST_F(HttpServerTest, HeadGetsHeadersWithoutBody) {
    StartServer();
    // The length is that of the body a GET would get, though no body follows.
    const std::string answer = Exchange(FServer->Port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Length: 11\r\n"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(answer), "");
}

TEST_F(HttpServerTest, DocumentAndParamsAreDecodedFormFieldsFirst) {
    StartServer();
    const std::string form = "Width=10&Name=a+b%21";
    // Covers several decoding rules at once: the charset after the media type does not hide the
    // form, the empty piece in "&&" is dropped, '+' is a blank and %2B a real plus. Target keeps
    // the raw text, Document is the decoded path without the query.
    Exchange(FServer->Port(), "POST /sub%20dir/x.vyr?Format=json&q=1+2&&Plus=%2B HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                              "Content-Length: " +
                                  std::to_string(form.size()) + "\r\n\r\n" + form);
    const THttpRequest req = Last();
    EXPECT_EQ(req.Target, "/sub%20dir/x.vyr?Format=json&q=1+2&&Plus=%2B");
    EXPECT_EQ(req.Document, "/sub dir/x.vyr");
    // The form's fields come before those of the query, although the query arrives first.
    EXPECT_EQ(req.Params,
              (std::vector<std::string>{"Width=10", "Name=a b!", "Format=json", "q=1 2", "Plus=+"}));
    EXPECT_EQ(req.Header("content-TYPE"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(req.Body, form);

    // The body looks like a field, but its type is not that of a form, so it stays in Body alone.
    Exchange(FServer->Port(), "POST /p?a=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                              "Content-Length: 3\r\n\r\nb=2");
    EXPECT_EQ(Last().Params, (std::vector<std::string>{"a=1"})) << "a body that is no form adds no params";
}

TEST_F(HttpServerTest, OversizedHeaderAndBodyAreRefused) {
    THttpServerOptions options;
    // The limit is lowered so that 2000 bytes are too many; the head of 9000 bytes runs into the
    // server's own limit for heads.
    options.BodyLimit = 1000;
    StartServer(options);
    const std::string bigHeader =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n";
    // The first 12 characters are the version and the status; the reason text is left open.
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), bigHeader)).substr(0, 12), "HTTP/1.1 431");
    const std::string bigBody =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b');
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), bigBody)).substr(0, 12), "HTTP/1.1 413");
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "NONSENSE\r\n\r\n")).substr(0, 12), "HTTP/1.1 400");
}

TEST_F(HttpServerTest, ReasonAndHeaderValuesCannotInjectLines) {
    FHandler = [](const THttpRequest& req, THttpResponse& res) {
        res.Status = 404;
        // The path arrives decoded, so %0D%0A has become a real line end by the time the handler
        // puts it into the reason and a header value. substr(1) drops the leading slash.
        res.Reason = "Wrong Param " + req.Document.substr(1);
        res.AddHeader("Content-Disposition", "attachment; filename=\"" + req.Document.substr(1) + "\";");
        res.AddHeader("Bad\r\nName", "v");
    };
    StartServer();
    const std::string answer =
        Exchange(FServer->Port(), "GET /x%0D%0ASet-Cookie:%20a=b HTTP/1.1\r\nHost: x\r\n\r\n");
    // The line ends are taken out and the rest stays where it was: "x" and "Set-Cookie" join up on
    // one line. The header name below is treated the same way.
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 404 Wrong Param xSet-Cookie: a=b");
    EXPECT_EQ(answer.find("\r\nSet-Cookie"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Disposition: attachment; filename=\"xSet-Cookie: a=b\";\r\n"),
              std::string::npos);
    EXPECT_NE(answer.find("BadName: v\r\n"), std::string::npos) << answer;
}

// The client learns that it failed; what failed (paths, file names) is for the log.
TEST_F(HttpServerTest, HandlerExceptionAnswers500AndLogsItsMessage) {
    FHandler = [](const THttpRequest&, THttpResponse&) {
        throw std::runtime_error("render of /srv/x failed");
    };
    StartServer();
    // The capture ends once the answer is in, so the log line has to be written by then.
    testing::internal::CaptureStderr();
    const std::string answer = Exchange(FServer->Port(), "GET /graph.vyr HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(answer.find("/srv/x"), std::string::npos) << answer;
    EXPECT_NE(log.find("127.0.0.1: \"/graph.vyr\" failed: render of /srv/x failed"), std::string::npos)
        << log;
}

TEST_F(HttpServerTest, TooManyParametersNeverReachTheHandler) {
    StartServer();
    std::string query;
    // The loop runs up to and including the limit, which makes one parameter too many. The '&' at
    // the end adds an empty piece, not a parameter.
    for (std::size_t i = 0; i <= MaxRequestParams; ++i)
        query += "p" + std::to_string(i) + "=1&";
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "GET /?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 400 Too Many Parameters");
    // No request came before this one, so an empty Target means the handler was not called.
    EXPECT_EQ(Last().Target, "") << "the handler saw it";
    // Half the text brings the number of parameters below the limit. The cut may fall within a
    // parameter, which does no harm here.
    query.resize(query.size() / 2);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "GET /?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n"))
                  .substr(0, 12),
              "HTTP/1.1 200");
}

// The head has a short deadline from the connect; a body that follows in
// time gets its own, so a head deadline long past does not cut it. Missing
// either deadline closes the connection without an answer.
TEST_F(HttpServerTest, HeadAndBodyEachHaveTheirDeadline) {
    THttpServerOptions options;
    // The pause of 700 ms between First and Later lies past the head's 300 ms and well within the
    // body's 1500 ms, so the same pause is too long for a head and fine for a body.
    options.HeadTimeout = 300ms;
    options.BodyTimeout = 1500ms;
    StartServer(options);
    // An empty Expected means that the connection closes without a single line of answer.
    struct TCase {
        const char* Name;
        std::string First;
        std::string Later; // sent 700 ms after First; empty: nothing more
        std::string Expected;
    } cases[] = {
        {"head never ends", "GET / HTTP/1.1\r\n", "", ""},
        {"nothing at all", "", "", ""},
        {"head ends too late", "GET / HTTP/1.1\r\n", "Host: x\r\n\r\n", ""},
        {"body never ends", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345", "", ""},
        {"body ends after the head deadline, within its own",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345", "67890", "HTTP/1.1 200 OK"},
    };
    for (const TCase& c : cases) {
        const int fd = ConnectLoopback(FServer->Port());
        ASSERT_GE(fd, 0);
        ::send(fd, c.First.data(), c.First.size(), MSG_NOSIGNAL);
        // By now the server may have closed the connection. MSG_NOSIGNAL turns that into an error
        // of send; otherwise SIGPIPE would end the test program.
        if (!c.Later.empty()) {
            std::this_thread::sleep_for(700ms);
            ::send(fd, c.Later.data(), c.Later.size(), MSG_NOSIGNAL);
        }
        // Far beyond both deadlines: a connection still open by then was not cut.
        const std::string answer = test::ReadUntilClosed(fd, 6s).Bytes;
        EXPECT_EQ(StatusLine(answer), c.Expected) << c.Name;
        // An empty answer could also mean that the reading gave up after 6 s. A closed connection
        // is readable at once and recv then returns 0 or an error; on an open, silent one poll
        // returns 0.
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        EXPECT_TRUE(::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            << c.Name << ": connection not closed";
        ::close(fd);
    }
    // The two parts were sent 700 ms apart and reach the handler as one body.
    EXPECT_EQ(Last().Body, "1234567890");
}

// A client that does not take its answer is cut by the write deadline and
// stops counting against the caps.
TEST_F(HttpServerTest, AnswerNobodyTakesIsCutByTheWriteDeadline) {
    // 64 MiB is more than the socket buffers take, so the writing comes to a halt when nobody
    // reads.
    FHandler = [](const THttpRequest&, THttpResponse& res) { res.Body.assign(64 * 1024 * 1024, 'x'); };
    THttpServerOptions options;
    options.WriteTimeout = 300ms;
    StartServer(options);
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    ::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL); // and never reads
    // Waits for the connection to be counted at all. Without this the next loop could see 0 before
    // the server has accepted it, and the test would pass having shown nothing.
    for (int i = 0; i < 100 && FServer->LiveConnections() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Up to 5 s for a deadline of 300 ms, so a busy machine does not fail the test.
    for (int i = 0; i < 500 && FServer->LiveConnections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(FServer->LiveConnections(), 0u) << "the answer is still being written";
    ::close(fd);
}

// Connections from one address beyond its cap are answered 503 at once; other
// addresses are served meanwhile. One log line per run of refusals, naming
// the address; a run ends when a connection from there is accepted again.
TEST_F(HttpServerTest, ConnectionsPerAddressAreCappedAndRefusalsLoggedOncePerRun) {
    THttpServerOptions options;
    options.MaxConnectionsPerAddress = 3;
    StartServer(options);
    std::vector<int> held;
    // These connections send nothing: an accepted connection counts against the cap before any
    // request is read.
    for (int i = 0; i < 3; ++i)
        held.push_back(ConnectLoopback(FServer->Port()));
    // A connect succeeds as soon as the kernel has queued it, so it proves nothing about the
    // server's count; that has to be waited for.
    for (int i = 0; i < 300 && FServer->LiveConnections() < 3; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(FServer->LiveConnections(), 3u);

    // The refused ones send nothing: the refusal must come before any reading.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet, "127.0.0.2")), "HTTP/1.1 200 OK");
    EXPECT_EQ(Last().PeerAddress, "127.0.0.2");
    ::close(held.back());
    held.pop_back();
    // The place is free only after the server has noticed the close.
    for (int i = 0; i < 300 && FServer->LiveConnections() > 2; ++i)
        std::this_thread::sleep_for(5ms);
    // This accepted connection ends the first run of refusals. The next connection fills the cap
    // again, so the refusal after it starts a second run.
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet)), "HTTP/1.1 200 OK");
    held.push_back(ConnectLoopback(FServer->Port()));
    for (int i = 0; i < 300 && FServer->LiveConnections() < 3; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "")), "HTTP/1.1 503 Service Unavailable");
    const std::string log = testing::internal::GetCapturedStderr();

    // Five refusals in the first run and one in the second must leave two lines, one for each run.
    std::size_t lines = 0;
    for (std::size_t at = log.find("127.0.0.1: connections refused: 3 connections from this address");
         at != std::string::npos; at = log.find("127.0.0.1: connections refused", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_EQ(log.find("127.0.0.2"), std::string::npos) << log;
    for (int fd : held)
        ::close(fd);
}

// A slow handler holds one handler thread, not the server: others are
// answered meanwhile; with every thread busy and no room in the queue the
// next request is answered 503 at once.
TEST_F(HttpServerTest, SlowHandlersHoldOnlyTheirThreadAndAFullPoolAnswers503) {
    // The gate holds the slow handlers until the test opens it. Their wait ends after 10 s at the
    // latest, so a failing test does not hang.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    std::atomic<int> slow{0};
    FHandler = [&](const THttpRequest& req, THttpResponse& res) {
        if (req.Document == "/slow") {
            ++slow;
            std::unique_lock<std::mutex> lock(gateLock);
            gateChanged.wait_for(lock, 10s, [&] { return open; });
        }
        res.Body = req.Document;
    };
    THttpServerOptions options;
    options.HandlerThreads = 2;
    // With two threads and no queue, a third request at the same time has nowhere to go.
    options.HandlerQueue = 0;
    StartServer(options);
    const std::string slowGet = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::string> slowAnswers(2);
    std::thread first([&] { slowAnswers[0] = Exchange(FServer->Port(), slowGet); });
    // The counter goes up inside the handler, so from here on one thread is surely held and the
    // other is free for /fast.
    for (int i = 0; i < 300 && slow < 1; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(BodyOf(Exchange(FServer->Port(), "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n")), "/fast");
    std::thread second([&] { slowAnswers[1] = Exchange(FServer->Port(), slowGet); });
    for (int i = 0; i < 300 && slow < 2; ++i)
        std::this_thread::sleep_for(5ms);
    testing::internal::CaptureStderr();
    // Both threads are held now. Two requests are refused so that the log can show whether the
    // second adds another line.
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet)), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet)), "HTTP/1.1 503 Service Unavailable");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("127.0.0.1: \"/\" answered 503: every handler thread is busy"), std::string::npos)
        << log;
    // The first and the last place found are the same only if the text occurs once.
    EXPECT_EQ(log.find("answered 503"), log.rfind("answered 503")) << "logged twice: " << log;
    {
        std::lock_guard<std::mutex> lock(gateLock);
        // Set under the lock, so a handler cannot check the flag, find it closed and miss the
        // notification that follows.
        open = true;
    }
    gateChanged.notify_all();
    // The answers are written by these threads and may be read only after the joins.
    first.join();
    second.join();
    for (const auto& a : slowAnswers)
        EXPECT_EQ(BodyOf(a), "/slow");
    // With the slow handlers gone the pool takes requests again.
    EXPECT_EQ(BodyOf(Exchange(FServer->Port(), kGet)), "/");
}

// A deferred answer holds no thread while it waits: with one handler thread
// and no queue, other requests are answered meanwhile. It is given when the
// handler's resume is called, by the work handed over, with the request as it
// came; a resume works once; one dropped uncalled answers 503, and so does
// Stop for those still waiting, whose resume then fails. The same with
// handlers on the I/O threads.
TEST_F(HttpServerTest, DeferredAnswersHoldNoThreadAndComeWhenResumed) {
    for (const std::size_t handlerThreads : {1, 0}) {
        SCOPED_TRACE(std::to_string(handlerThreads) + " handler threads");
        // These locals belong to one pass of the loop and the handler refers to them, so the
        // server must be stopped before the pass ends.
        std::mutex lock;
        std::condition_variable deferred;
        std::vector<THttpResume> resumes;
        FHandler = [&](const THttpRequest& req, THttpResponse& res) {
            if (req.Document != "/later") {
                res.Body = req.Document;
                return;
            }
            // The handler leaves only this function behind and returns; the answer itself waits in
            // the resume that is stored here.
            res.Defer = [&](THttpResume resume) {
                std::lock_guard<std::mutex> held(lock);
                resumes.push_back(std::move(resume));
                deferred.notify_all();
            };
        };
        THttpServerOptions options;
        options.HandlerThreads = handlerThreads;
        options.HandlerQueue = 0;
        options.IoThreads = 1;
        StartServer(options);
        std::vector<std::future<std::string>> later;
        // The requests go out one at a time, each after the former's resume has arrived. That ties
        // resumes[i] to the request with n=i.
        for (int i = 0; i < 3; ++i) {
            later.push_back(std::async(std::launch::async, [this, i] {
                return Exchange(FServer->Port(),
                                "GET /later?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
            }));
            std::unique_lock<std::mutex> held(lock);
            // Generous: a loaded machine may take long to get there; nothing is timed here.
            ASSERT_TRUE(deferred.wait_for(held, 30s,
                                          [&] { return resumes.size() == static_cast<std::size_t>(i + 1); }));
        }
        // Three answers are waiting, yet a plain request gets through, with one handler thread and
        // no queue as well as on the I/O thread.
        EXPECT_EQ(BodyOf(Exchange(FServer->Port(), kGet)), "/");

        // Target carries the n of the request, which shows that each resume brings back its own
        // request.
        const auto echo = [](const THttpRequest& req, THttpResponse& res) {
            res.Body = "later " + req.Target;
        };
        EXPECT_TRUE(resumes[0](echo));
        EXPECT_EQ(BodyOf(later[0].get()), "later /later?n=0");
        EXPECT_FALSE(resumes[0](echo)) << "a resume works once";
        // Clears the stored function without calling it; its destruction has to trigger the 503.
        resumes[1] = nullptr;
        EXPECT_EQ(StatusLine(later[1].get()), "HTTP/1.1 503 Service Unavailable");
        FServer->Stop();
        EXPECT_EQ(StatusLine(later[2].get()), "HTTP/1.1 503 Service Unavailable");
        // The connection is gone, so a late resume reports false and its work has no answer to
        // fill.
        EXPECT_FALSE(resumes[2](echo));
        resumes.clear();
    }
}

// Handlers that never wait may run on the I/O threads.
TEST_F(HttpServerTest, HandlersOnTheIoThreadsAnswerLikePooledOnes) {
    THttpServerOptions options;
    // 0 means no pool at all. The answers must look the same, including the length a HEAD reports.
    options.HandlerThreads = 0;
    options.IoThreads = 1;
    StartServer(options);
    EXPECT_EQ(BodyOf(Exchange(FServer->Port(), kGet)), "{\"Data\":[]}");
    const std::string answer = Exchange(FServer->Port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(answer.find("Content-Length: 11\r\n"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(answer), "");
}

// Connections that queue up while the I/O thread is busy are all taken
// afterwards, however many more than one batch: the listener reports only
// new arrivals, and none follow here.
TEST_F(HttpServerTest, ABacklogLongerThanOneBatchIsTakenWithoutNewArrivals) {
    // exchange hands true to the first request and false to those after it, so a single request
    // sleeps.
    std::atomic<bool> first{true};
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        if (first.exchange(false))
            std::this_thread::sleep_for(500ms); // holds the only I/O thread
        res.Body = "ok";
    };
    THttpServerOptions options;
    options.IoThreads = 1;
    options.HandlerThreads = 0;
    // All 301 connections come from one address, so the cap per address has to lie above that.
    options.MaxConnectionsPerAddress = 1000;
    StartServer(options);
    std::thread holder([&] { Exchange(FServer->Port(), kGet); });
    // Gives the holder's request time to reach its handler; the 300 connections after it then pile
    // up in the listener's backlog.
    std::this_thread::sleep_for(100ms);
    std::vector<int> queued;
    for (int i = 0; i < 300; ++i) {
        queued.push_back(ConnectLoopback(FServer->Port()));
        ::send(queued.back(), kGet.data(), kGet.size(), MSG_NOSIGNAL);
    }
    int answered = 0;
    // One deadline for all 300 together. The time left is cut at 0, as a late connection would
    // otherwise be given a negative limit.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (const int fd : queued) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        answered += BodyOf(test::ReadUntilClosed(fd, std::max(left, 0ms)).Bytes) == "ok" ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(answered, 300);
    holder.join();
}

TEST_F(HttpServerTest, ListensOnlyOnTheBindAddress) {
    THttpServerOptions options;
    options.BindAddress = "127.0.0.2";
    StartServer(options);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet, "127.0.0.1", "127.0.0.2")), "HTTP/1.1 200 OK");
    // The same port on the other loopback address: a server that listened on all addresses would
    // accept this.
    EXPECT_EQ(ConnectLoopback(FServer->Port(), "127.0.0.1", "127.0.0.1"), -1);

    THttpServerOptions elsewhere;
    elsewhere.BindAddress = "192.0.2.1"; // documentation range: on no interface of this machine
    THttpServer unbindable([](const THttpRequest&, THttpResponse&) {}, elsewhere);
    // The failed bind comes out of Start, not out of the constructor, and leaves the server
    // inactive.
    EXPECT_THROW(unbindable.Start(0), EOSError);
    EXPECT_FALSE(unbindable.Active());

    for (const char* bad : {"", "localhost", "1.2.3", "127.0.0.1:80", "::1 "})
        EXPECT_THROW(CheckListenAddress(bad, "-bind"), EConvertError) << bad;
    for (const char* good : {"0.0.0.0", "::", "127.0.0.1", "::1", "fe80::1"})
        EXPECT_NO_THROW(CheckListenAddress(good, "-bind")) << good;
}

TEST_F(HttpServerTest, ConnectionsOverTheCapAreRefusedAndStopWaitsForHandlers) {
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    std::atomic<int> inHandler{0};
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        ++inHandler;
        std::unique_lock<std::mutex> lock(gateLock);
        // The limit of 3 s keeps a failing test from hanging; the opener lets the handlers go much
        // sooner.
        gateChanged.wait_for(lock, 3s, [&] { return open; });
        res.Body = "done";
    };
    THttpServerOptions options;
    // This cap counts the connections from all addresses together.
    options.MaxConnections = 2;
    StartServer(options);
    std::vector<std::thread> clients;
    std::vector<std::string> answers(2);
    for (int i = 0; i < 2; ++i)
        clients.emplace_back(
            [&, i] { answers[i] = Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"); });
    // Both connections must be inside their handlers before the third one comes, or it might take
    // a free place.
    for (int i = 0; i < 300 && inHandler < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(inHandler, 2);
    const std::string refused = Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // A refusal may arrive as a 503 or as a bare close; what counts is that the handler is not
    // entered a third time.
    EXPECT_TRUE(refused.empty() || StatusLine(refused) == "HTTP/1.1 503 Service Unavailable") << refused;
    EXPECT_EQ(inHandler, 2);

    // Opens the gate from another thread, because this one is about to block in Stop.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
        gateChanged.notify_all();
    });
    // Read before Stop, for the check at the end that nobody listens there any more.
    const std::uint16_t port = FServer->Port();
    FServer->Stop(); // must wait for both running handlers
    // Had Stop returned without waiting for the handlers, the gate would most likely still be
    // closed.
    EXPECT_TRUE(open);
    EXPECT_EQ(FServer->LiveConnections(), 0u);
    opener.join();
    for (auto& c : clients)
        c.join();
    // The handlers that were running got their answers out whole, even though Stop had already
    // been called.
    for (const auto& a : answers)
        EXPECT_EQ(BodyOf(a), "done");
    EXPECT_EQ(ConnectLoopback(port), -1) << "still listening after Stop";
}

TEST_F(HttpServerTest, StopCutsConnectionsStillReadingTheirRequest) {
    StartServer();
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    // Stop has something to cut only once the server has counted the connection.
    for (int i = 0; i < 200 && FServer->LiveConnections() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    const auto started = std::chrono::steady_clock::now();
    FServer->Stop();
    // The client sends nothing, so a Stop that waited for the request would take as long as the
    // head may take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ::close(fd);
}

TEST_F(HttpServerTest, PortInUseThrowsAndServerRestarts) {
    StartServer();
    // The second server shares nothing with the first but the port, so the refusal comes from the
    // system.
    THttpServer second([](const THttpRequest&, THttpResponse&) {});
    EXPECT_THROW(second.Start(FServer->Port()), std::exception);
    EXPECT_FALSE(second.Active());
    FServer->Stop();
    // The same object starts again after Stop, with its handler and options kept; the port may be
    // a new one.
    FServer->Start(0);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
}

// ---- Streamed answers --------------------------------------------------------

// The body of a chunked answer: its pieces in order, and whether the last
// chunk (size 0) ended it.
struct TChunkedBody {
    std::vector<std::string> Pieces;
    bool Ended = false;
};

// Each chunk is its size in hex, a line end, the data and another line end. For
// "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, the piece is read from 3 and pos moves
// to 1 + 2 + 5 + 2 = 10. There the size is 0, its line ends at 11, and 11 + 4 = 15 is the whole
// length, so Ended is true.
TChunkedBody DecodeChunked(const std::string& body) {
    TChunkedBody result;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t lineEnd = body.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            break;
        const std::size_t size = std::stoul(body.substr(pos, lineEnd - pos), nullptr, 16);
        if (size == 0) {
            // The end counts only if nothing comes after it; stray bytes behind the last chunk
            // leave Ended false.
            result.Ended = body.compare(lineEnd, 4, "\r\n\r\n") == 0 && lineEnd + 4 == body.size();
            break;
        }
        // A chunk that is cut short is dropped, so a broken answer yields its whole pieces and
        // Ended stays false.
        if (lineEnd + 2 + size + 2 > body.size() || body.compare(lineEnd + 2 + size, 2, "\r\n") != 0)
            break;
        result.Pieces.push_back(body.substr(lineEnd + 2, size));
        pos = lineEnd + 2 + size + 2;
    }
    return result;
}

// `count` pieces "piece <i>;" of `size` bytes each.
std::string PieceText(int i, std::size_t size) {
    std::string piece = "piece " + std::to_string(i) + ";";
    // Fills up with a letter that changes from piece to piece, 'b' for piece 1 and again for piece
    // 27, so swapped pieces show. A size below the length of the text would cut the number off.
    piece.resize(size, static_cast<char>('a' + i % 26));
    return piece;
}

// The last piece comes together with false: for a count of 3 the calls return true, true, false.
// Each producer has its own next and starts at piece 0, while calls is shared by reference and
// must outlive the stream.
THttpBodyProducer CountingProducer(int count, std::size_t size, std::atomic<int>& calls) {
    return [count, size, &calls, next = 0](std::string& chunk) mutable {
        ++calls;
        chunk = PieceText(next++, size);
        return next < count;
    };
}

// "head;" is what the handlers put into Body; it goes out ahead of the produced pieces.
std::string Expected(int count, std::size_t size) {
    std::string text = "head;";
    for (int i = 0; i < count; ++i)
        text += PieceText(i, size);
    return text;
}

TEST_F(HttpServerTest, StreamedAnswerArrivesWholeInChunksAndHeadCallsNoProducer) {
    std::atomic<int> calls{0};
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        res.ContentType = "text/csv";
        res.Body = "head;";
        res.BodyProducer = CountingProducer(40, 3000, calls);
    };
    StartServer();
    const std::string answer = Exchange(FServer->Port(), kGet);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    // Keeps the line end of the last header, so that a search for a header with its "\r\n" also
    // finds the last one.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/csv\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    const TChunkedBody body = DecodeChunked(BodyOf(answer));
    EXPECT_TRUE(body.Ended);
    // 1 + 40: pieces of 3000 bytes are neither joined nor split on the way.
    EXPECT_EQ(body.Pieces.size(), 41u) << "the body, then one chunk per piece";
    std::string joined;
    for (const std::string& piece : body.Pieces)
        joined += piece;
    // Compared inside EXPECT_TRUE, so a failure prints the size and not two texts of 120005 bytes.
    EXPECT_TRUE(joined == Expected(40, 3000)) << joined.size() << " bytes";
    // The producer is not called again after it has returned false.
    EXPECT_EQ(calls, 40);

    // HTTP/1.0 knows no chunks: the close ends the body.
    const std::string old = Exchange(FServer->Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(old), "HTTP/1.0 200 OK");
    EXPECT_EQ(old.find("Transfer-Encoding"), std::string::npos) << old.substr(0, 300);
    EXPECT_TRUE(BodyOf(old) == Expected(40, 3000)) << BodyOf(old).size() << " bytes";

    // The HTTP/1.0 request has run a producer of its own and raised the count further, so it
    // starts afresh for the HEAD.
    calls = 0;
    const std::string head2 = Exchange(FServer->Port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(head2), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(head2), "");
    EXPECT_EQ(calls, 0);
}

// Without a pool the producer runs on the I/O thread, a turn of the event
// loop per piece, however many pieces there are.
TEST_F(HttpServerTest, StreamedAnswerWithoutAPoolArrivesWhole) {
    std::atomic<int> calls{0};
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        res.Body = "head;";
        // Piece 99999 is exactly 12 characters long, so no number is cut off. A server that nested
        // one call per piece would go 100000 calls deep here.
        res.BodyProducer = CountingProducer(100000, 12, calls);
    };
    THttpServerOptions options;
    options.HandlerThreads = 0;
    options.IoThreads = 1;
    StartServer(options);
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    ::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL);
    // Sent by hand rather than through Exchange, whose limit of 3 s may be too short for this many
    // turns.
    const std::string answer = test::ReadUntilClosed(fd, 30s).Bytes;
    ::close(fd);
    const TChunkedBody body = DecodeChunked(BodyOf(answer));
    EXPECT_TRUE(body.Ended);
    std::string joined;
    for (const std::string& piece : body.Pieces)
        joined += piece;
    EXPECT_TRUE(joined == Expected(100000, 12)) << joined.size() << " bytes";
}

// The write deadline counts from the last progress: a client that takes a
// streamed answer slowly, in many times the deadline, gets all of it.
TEST_F(HttpServerTest, StreamedAnswerToASlowButSteadyReaderIsNotCut) {
    std::atomic<int> calls{0};
    // 128 pieces of 64 KiB are 8 MiB. With at most 32 KiB per read and 10 ms of sleep before each,
    // the reader needs at least 256 rounds, over 2.5 s, more than six times the deadline of 400
    // ms.
    constexpr int kPieces = 128;
    constexpr std::size_t kSize = 64 * 1024;
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        res.Body = "head;";
        res.BodyProducer = CountingProducer(kPieces, kSize, calls);
    };
    THttpServerOptions options;
    options.WriteTimeout = 400ms;
    StartServer(options);
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    ::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL);
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    char buffer[32 * 1024];
    for (;;) {
        std::this_thread::sleep_for(10ms);
        pollfd p{fd, POLLIN, 0};
        // Gives up after 5 s without data; the check for the last chunk then fails.
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto took = std::chrono::steady_clock::now() - started;
    // Guards the test's own premise: a reader that was done within a few deadlines would show
    // nothing about progress.
    EXPECT_GT(took, 4 * options.WriteTimeout) << "the reader was not slow; the test proves nothing";
    const TChunkedBody body = DecodeChunked(BodyOf(answer));
    EXPECT_TRUE(body.Ended) << answer.size() << " bytes arrived";
    std::string joined;
    for (const std::string& piece : body.Pieces)
        joined += piece;
    EXPECT_TRUE(joined == Expected(kPieces, kSize)) << joined.size() << " bytes";
}

// A client that stops reading is cut at the deadline; meanwhile its stream
// holds no handler thread, so the only one serves other requests.
TEST_F(HttpServerTest, StreamNobodyReadsIsCutAtTheDeadlineAndHoldsNoHandlerThread) {
    std::atomic<int> calls{0};
    FHandler = [&](const THttpRequest& req, THttpResponse& res) {
        res.Body = req.Document;
        if (req.Document == "/endless")
            res.BodyProducer = [&calls](std::string& chunk) {
                // Returns true without end, so nothing but the server can stop this stream.
                ++calls;
                chunk.assign(64 * 1024, 'x');
                return true;
            };
    };
    THttpServerOptions options;
    options.WriteTimeout = 300ms;
    options.HandlerThreads = 1;
    options.HandlerQueue = 0;
    StartServer(options);
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    const std::string endless = "GET /endless HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, endless.data(), endless.size(), MSG_NOSIGNAL); // and never reads
    // The stream fills the socket's buffers a piece per handler task; once
    // the pieces have stopped (well before the deadline), none of its tasks
    // runs. A request sent while one still ran would find the one thread busy.
    int seen = -1;
    // Waits until at least two pieces were made and the count has stood still for ten looks in a
    // row, about 100 ms of the 300 ms deadline. A change sets still back to 0.
    for (int i = 0, still = 0; i < 400 && (calls < 2 || still < 10); ++i) {
        std::this_thread::sleep_for(10ms);
        const int now = calls;
        still = now == seen ? still + 1 : 0;
        seen = now;
    }
    ASSERT_GE(calls, 2);
    // With one thread and no queue this would be a 503 if the stalled stream still held the
    // thread.
    EXPECT_EQ(BodyOf(Exchange(FServer->Port(), "GET /page HTTP/1.1\r\nHost: x\r\n\r\n")), "/page");
    for (int i = 0; i < 500 && FServer->LiveConnections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(FServer->LiveConnections(), 0u) << "the stream is still being written";
    // Being off the count of connections is not enough: the producer must be left alone too, so
    // its count is compared again after 100 ms.
    const int callsAtCut = calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, callsAtCut) << "the producer is still called";
    ::close(fd);
}

TEST_F(HttpServerTest, ProducerThatThrowsCutsTheConnectionWithOneLogLine) {
    FHandler = [](const THttpRequest&, THttpResponse& res) {
        // Two pieces, then an error. The 200 has gone out by that time, so the failure can no
        // longer be told by a status.
        res.BodyProducer = [next = 0](std::string& chunk) mutable {
            if (next == 2)
                throw EReadError("day file unreadable");
            chunk = "piece " + std::to_string(next++);
            return true;
        };
    };
    StartServer();
    testing::internal::CaptureStderr();
    const std::string answer = Exchange(FServer->Port(), "GET /x.csv HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    const TChunkedBody body = DecodeChunked(BodyOf(answer));
    // The missing last chunk is how the client learns that the answer was cut.
    EXPECT_FALSE(body.Ended) << "a cut answer must not look complete";
    // Body was left empty and adds no chunk; a chunk of size 0 would have ended the answer before
    // the first piece.
    EXPECT_EQ(body.Pieces, (std::vector<std::string>{"piece 0", "piece 1"}));
    EXPECT_NE(log.find("127.0.0.1: \"/x.csv\" cut after "), std::string::npos) << log;
    EXPECT_NE(log.find("day file unreadable"), std::string::npos) << log;
    // The first line end is also the last character, so there is exactly one line.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
}

// MaxStreams bounds the producers alive at once; one more is answered 503,
// and a stream that ends gives its place back.
TEST_F(HttpServerTest, StreamsPastTheBoundAre503AndStopCutsTheOthers) {
    std::atomic<int> live{0};
    std::atomic<int> mostLive{0};
    // Counts a producer from its first call until its state is destroyed. Called matters because
    // refused requests build a producer too, as does the temporary this one is copied from;
    // neither was called, so their destructors leave the count alone.
    struct TLive {
        std::atomic<int>& Live;
        bool Called = false;
        ~TLive() {
            if (Called)
                --Live;
        }
    };
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        // Shared, because a std::function may be copied: all copies then hold one state, and the
        // count drops when the last of them goes.
        auto state = std::make_shared<TLive>(TLive{live});
        res.BodyProducer = [&, state](std::string& chunk) {
            if (!state->Called) {
                state->Called = true;
                const int now = ++live;
                int most = mostLive;
                // Raises the maximum without a lock. When another thread gets in between, the
                // exchange fails and loads the newer value into most, and the loop ends if that is
                // already as high.
                while (now > most && !mostLive.compare_exchange_weak(most, now)) {
                }
            }
            chunk.assign(64 * 1024, 'y');
            return true;
        };
    };
    THttpServerOptions options;
    options.MaxStreams = 2;
    // Long enough that no stream runs into its deadline during the test; they end by a close or by
    // Stop.
    options.WriteTimeout = 30s;
    StartServer(options);
    std::vector<int> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(ConnectLoopback(FServer->Port()));
        ASSERT_GE(readers.back(), 0);
        ::send(readers.back(), kGet.data(), kGet.size(), MSG_NOSIGNAL); // and never read
    }
    // Both places are surely taken once both producers have been called.
    for (int i = 0; i < 300 && live < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(live, 2);
    testing::internal::CaptureStderr();
    // Six at the same time, so that they compete for a place that must not exist.
    std::vector<std::thread> more;
    std::vector<std::string> answers(6);
    for (std::size_t i = 0; i < answers.size(); ++i)
        more.emplace_back([&, i] { answers[i] = Exchange(FServer->Port(), kGet); });
    for (auto& t : more)
        t.join();
    const std::string log = testing::internal::GetCapturedStderr();
    for (const std::string& a : answers)
        EXPECT_EQ(StatusLine(a), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(log.find("2 streamed answers are under way"), std::string::npos) << log;
    EXPECT_EQ(mostLive, 2);

    ::close(readers[0]);
    // The place comes back only when the server has noticed the close and let go of the producer.
    for (int i = 0; i < 500 && live > 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(live, 1) << "the closed client's stream still holds its place";
    readers.push_back(ConnectLoopback(FServer->Port()));
    ::send(readers.back(), kGet.data(), kGet.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 300 && live < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(live, 2) << "the freed place was not given again";
    // A third producer alive even for a moment would have left 3 here.
    EXPECT_EQ(mostLive, 2);

    // Stop does not wait for the write deadline of streams nobody reads.
    const auto started = std::chrono::steady_clock::now();
    FServer->Stop();
    // Well below the write deadline of 30 s, which Stop would otherwise have had to sit out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Stop has released the producers by the time it returns, not merely closed their sockets.
    EXPECT_EQ(live, 0);
    // Starts at 1 because the first one is closed already; its number may belong to another
    // descriptor by now.
    for (std::size_t i = 1; i < readers.size(); ++i)
        ::close(readers[i]);
}

TEST(HttpHelpers, DecodeAndSanitize) {
    // A '%' without two hex digits behind it stays as it is, at the end of the text too. '+' turns
    // into a blank only when the flag asks for it.
    EXPECT_EQ(UrlDecode("a%20b+c%zz%4", false), "a b+c%zz%4");
    EXPECT_EQ(UrlDecode("a+b", true), "a b");
    // Of the control characters only the tab is kept.
    EXPECT_EQ(SanitizeHeaderText("a\r\nb\tc\x01\x7f"), "ab\tc");
    std::vector<std::string> params;
    AppendParams("a=1&&b&=x", params);
    // A name without '=' and a value without a name are both kept as written; only the empty piece
    // goes.
    EXPECT_EQ(params, (std::vector<std::string>{"a=1", "b", "=x"}));
}

} // namespace
} // namespace vyr
