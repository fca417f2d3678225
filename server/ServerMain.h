#pragma once
// The backend's start: the command line decides between the port-scan mode, which prints
// the first free port and ends, and the server mode, which logs its settings and serves
// until the process is ended from outside.

#include <iostream>
#include <string>
#include <vector>

#include "framework/ParamsParser.h"

namespace Vorn::Server {

// The whole program: 0 after a scan or once the server stopped running, -1 when the
// command line is refused or its log folder cannot serve (the reason on standard error).
int RunMain(int argc, char* argv[]);

// Why the backend cannot run with `folder` as its log folder (it holds the log files and the
// system database "system_memory.db"): it cannot be made, is no folder, cannot be written, or
// its disk has no room; empty when it can serve. Makes the folder when it is missing.
std::string CheckLogFolder(const std::string& folder);

// Prints "Available port: <p>" for the first free port of start..start+99, or
// "[Error] Can't find port between <start> and <start+100>".
void ScanAvailablePort(int start, std::ostream& out = std::cout);

// The four settings lines of the option record.
void LogServerSettings();

// Logs the banner, starts the server and returns once it no longer runs.
void RunServer(const ServerOption& options);

}  // namespace Vorn::Server
