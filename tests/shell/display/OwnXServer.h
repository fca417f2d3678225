#pragma once
// An X server (Xvfb) started by the test itself, so that the test can end it while the
// program under test still uses it, as a closed remote session or a crashed compositor
// would. The test keeps no connection of its own to it.

#include <sys/types.h>

#include <string>

namespace ShellTest {

class OwnXServer {
public:
    OwnXServer();
    ~OwnXServer();
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    bool Ok() const { return !name_.empty(); }
    // The DISPLAY value, ":N".
    const std::string& Name() const { return name_; }
    // Asks the server to end (SIGTERM) and returns at once.
    void End();

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace ShellTest
