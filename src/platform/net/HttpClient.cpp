/*
 * Performs one GET on an io_context of its own, which the calling thread runs until the work is
 * done. After the name look-up come two runs: one for the connect, one for writing the request and
 * reading the answer. The handlers store their outcome in the shared ec, which is checked after
 * each run.
 */
#include "platform/net/HttpClient.h"

#include <utility>

#include <boost/asio/post.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vyr {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

std::string Url(const std::string& host, std::uint16_t port, const std::string& path) {
    return "http://" + host + ":" + std::to_string(port) + path;
}

[[noreturn]] void Fail(const std::string& what, const std::string& url, const beast::error_code& ec) {
    if (ec == beast::error::timeout)
        throw EHttpError(what + " " + url + ": timed out");
    throw EHttpError(what + " " + url + ": " + ec.message());
}

} // namespace

std::string HttpGet(const std::string& host, std::uint16_t port, const std::string& path,
                    std::chrono::milliseconds connectTimeout, std::chrono::milliseconds readTimeout,
                    std::stop_token stop) {
    const std::string url = Url(host, port, path);
    net::io_context ioc{1};
    beast::error_code ec;
    tcp::resolver resolver(ioc);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec)
        Fail("Unable to resolve", url, ec);

    beast::tcp_stream stream(ioc);
    // Runs on the io_context, so it meets the operation that is pending when
    // it runs; declared after the stream, so it is gone before the stream.
    std::stop_callback cancel(stop, [&] { net::post(ioc, [&] { stream.cancel(); }); });
    // Checked after the callback is registered: a stop from before is seen here, a later one
    // reaches the callback, and none falls between.
    if (stop.stop_requested())
        throw EHttpError("GET " + url + ": stopped");
    // connectTimeout starts counting here, after the look-up.
    stream.expires_after(connectTimeout);
    stream.async_connect(endpoints, [&ec](beast::error_code e, const tcp::endpoint&) { ec = e; });
    ioc.run();
    // A run that is out of work leaves the context stopped. Without the restart the second run
    // would return at once, with ec still clear and nothing read.
    ioc.restart();
    if (ec)
        Fail("Unable to connect to", url, ec);

    http::request<http::empty_body> request{http::verb::get, path.empty() ? "/" : path, 11};
    request.set(http::field::host, host);
    request.keep_alive(false);

    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // Set once for write and read together, so it limits the whole exchange and not each piece
    // received.
    stream.expires_after(readTimeout);
    http::async_write(stream, request, [&](beast::error_code e, std::size_t) {
        ec = e;
        if (!e)
            http::async_read(stream, buffer, response, [&ec](beast::error_code r, std::size_t) { ec = r; });
    });
    ioc.run();
    if (ec)
        Fail("Unable to get", url, ec);

    const unsigned status = response.result_int();
    // Redirects are not followed; a 301 ends up here as well.
    if (status < 200 || status > 299)
        throw EHttpError("GET " + url + " answered " + std::to_string(status) + " " +
                             std::string(response.reason()),
                         static_cast<int>(status));
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    // body() returns a reference, so without the move the text would be copied.
    return std::move(response.body());
}

} // namespace vyr
