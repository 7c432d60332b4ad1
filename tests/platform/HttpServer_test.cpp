#include "platform/net/HttpServer.h"

#include "platform/core/Errors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// A connection from `from` to `to` (both IPv4 loopback addresses: any
// 127.x.y.z works as a client address on Linux); -1 when refused.
int ConnectLoopback(std::uint16_t port, const char* from = "127.0.0.1", const char* to = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes or the time is up.
std::string ReadAll(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return text;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Exchange(std::uint16_t port, const std::string& request, const char* from = "127.0.0.1",
                     const char* to = "127.0.0.1") {
    const int fd = ConnectLoopback(port, from, to);
    if (fd < 0)
        return "connect failed";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = ReadAll(fd, 3s);
    ::close(fd);
    return answer;
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

class HttpServerTest : public ::testing::Test {
  protected:
    void StartServer(THttpServerOptions options = {}) {
        FServer = std::make_unique<THttpServer>(
            [this](const THttpRequest& req, THttpResponse& res) {
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FLast = req;
                }
                FHandler(req, res);
            },
            options);
        FServer->Start(0);
        ASSERT_NE(FServer->Port(), 0);
    }
    THttpRequest Last() {
        std::lock_guard<std::mutex> lock(FLock);
        return FLast;
    }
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
    const std::string date = answer.substr(at + 6, answer.find("\r\n", at) - at - 6);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(before);
    EXPECT_TRUE(date == HttpDate(seconds) ||
                date == HttpDate(std::chrono::floor<std::chrono::seconds>(after)))
        << date;
}

// A 304 stands for a body the client has: none is sent, nor a length that
// would speak of it; the validators go out. The handler sees the request's
// headers it answers by.
TEST_F(HttpServerTest, NotModifiedGoesOutWithoutBodyOrLength) {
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
    for (const char* text :
         {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nob 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:3x GMT", "Sun, 06 Nov 1994 08:49:37 GMT "})
        EXPECT_FALSE(ParseHttpDate(text).has_value()) << text;
}

TEST(HttpHelpers, HttpDateIsTheFixedEnglishForm) {
    using namespace std::chrono;
    EXPECT_EQ(HttpDate(sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37}),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(sys_days{year{2026} / December / 31} + hours{23} + minutes{59} + seconds{59}),
              "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST_F(HttpServerTest, HeadGetsHeadersWithoutBody) {
    StartServer();
    const std::string answer = Exchange(FServer->Port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Length: 11\r\n"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(answer), "");
}

TEST_F(HttpServerTest, DocumentAndParamsAreDecodedFormFieldsFirst) {
    StartServer();
    const std::string form = "Width=10&Name=a+b%21";
    Exchange(FServer->Port(), "POST /sub%20dir/x.vyr?Format=json&q=1+2&&Plus=%2B HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                              "Content-Length: " +
                                  std::to_string(form.size()) + "\r\n\r\n" + form);
    const THttpRequest req = Last();
    EXPECT_EQ(req.Target, "/sub%20dir/x.vyr?Format=json&q=1+2&&Plus=%2B");
    EXPECT_EQ(req.Document, "/sub dir/x.vyr");
    EXPECT_EQ(req.Params,
              (std::vector<std::string>{"Width=10", "Name=a b!", "Format=json", "q=1 2", "Plus=+"}));
    EXPECT_EQ(req.Header("content-TYPE"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(req.Body, form);

    Exchange(FServer->Port(), "POST /p?a=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                              "Content-Length: 3\r\n\r\nb=2");
    EXPECT_EQ(Last().Params, (std::vector<std::string>{"a=1"})) << "a body that is no form adds no params";
}

TEST_F(HttpServerTest, OversizedHeaderAndBodyAreRefused) {
    THttpServerOptions options;
    options.BodyLimit = 1000;
    StartServer(options);
    const std::string bigHeader =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n";
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), bigHeader)).substr(0, 12), "HTTP/1.1 431");
    const std::string bigBody =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b');
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), bigBody)).substr(0, 12), "HTTP/1.1 413");
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "NONSENSE\r\n\r\n")).substr(0, 12), "HTTP/1.1 400");
}

TEST_F(HttpServerTest, ReasonAndHeaderValuesCannotInjectLines) {
    FHandler = [](const THttpRequest& req, THttpResponse& res) {
        res.Status = 404;
        res.Reason = "Wrong Param " + req.Document.substr(1);
        res.AddHeader("Content-Disposition", "attachment; filename=\"" + req.Document.substr(1) + "\";");
        res.AddHeader("Bad\r\nName", "v");
    };
    StartServer();
    const std::string answer =
        Exchange(FServer->Port(), "GET /x%0D%0ASet-Cookie:%20a=b HTTP/1.1\r\nHost: x\r\n\r\n");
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
    for (std::size_t i = 0; i <= MaxRequestParams; ++i)
        query += "p" + std::to_string(i) + "=1&";
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "GET /?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 400 Too Many Parameters");
    EXPECT_EQ(Last().Target, "") << "the handler saw it";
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
    options.HeadTimeout = 300ms;
    options.BodyTimeout = 1500ms;
    StartServer(options);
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
        if (!c.Later.empty()) {
            std::this_thread::sleep_for(700ms);
            ::send(fd, c.Later.data(), c.Later.size(), MSG_NOSIGNAL);
        }
        // Far beyond both deadlines: a connection still open by then was not cut.
        const std::string answer = ReadAll(fd, 6s);
        EXPECT_EQ(StatusLine(answer), c.Expected) << c.Name;
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        EXPECT_TRUE(::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            << c.Name << ": connection not closed";
        ::close(fd);
    }
    EXPECT_EQ(Last().Body, "1234567890");
}

// A client that does not take its answer is cut by the write deadline and
// stops counting against the caps.
TEST_F(HttpServerTest, AnswerNobodyTakesIsCutByTheWriteDeadline) {
    FHandler = [](const THttpRequest&, THttpResponse& res) { res.Body.assign(64 * 1024 * 1024, 'x'); };
    THttpServerOptions options;
    options.WriteTimeout = 300ms;
    StartServer(options);
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    ::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL); // and never reads
    for (int i = 0; i < 100 && FServer->LiveConnections() == 0; ++i)
        std::this_thread::sleep_for(10ms);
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
    for (int i = 0; i < 3; ++i)
        held.push_back(ConnectLoopback(FServer->Port()));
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
    for (int i = 0; i < 300 && FServer->LiveConnections() > 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet)), "HTTP/1.1 200 OK");
    held.push_back(ConnectLoopback(FServer->Port()));
    for (int i = 0; i < 300 && FServer->LiveConnections() < 3; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "")), "HTTP/1.1 503 Service Unavailable");
    const std::string log = testing::internal::GetCapturedStderr();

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
    options.HandlerQueue = 0;
    StartServer(options);
    const std::string slowGet = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::string> slowAnswers(2);
    std::thread first([&] { slowAnswers[0] = Exchange(FServer->Port(), slowGet); });
    for (int i = 0; i < 300 && slow < 1; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(BodyOf(Exchange(FServer->Port(), "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n")), "/fast");
    std::thread second([&] { slowAnswers[1] = Exchange(FServer->Port(), slowGet); });
    for (int i = 0; i < 300 && slow < 2; ++i)
        std::this_thread::sleep_for(5ms);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet)), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), kGet)), "HTTP/1.1 503 Service Unavailable");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("127.0.0.1: \"/\" answered 503: every handler thread is busy"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("answered 503"), log.rfind("answered 503")) << "logged twice: " << log;
    {
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    first.join();
    second.join();
    for (const auto& a : slowAnswers)
        EXPECT_EQ(BodyOf(a), "/slow");
    EXPECT_EQ(BodyOf(Exchange(FServer->Port(), kGet)), "/");
}

// Handlers that never wait may run on the I/O threads.
TEST_F(HttpServerTest, HandlersOnTheIoThreadsAnswerLikePooledOnes) {
    THttpServerOptions options;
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
    std::atomic<bool> first{true};
    FHandler = [&](const THttpRequest&, THttpResponse& res) {
        if (first.exchange(false))
            std::this_thread::sleep_for(500ms); // holds the only I/O thread
        res.Body = "ok";
    };
    THttpServerOptions options;
    options.IoThreads = 1;
    options.HandlerThreads = 0;
    options.MaxConnectionsPerAddress = 1000;
    StartServer(options);
    std::thread holder([&] { Exchange(FServer->Port(), kGet); });
    std::this_thread::sleep_for(100ms);
    std::vector<int> queued;
    for (int i = 0; i < 300; ++i) {
        queued.push_back(ConnectLoopback(FServer->Port()));
        ::send(queued.back(), kGet.data(), kGet.size(), MSG_NOSIGNAL);
    }
    int answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (const int fd : queued) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        answered += BodyOf(ReadAll(fd, std::max(left, 0ms))) == "ok" ? 1 : 0;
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
    EXPECT_EQ(ConnectLoopback(FServer->Port(), "127.0.0.1", "127.0.0.1"), -1);

    THttpServerOptions elsewhere;
    elsewhere.BindAddress = "192.0.2.1"; // documentation range: on no interface of this machine
    THttpServer unbindable([](const THttpRequest&, THttpResponse&) {}, elsewhere);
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
        gateChanged.wait_for(lock, 3s, [&] { return open; });
        res.Body = "done";
    };
    THttpServerOptions options;
    options.MaxConnections = 2;
    StartServer(options);
    std::vector<std::thread> clients;
    std::vector<std::string> answers(2);
    for (int i = 0; i < 2; ++i)
        clients.emplace_back(
            [&, i] { answers[i] = Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"); });
    for (int i = 0; i < 300 && inHandler < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(inHandler, 2);
    const std::string refused = Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(refused.empty() || StatusLine(refused) == "HTTP/1.1 503 Service Unavailable") << refused;
    EXPECT_EQ(inHandler, 2);

    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
        gateChanged.notify_all();
    });
    const std::uint16_t port = FServer->Port();
    FServer->Stop(); // must wait for both running handlers
    EXPECT_TRUE(open);
    EXPECT_EQ(FServer->LiveConnections(), 0u);
    opener.join();
    for (auto& c : clients)
        c.join();
    for (const auto& a : answers)
        EXPECT_EQ(BodyOf(a), "done");
    EXPECT_EQ(ConnectLoopback(port), -1) << "still listening after Stop";
}

TEST_F(HttpServerTest, StopCutsConnectionsStillReadingTheirRequest) {
    StartServer();
    const int fd = ConnectLoopback(FServer->Port());
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 200 && FServer->LiveConnections() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    const auto started = std::chrono::steady_clock::now();
    FServer->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ::close(fd);
}

TEST_F(HttpServerTest, PortInUseThrowsAndServerRestarts) {
    StartServer();
    THttpServer second([](const THttpRequest&, THttpResponse&) {});
    EXPECT_THROW(second.Start(FServer->Port()), std::exception);
    EXPECT_FALSE(second.Active());
    FServer->Stop();
    FServer->Start(0);
    EXPECT_EQ(StatusLine(Exchange(FServer->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST(HttpHelpers, DecodeAndSanitize) {
    EXPECT_EQ(UrlDecode("a%20b+c%zz%4", false), "a b+c%zz%4");
    EXPECT_EQ(UrlDecode("a+b", true), "a b");
    EXPECT_EQ(SanitizeHeaderText("a\r\nb\tc\x01\x7f"), "ab\tc");
    std::vector<std::string> params;
    AppendParams("a=1&&b&=x", params);
    EXPECT_EQ(params, (std::vector<std::string>{"a=1", "b", "=x"}));
}

} // namespace
} // namespace vyr
