/*
 * Runs HttpGet against a real server on the loopback address, and against sockets that refuse or
 * stay silent. An answer with a 2xx status returns its body byte for byte; other outcomes must
 * surface as EHttpError, with the status where there was one. Each server starts on port 0, so the
 * kernel picks a free port, which is read back after the start.
 */
#include "platform/net/HttpClient.h"
#include "platform/net/HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vyr {
namespace {

using namespace std::chrono_literals;

TEST(HttpGet, ReturnsTheBodyOfA2xxAnswer) {
    std::string seenDocument;
    THttpServer server([&](const THttpRequest& req, THttpResponse& res) {
        seenDocument = req.Document;
        // The length is given because the body holds a zero byte: 11 characters of JSON, the zero
        // and an x. Without it the string would end at the zero.
        res.Body = std::string("{\"Data\":[]}\0x", 13);
    });
    server.Start(0);
    EXPECT_EQ(HttpGet("127.0.0.1", server.Port(), "/", 2s, 2s), std::string("{\"Data\":[]}\0x", 13));
    EXPECT_EQ(seenDocument, "/");
}

TEST(HttpGet, EmptyBodyIsAnEmptyString) {
    THttpServer server([](const THttpRequest&, THttpResponse&) {});
    server.Start(0);
    EXPECT_EQ(HttpGet("127.0.0.1", server.Port(), "/", 2s, 2s), "");
}

TEST(HttpGet, Non2xxStatusThrowsWithTheStatus) {
    // 302 is among the errors: a redirect is reported, not followed.
    for (int status : {404, 500, 302}) {
        THttpServer server([status](const THttpRequest&, THttpResponse& res) {
            res.Status = status;
            res.Body = "no";
        });
        server.Start(0);
        try {
            HttpGet("127.0.0.1", server.Port(), "/", 2s, 2s);
            ADD_FAILURE() << "no error for " << status;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Status(), status);
        }
    }
}

TEST(HttpGet, RefusedConnectionThrows) {
    // The port comes from a server that has just gone, so it is known to have no listener.
    std::uint16_t port;
    {
        THttpServer server([](const THttpRequest&, THttpResponse&) {});
        server.Start(0);
        port = server.Port();
    } // nobody listens there any more
    EXPECT_THROW(HttpGet("127.0.0.1", port, "/", 2s, 2s), EHttpError);
}

TEST(HttpGet, SilentServerRunsIntoTheReadDeadline) {
    // A listener that accepts (through the backlog) but never answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // The socket was bound to port 0; the port it really got has to be asked for.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto started = std::chrono::steady_clock::now();
    try {
        // The kernel completes the connect by itself, so the limit of 1 s for connecting is met
        // and the 200 ms for reading must end the call.
        HttpGet("127.0.0.1", ntohs(addr.sin_port), "/", 1s, 200ms);
        ADD_FAILURE() << "no error from a silent server";
    } catch (const EHttpError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ::close(fd);
}

} // namespace
} // namespace vyr
