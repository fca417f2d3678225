/*
 * Reads one HTTP request from a new socket and answers it once, or gives the socket away to a
 * WebSocket connection. Start begins the read, OnRead chooses between upgrade and route, and Reply
 * writes the answer and shuts the socket down. No owner is needed in between: each pending
 * operation holds a shared pointer to the object, which goes away when the last one finishes.
 */
#include "server/HttpConnection.h"

#include <chrono>
#include <exception>

#include <boost/beast/websocket/rfc6455.hpp>

#include "framework/ServerLog.h"
#include "server/OriginPolicy.h"

namespace Vorn::Server {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Set once in Start and not renewed, so the read and the reply share it.
constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace

HttpConnection::HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const WsBehavior> behavior,
                               std::shared_ptr<const HttpRoutes> routes)
    : stream(std::move(socket)), behavior(std::move(behavior)), routes(std::move(routes))
{
}

// The object must already be held by a shared_ptr, or shared_from_this throws. The limit has to be
// set before the read; a body over 16 MiB ends it with an error, and the connection closes without
// an answer.
void HttpConnection::Start()
{
    parser.emplace();
    parser->body_limit(MAX_BODY_BYTES);
    stream.expires_after(kRequestTimeout);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](const beast::error_code& ec, size_t) { self->OnRead(ec); });
}

void HttpConnection::OnRead(const beast::error_code& ec)
{
    if (ec) {
        return;  // the socket closes with this object
    }
    request = parser->release();
    if (beast::websocket::is_upgrade(request)) {
        Upgrade();
    } else {
        ServeRoute();
    }
}

void HttpConnection::Upgrade()
{
    // The refusal has to come before release_socket, since Reply writes to the stream. The target
    // is copied into the user data before the request is moved away.
    if (behavior->upgrade && !behavior->upgrade(request)) {
        Reply(http::status::forbidden, "Forbidden", false);
        return;
    }
    WsUserData userData{std::string(request.target().data(), request.target().size())};
    auto connection = std::make_shared<WsConnection>(stream.release_socket(), behavior, std::move(userData));
    connection->Accept(std::move(request));
}

void HttpConnection::ServeRoute()
{
    const std::string target(request.target().data(), request.target().size());
    const size_t question = target.find('?');
    // For "/a/b?x=1" the path is "/a/b" and a GET handler gets "x=1"; without a question mark,
    // substr takes the whole target.
    const std::string path = target.substr(0, question);
    const bool isGet = request.method() == http::verb::get;
    const bool isPost = request.method() == http::verb::post;
    const auto& table = isGet ? routes->get : routes->post;
    const auto route = table.find(path);
    if ((!isGet && !isPost) || route == table.end()) {
        Reply(http::status::not_found, "Not Found", false);
        return;
    }
    // The routes answer the front end's pages only, like the WebSocket.
    const auto origin = request.find(http::field::origin);
    const std::string_view originText =
        origin == request.end() ? std::string_view() : std::string_view(origin->value().data(), origin->value().size());
    if (origin != request.end() && !IsOriginAllowed(originText)) {
        ServerLog::Warn("Refused HTTP request from origin: ", std::string(originText), ", path: ", path);
        Reply(http::status::forbidden, "Forbidden", false);
        return;
    }
    const std::string input =
        isGet ? (question == std::string::npos ? std::string() : target.substr(question + 1)) : request.body();
    std::string output;
    // Output written before an exception is dropped, and the client sees only the general 500
    // text.
    try {
        route->second->Handle(input, output);
    } catch (const std::exception& e) {
        ServerLog::Error("HTTP handler failed, path: ", path, ", cause: ", e.what());
        Reply(http::status::internal_server_error, "Internal Server Error", false);
        return;
    }
    Reply(http::status::ok, std::move(output), true);
}

void HttpConnection::Reply(http::status status, std::string body, bool withCorsHeaders)
{
    // The response is a member because async_write needs it until the callback runs. The version
    // comes before keep_alive, which depends on it, and the body before prepare_payload, which
    // derives Content-Length from it.
    response = {};
    response.version(request.version() == 0 ? 11 : request.version());
    response.result(status);
    if (withCorsHeaders) {
        response.set("Access-Control-Allow-Origin", "*");
        response.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        response.set("Access-Control-Allow-Headers", "Content-Type");
    }
    response.keep_alive(false);
    response.body() = std::move(body);
    response.prepare_payload();
    http::async_write(stream, response, [self = shared_from_this()](const beast::error_code&, size_t) {
        beast::error_code ignored;
        self->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

}  // namespace Vorn::Server
