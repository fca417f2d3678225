// A stand-in for the backend, started by the shell exactly as the real one:
//   shell_standin_backend --wsPort=<port> --logPath=<folder> --notStrict
// It writes what it received into the log folder and behaves as STANDIN_BACKEND_MODE says:
//   serve  (default) WebSocket server on 127.0.0.1:<port>; every text message gets a
//                    failed response with the request's base fields; the Origin header of
//                    each upgrade is appended to standin-backend-origin.txt
//   exit             exits at once with STANDIN_BACKEND_EXIT_CODE (default 3)
//   silent           never listens
// With STANDIN_BACKEND_CHILD=1 it first starts a child of its own (pid in
// standin-backend-child.pid); with STANDIN_BACKEND_CHILD_OWN_GROUP=1 that child leaves
// the process group.

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <utility>  // before Asio: Boost 1.74 needs std::exchange in C++20

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::string Env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

std::string OptionValue(int argc, char** argv, const std::string& prefix)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0) {
            return arg.substr(prefix.size());
        }
    }
    return {};
}

void WriteArguments(const std::string& folder, int argc, char** argv)
{
    std::ofstream out(folder + "/standin-backend-args.txt");
    out << "pid=" << getpid() << "\n";
    for (int i = 1; i < argc; ++i) {
        out << argv[i] << "\n";
    }
}

void StartChild(const std::string& folder, const char* self)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.emplace_back("STANDIN_BACKEND_ROLE=child");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) {
        std::exit(90);
    }
    std::ofstream(folder + "/standin-backend-child.pid") << pid << "\n";
}

std::string AnswerFor(const std::string& text)
{
    rapidjson::Document request;
    request.Parse(text);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("id");
    writer.Int(1000);
    writer.Key("type");
    writer.String("response");
    if (!request.HasParseError() && request.IsObject()) {
        if (request.HasMember("moduleName") && request["moduleName"].IsString()) {
            writer.Key("moduleName");
            writer.String(request["moduleName"].GetString());
        }
        if (request.HasMember("command") && request["command"].IsString()) {
            writer.Key("command");
            writer.String(request["command"].GetString());
        }
        if (request.HasMember("id") && request["id"].IsInt()) {
            writer.Key("requestId");
            writer.Int(request["id"].GetInt());
        }
    }
    writer.Key("result");
    writer.Bool(false);
    writer.EndObject();
    return buffer.GetString();
}

void ServeConnection(asio::ip::tcp::socket socket, std::string folder)
{
    try {
        websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> upgrade;
        beast::http::read(ws.next_layer(), buffer, upgrade);
        {
            static std::mutex mutex;
            std::lock_guard<std::mutex> lock(mutex);
            const auto origin = upgrade.find(beast::http::field::origin);
            std::ofstream(folder + "/standin-backend-origin.txt", std::ios::app)
                << (origin == upgrade.end() ? std::string("<none>") : std::string(origin->value())) << "\n";
        }
        ws.accept(upgrade);
        for (;;) {
            beast::flat_buffer message;
            ws.read(message);
            ws.text(true);
            ws.write(asio::buffer(AnswerFor(beast::buffers_to_string(message.data()))));
        }
    } catch (const std::exception&) {
        // connection closed
    }
}

int Serve(unsigned short port, const std::string& folder)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
    for (;;) {
        asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(ServeConnection, std::move(socket), folder).detach();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (Env("STANDIN_BACKEND_ROLE", "") == "child") {
        if (Env("STANDIN_BACKEND_CHILD_OWN_GROUP", "") == "1") {
            setpgid(0, 0);
        }
        for (;;) {
            pause();
        }
    }
    const std::string folder = OptionValue(argc, argv, "--logPath=");
    const std::string port = OptionValue(argc, argv, "--wsPort=");
    WriteArguments(folder, argc, argv);
    if (Env("STANDIN_BACKEND_CHILD", "") == "1") {
        StartChild(folder, argv[0]);
    }
    const std::string mode = Env("STANDIN_BACKEND_MODE", "serve");
    if (mode == "exit") {
        return std::atoi(Env("STANDIN_BACKEND_EXIT_CODE", "3").c_str());
    }
    if (mode == "silent") {
        for (;;) {
            pause();
        }
    }
    return Serve(static_cast<unsigned short>(std::stoi(port)), folder);
}
