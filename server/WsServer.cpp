/*
 * Accepts connections on one loop thread and ties the current WebSocket client to the single
 * session. Start loads the plug-ins before the thread begins, because the routes are built from
 * them, then waits for the thread to report a working listener. Run prepares the behaviour and the
 * routes before it listens, since every accepted socket is handed both. The handlers for messages,
 * send pressure and close find the session through WsSessionManager; the latter two first check
 * that it belongs to the calling connection. Stop posts the closing of the sockets to the loop,
 * joins the thread and then detaches the loop handle.
 */
#include "server/WsServer.h"

#include <chrono>
#include <exception>

#include <boost/asio/post.hpp>

#include "common/StringUtil.h"
#include "framework/FileUtil.h"
#include "framework/ParamsParser.h"
#include "framework/Plugin.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/global/ProjectExplorerManager.h"
#include "server/OriginPolicy.h"
#include "server/WsSessionImpl.h"

namespace Vorn::Server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// OnOpen fetches the texts of its two refusal codes with at(), which throws on an absent key, so
// those entries have to stay.
const std::map<uint16_t, std::string> CloseReasonTexts = {
    {1, "url is null"},
    {2, "The server is already connected. Please do not connect again."},
    {1000, "Connection was closed normally."},
    {1001, "An endpoint is going away."},
    {1002, "An endpoint is terminating the connection due to a protocol error."},
    {1003, "An endpoint is terminating the connection due to that data cannot be accept."},
    {1004, "Reserved."},
    {1005, "No status code was actually present."},
    {1006, "Connection was closed abnormally."},
    {1007, "An endpoint is terminating the connection due to wrong message type."},
    {1008, "An endpoint is terminating the connection due to a message violates its policy."},
    {1009, "An endpoint is terminating the connection due to an big message."},
    {1010, "Client is terminating the connection due to an unexpected negotiation with server."},
    {1011, "Server is terminating the connection due to an unexpected condition."},
    {1012, "Reserved."},
    {1013, "Reserved."},
    {1014, "Reserved."},
    {1015, "Closed due to a failure to perform a TLS handshake."},
};

namespace {

constexpr const char kStartupImportType[] = "import";

// Errors of accept that last until other connections or files are closed.
bool IsResourceShortage(const boost::system::error_code& ec)
{
    return ec == asio::error::no_descriptors ||                          // EMFILE
           ec == boost::system::errc::too_many_files_open_in_system ||  // ENFILE
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}
constexpr int kHighestPort = 65535;

}  // namespace

WsServer::WsServer(const std::string& host, int port, bool strict) : BaseServer(host, port), strict(strict) {}

WsServer::~WsServer()
{
    // Destroying a std::thread that is still joinable ends the program, so the loop thread is
    // joined here if nobody called Stop before.
    Stop();
}

bool WsServer::Start()
{
    if (thread.joinable()) {
        return running.load();  // started before
    }
    FileUtil::SetStrictMode(strict);
    running = false;
    Core::PluginsManager::Instance()->LoadPlugins();
    AddStartupProject();
    // The loop and its handle are made before the thread starts, because Run and the sessions
    // opened on that thread use them.
    app = std::make_unique<asio::io_context>(1);
    loop = std::make_shared<ServerLoop>(*app);
    thread = std::thread([this]() { Run(); });

    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a listener that came up before this wait began. A failed listen sends
    // no notification, so the call then returns false after the full startTimeoutMs.
    condition.wait_for(lock, std::chrono::milliseconds(startTimeoutMs), [this]() { return running.load(); });
    return running.load();
}

bool WsServer::Stop()
{
    running = false;
    if (app == nullptr) {
        return true;
    }
    if (thread.joinable()) {
        // The acceptor, the timer and the connections belong to the loop thread, so they are
        // closed there. Stop itself has to be called from another thread, since a thread cannot
        // join itself. If the loop has already ended, the posted call does not run and join
        // returns at once.
        asio::post(*app, [this]() {
            CloseSockets();
            app->stop();
        });
        thread.join();
    }
    // Session threads may still post while the sockets are being closed. The context continues to
    // exist during that time, and from here on their posts return false.
    loop->Detach();
    return true;
}

void WsServer::AddStartupProject()
{
    const std::string path = ParamsParser::Instance()->GetOption().startupPath;
    if (path.empty()) {
        return;
    }
    // A path that is no directory or does not pass the read check is skipped without a log line,
    // and the start goes on.
    if (!FileUtil::IsDirectory(path) || !FileUtil::CheckPathSecurity(path, FileUtil::MODE_READ).passed) {
        return;
    }
    // The entry is named by its path: the front end could neither open nor remove it.
    if (!StringUtil::SurvivesWire(path)) {
        ServerLog::Error("The start-up folder is not recorded: its path is not UTF-8: ",
                         StringUtil::ShowIllFormedBytes(path));
        return;
    }
    Module::Global::ProjectExplorerInfo project;
    project.id = -1;
    project.projectName = path;
    project.fileName = path;
    project.projectType = 0;
    project.importType = kStartupImportType;
    auto file = std::make_shared<Module::Global::ParseFileInfo>();
    file->id = -1;
    file->projectExplorerId = -1;
    file->parseFilePath = path;
    project.dataFiles.push_back(file);
    Module::Global::ProjectExplorerManager::Instance().SaveProjectExplorerInfo(project, false);
}

void WsServer::Run()
{
    ServerLog::Info("Start server listen");
    behavior = MakeBehavior();
    RegisterHttpRoutes();
    OnListen(Listen());
    ServerLog::Info("Run server");
    // After a failed Listen no accept is pending, so run() finds no work and returns, and the
    // thread ends.
    RunLoop();
    running = false;  // the loop has ended: nothing is served any more
}

void WsServer::RunLoop()
{
    for (;;) {
        try {
            // After an exception run() may be entered again without a restart, and the handlers
            // still queued are carried out. A normal return means that the work ran out or that
            // Stop stopped the loop.
            app->run();
            return;
        } catch (const std::exception& e) {
            // One failing callback must not take the server down.
            ServerLog::Error("Server loop callback failed, cause: ", e.what());
        }
    }
}

bool WsServer::Listen()
{
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (port < 0 || port > kHighestPort) {
        return false;
    }
    boost::system::error_code ec;
    // Without a host the server listens on all IPv4 interfaces; with one, the first address it
    // resolves to replaces this endpoint.
    tcp::endpoint endpoint(tcp::v4(), static_cast<uint16_t>(port));
    if (!host.empty()) {
        tcp::resolver resolver(*app);
        const auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec || results.empty()) {
            return false;
        }
        endpoint = results.begin()->endpoint();
    }
    // Each step runs only while ec is clear, and the member is set after the last one. A failed
    // Listen therefore leaves acceptor null, which CloseSockets tests for.
    auto candidate = std::make_unique<tcp::acceptor>(*app);
    candidate->open(endpoint.protocol(), ec);
    if (!ec) {
        // Lets a restarted server bind its port while connections of the previous run still linger
        // in TIME_WAIT.
        candidate->set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        candidate->bind(endpoint, ec);
    }
    if (!ec) {
        candidate->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return false;
    }
    // Read back from the socket because port 0 passes the range check and lets the system choose a
    // free port.
    listenPort = candidate->local_endpoint(ec).port();
    acceptor = std::move(candidate);
    DoAccept();
    return true;
}

void WsServer::DoAccept()
{
    // One accept is pending at a time, and its handler starts the next. Errors other than a closed
    // acceptor or a resource shortage, such as a client that gave up early, concern a single
    // connection, so accepting goes on at once.
    acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
            return;
        }
        if (IsResourceShortage(ec)) {
            // Accepting again at once would fail again at once: the loop would spin.
            PauseAccepting(ec);
            return;
        }
        if (!ec) {
            if (acceptPaused) {
                acceptPaused = false;
                ServerLog::Info("Accepting connections again.");
            }
            // Answers and events are small frames sent one after another: without this a frame
            // waits for the peer's delayed acknowledgement of the one before (about 40 ms).
            boost::system::error_code noDelay;
            socket.set_option(tcp::no_delay(true), noDelay);
            std::make_shared<HttpConnection>(std::move(socket), behavior, httpRoutes)->Start();
        }
        DoAccept();
    });
}

void WsServer::PauseAccepting(const boost::system::error_code& ec)
{
    // The flag limits the warning to one per shortage, however many retries fail; the next
    // successful accept clears it.
    if (!acceptPaused) {
        acceptPaused = true;
        ServerLog::Warn("Cannot accept connections for now, retrying every ", ACCEPT_BACKOFF.count(),
                        " ms: ", ec.message());
    }
    if (acceptTimer == nullptr) {
        acceptTimer = std::make_unique<asio::steady_timer>(*app);
    }
    acceptTimer->expires_after(ACCEPT_BACKOFF);
    acceptTimer->async_wait([this](const boost::system::error_code& waitError) {
        // Cancelling the timer delivers an error here, which ends the retries. The is_open test
        // covers a wait that had already expired when CloseSockets closed the acceptor.
        if (!waitError && acceptor != nullptr && acceptor->is_open()) {
            DoAccept();
        }
    });
}

void WsServer::OnListen(bool listening)
{
    if (!listening) {
        ServerLog::Error("Failed to start server, listen error.");
        return;
    }
    {
        // Set under the mutex so that the change cannot fall between Start's test of the predicate
        // and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        running = true;
    }
    condition.notify_one();
    ServerLog::Info("Start server successfully.");
}

std::shared_ptr<const WsBehavior> WsServer::MakeBehavior()
{
    auto settings = std::make_shared<WsBehavior>();
    settings->maxPayloadLength = 16 * 1024 * 1024;
    settings->idleTimeout = std::chrono::seconds(120);
    // The configured limit replaces the default of WsBehavior; sendPressure reports drained at
    // half of it.
    settings->maxBackpressure = static_cast<size_t>(ParamsParser::Instance()->GetOption().sendQueueLimit);
    settings->sendPingsAutomatically = true;
    // The handlers capture the bare server pointer. They run on the loop thread, which Stop joins
    // before the server's members are destroyed.
    settings->upgrade = [this](const UpgradeRequest& request) { return OnUpgrade(request); };
    settings->open = [this](const std::shared_ptr<WsConnection>& connection) { OnOpen(connection); };
    settings->message = [this](WsConnection& connection, std::string text) {
        return OnMessage(connection, std::move(text));
    };
    settings->close = [this](WsConnection& connection, uint16_t code, const std::string& reason) {
        OnClose(connection, code, reason);
    };
    settings->sendPressure = [](WsConnection& connection, bool full) { OnSendPressure(connection, full); };
    return settings;
}

void WsServer::RegisterHttpRoutes()
{
    httpRoutes = std::make_shared<HttpRoutes>();
    for (const auto& [pluginName, plugin] : Core::PluginsManager::Instance()->GetAllPlugins()) {
        for (const auto& [handlerName, handler] : plugin->GetHttpHandlers()) {
            if (handler == nullptr) {
                continue;
            }
            // A handler "export" of the plug-in "timeline" is reached at "/timeline/export".
            // Method 0 makes it a GET route, any other value a POST route.
            const std::string path = "/" + pluginName + "/" + handlerName;
            if (handler->method == 0) {
                AddGetRoute(path, handler);
            } else {
                AddPostRoute(path, handler);
            }
        }
    }
}

void WsServer::AddGetRoute(const std::string& path, const std::shared_ptr<Core::HttpHandler>& handler)
{
    httpRoutes->get.emplace(path, handler);
}

void WsServer::AddPostRoute(const std::string& path, const std::shared_ptr<Core::HttpHandler>& handler)
{
    httpRoutes->post.emplace(path, handler);
}

bool WsServer::OnUpgrade(const UpgradeRequest& request)
{
    // Browsers let a page open a WebSocket to a foreign host and name the page's origin in this
    // header, so the decision is made on it before the handshake.
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) {
        return true;  // not sent by a browser page
    }
    const std::string_view value(origin->value().data(), origin->value().size());
    if (IsOriginAllowed(value)) {
        return true;
    }
    ServerLog::Warn("Refused connection from origin: ", std::string(value));
    return false;
}

void WsServer::OnOpen(const std::shared_ptr<WsConnection>& connection)
{
    ServerLog::Info("Accept new session, channel = ", static_cast<const void*>(connection.get()));
    if (connection == nullptr) {
        ServerLog::Info("Accept new session, channel is null ");
        return;
    }
    // The list holds weak pointers so that it keeps no connection alive; entries of ended ones are
    // cleared whenever a new one opens.
    std::erase_if(connections, [](const std::weak_ptr<WsConnection>& weak) { return weak.expired(); });
    // Entered before the checks below, so CloseSockets also reaches a refused connection whose
    // close frame is still under way.
    connections.push_back(connection);

    const std::string url = connection->GetUserData().url;
    if (url.empty()) {
        ServerLog::Info("Accept new session failed, channel = ", static_cast<const void*>(connection.get()),
                        " url is null");
        connection->End(CLOSE_CODE_URL_IS_NULL, CloseReasonTexts.at(CLOSE_CODE_URL_IS_NULL));
        return;
    }
    if (WsSessionManager::Instance()->GetSession() != nullptr) {
        // End calls OnClose before it returns. The session found there belongs to the other
        // connection, so it is left in place.
        connection->End(CLOSE_CODE_ALREADY_CONNECTED, CloseReasonTexts.at(CLOSE_CODE_ALREADY_CONNECTED));
        ServerLog::Error("Not Connect, already connecting");
        return;
    }
    auto session = std::make_shared<WsSessionImpl>(std::weak_ptr<WsChannel>(connection), loop);
    WsSessionManager::Instance()->AddSession(session);
}

bool WsServer::OnMessage(WsConnection& /*connection*/, std::string text)
{
    // The connection needs no check here: a refused one is closed before its first read, so its
    // messages do not reach this handler.
    auto session = std::dynamic_pointer_cast<WsSessionImpl>(WsSessionManager::Instance()->GetSessionPtr());
    if (session == nullptr) {
        ServerLog::Error("Session is not valid, it will be closed at server.");
        // The message is dropped, but reading goes on, so that the client's close is still
        // noticed.
        return true;
    }
    return session->PushMessage(text);
}

void WsServer::OnSendPressure(WsConnection& connection, bool full)
{
    auto session = std::dynamic_pointer_cast<WsSessionImpl>(WsSessionManager::Instance()->GetSessionPtr());
    // A refused or ended connection may report too, and its queue must not hold up the current
    // session's requests.
    if (session != nullptr && session->GetChannel().get() == static_cast<WsChannel*>(&connection)) {
        session->SetSendQueueFull(full);
    }
}

void WsServer::OnClose(WsConnection& connection, uint16_t code, const std::string& reason)
{
    ServerLog::Info("Session close, channel = ", static_cast<const void*>(&connection), ", code = ", code,
                    ", message = ", reason);
    auto session = std::dynamic_pointer_cast<WsSessionImpl>(WsSessionManager::Instance()->GetSessionPtr());
    if (session == nullptr || session->GetChannel().get() != static_cast<WsChannel*>(&connection)) {
        return;  // a turned-away connection: the current session stays
    }
    session->SetStatus(SESSION_CLOSED);
    // This runs on the loop thread, so nothing else on the loop is served until the wait returns.
    // The session is marked closed first and removed last.
    session->WaitFor(SESSION_CLOSE_WAIT_MS);
    WsSessionManager::Instance()->RemoveSession();
    ServerLog::Info("Session remove ok.");
}

void WsServer::CloseSockets()
{
    if (acceptor != nullptr) {
        boost::system::error_code ignored;
        // The acceptor goes first, so that no new connection arrives while the existing ones are
        // dropped.
        acceptor->close(ignored);
    }
    if (acceptTimer != nullptr) {
        acceptTimer->cancel();
    }
    for (const auto& weak : connections) {
        if (auto connection = weak.lock()) {
            // Abort runs OnClose before it returns, so the session is ended before the loop is
            // stopped. OnClose leaves the list alone, which keeps this iteration valid.
            connection->Abort();
        }
    }
    connections.clear();
}

}  // namespace Vorn::Server
