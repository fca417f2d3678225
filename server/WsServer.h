#pragma once
// The backend's network front: one WebSocket endpoint on the configured host and port,
// through which the front end's single connection arrives, and the plain HTTP routes that
// plug-ins may offer. All connection work runs on the server thread's event loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "framework/HttpHandler.h"
#include "server/HttpConnection.h"
#include "server/ServerLoop.h"
#include "server/WsConnection.h"

namespace Vorn::Server {

// Reason texts of the close codes the server may send.
extern const std::map<uint16_t, std::string> CloseReasonTexts;

inline constexpr uint16_t CLOSE_CODE_URL_IS_NULL = 1;
inline constexpr uint16_t CLOSE_CODE_ALREADY_CONNECTED = 2;

class BaseServer {
public:
    BaseServer(std::string host, int port) : host(std::move(host)), port(port) {}
    BaseServer(const BaseServer&) = delete;
    BaseServer& operator=(const BaseServer&) = delete;
    virtual ~BaseServer() = default;

    virtual bool Start() = 0;
    virtual bool Stop() = 0;

protected:
    std::string host;  // empty: all interfaces
    int port;
};

class WsServer : public BaseServer {
public:
    static constexpr int START_TIMEOUT_MS = 2000;
    static constexpr int SESSION_CLOSE_WAIT_MS = 10000;
    // How long accepting rests when the process has run out of file descriptors.
    static constexpr std::chrono::milliseconds ACCEPT_BACKOFF{100};

    WsServer(const std::string& host, int port, bool strict);
    // Stops the server first, so the server thread never outlives it.
    ~WsServer() override;

    // Prepares the process (strict mode, plug-ins, start-up project), starts the server
    // thread and waits at most START_TIMEOUT_MS for the listen. True once listening.
    bool Start() override;
    // Closes every socket on the loop, ends the loop and joins the server thread. Not to be
    // called from the server thread.
    bool Stop() override;
    bool IsRunning() const { return running.load(); }

    // The port listened on; the system's pick when constructed with port 0. Visible for testing.
    int GetListenPort() const { return listenPort.load(); }

private:
    void AddStartupProject();
    void Run();
    void RunLoop();
    bool Listen();
    void DoAccept();
    // Out of descriptors (or kernel buffers): rest ACCEPT_BACKOFF, then accept again. One
    // warning per shortage, however long it lasts.
    void PauseAccepting(const boost::system::error_code& ec);
    void OnListen(bool listening);
    std::shared_ptr<const WsBehavior> MakeBehavior();
    void RegisterHttpRoutes();
    void AddGetRoute(const std::string& path, const std::shared_ptr<Core::HttpHandler>& handler);
    void AddPostRoute(const std::string& path, const std::shared_ptr<Core::HttpHandler>& handler);

    bool OnUpgrade(const UpgradeRequest& request);
    void OnOpen(const std::shared_ptr<WsConnection>& connection);
    // False when the session's receive buffer is full: the connection stops reading until
    // the session has taken enough requests.
    bool OnMessage(WsConnection& connection, std::string text);
    void OnClose(WsConnection& connection, uint16_t code, const std::string& reason);
    // The session of `connection` stops taking requests while its send queue is full.
    static void OnSendPressure(WsConnection& connection, bool full);
    // Loop thread: closes the listen socket and every open connection.
    void CloseSockets();

    std::unique_ptr<boost::asio::io_context> app;
    std::shared_ptr<ServerLoop> loop;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<boost::asio::steady_timer> acceptTimer;
    bool acceptPaused = false;  // a shortage was reported and no accept has succeeded since
    std::atomic<bool> running{false};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable condition;
    int startTimeoutMs = START_TIMEOUT_MS;
    bool strict;

    // Built on the server thread before the listen; read there only.
    std::shared_ptr<const WsBehavior> behavior;
    std::shared_ptr<HttpRoutes> httpRoutes;
    std::vector<std::weak_ptr<WsConnection>> connections;
    std::atomic<int> listenPort{0};
};

}  // namespace Vorn::Server
