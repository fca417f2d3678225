#pragma once
// A fresh TCP connection on the server loop: it reads one HTTP request and either hands
// the socket to a WebSocket connection (an upgrade the behaviour accepts) or serves one of
// the plug-ins' HTTP routes.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "framework/HttpHandler.h"
#include "server/WsConnection.h"

namespace Vorn::Server {

// Routes by path ("/<plug-in>/<handler>"): GET routes get the query text, POST routes the body.
struct HttpRoutes {
    std::map<std::string, std::shared_ptr<Core::HttpHandler>> get;
    std::map<std::string, std::shared_ptr<Core::HttpHandler>> post;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    static constexpr size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

    HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const WsBehavior> behavior,
                   std::shared_ptr<const HttpRoutes> routes);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    void Start();

private:
    void OnRead(const boost::beast::error_code& ec);
    void Upgrade();
    void ServeRoute();
    void Reply(boost::beast::http::status status, std::string body, bool withCorsHeaders);

    boost::beast::tcp_stream stream;
    std::shared_ptr<const WsBehavior> behavior;
    std::shared_ptr<const HttpRoutes> routes;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    UpgradeRequest request;
    boost::beast::http::response<boost::beast::http::string_body> response;
};

}  // namespace Vorn::Server
