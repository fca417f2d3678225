// A stand-in for the Node.js runtime, placed on PATH as "node".
//   node --version     prints STANDIN_NODE_VERSION (default "v22.14.0") and exits with
//                      STANDIN_NODE_VERSION_EXIT (default 0)
//   node <index.mjs> --path <folder> ... --port <port> ...
//                      writes its arguments, the capability token it got and its pid
//                      into the folder, then behaves as STANDIN_NODE_MODE says:
//     listen  (default) listens on 127.0.0.1:<port> until killed
//     fifo              reads lines from the FIFO <folder>/standin-node-control:
//                       "listen" starts listening, "exit" ends with exit code 7

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string Env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

std::string ArgumentAfter(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) {
            return argv[i + 1];
        }
    }
    return {};
}

int Listen(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        std::exit(91);
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << Env("STANDIN_NODE_VERSION", "v22.14.0") << "\n";
        return std::atoi(Env("STANDIN_NODE_VERSION_EXIT", "0").c_str());
    }
    const std::string folder = ArgumentAfter(argc, argv, "--path");
    const int port = std::atoi(ArgumentAfter(argc, argv, "--port").c_str());
    {
        std::ofstream out(folder + "/standin-node-args.txt");
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << "\n";
        }
        std::ofstream(folder + "/standin-node-token.txt") << Env("ACP_CAPABILITY_TOKEN", "<none>");
        std::ofstream(folder + "/standin-node.pid") << getpid() << "\n";
    }
    if (Env("STANDIN_NODE_MODE", "listen") == "listen") {
        Listen(port);
        for (;;) {
            pause();
        }
    }
    std::ifstream control(folder + "/standin-node-control");
    std::string line;
    while (std::getline(control, line)) {
        if (line == "listen") {
            Listen(port);
        } else if (line == "exit") {
            return 7;
        }
    }
    return 8;
}
