/*
 * Turns the argument list into the one shared ServerOption record. Parse resets that record,
 * splits an argument at its first "=" and picks the field by the name before it. Numbers go
 * through strict parsers first, and the first bad argument ends the run with a message left for
 * GetError. The option names are spelled out in three places that have to change together: the
 * chain in Parse, its unknown-option message and Usage.
 */
#include "framework/ParamsParser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

namespace Vorn::Server {

namespace {

constexpr int kMaxPort = 65535;

// A whole decimal integer (optional "-", then digits only); nothing otherwise or when it
// does not fit an int.
std::optional<int> ParseInt(const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // A lone "-" leaves digits equal to end and is refused, as are "+5" and "5k".
    const char* digits = (*begin == '-') ? begin + 1 : begin;
    if (digits == end || !std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The wider type lets the int range be tested afterwards: "2147483648" parses here and is then
    // refused by the INT_MAX test, while a number too large even for long long comes back with ec
    // set.
    long long value = 0;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || stop != end || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool IsLogLevelText(std::string text)
{
    // Lowercasing touches only this by-value copy, so Parse stores the level as typed: "WARN" is
    // accepted and kept as "WARN". The unsigned char parameter matters because std::tolower is
    // undefined for most negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const kLevels[] = {"debug", "info", "warn", "warning", "error", "0", "1", "2", "3"};
    return std::any_of(std::begin(kLevels), std::end(kLevels), [&text](const char* level) { return text == level; });
}

// A whole decimal count of bytes (digits only); nothing otherwise or when it does not fit.
std::optional<uint64_t> ParseBytes(const std::string& text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Overflow is reported through ec: 18446744073709551615 is the largest count accepted, and one
    // more gives nothing.
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || stop != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ParamsParser* ParamsParser::Instance()
{
    static ParamsParser parser;
    return &parser;
}

bool ParamsParser::Parse(const std::vector<std::string>& args)
{
    // Starting from the defaults keeps a second call from inheriting values of the first. After a
    // failure, options accepted before the bad one stay in the record.
    option = ServerOption{};
    error.clear();

    // Each numeric option: its field and the range it accepts.
    const auto setNumber = [this](const std::string& name, const std::string& value, int& field, int min,
                                  int max, const char* expected) {
        // The field is written only after these checks, so a refused value leaves it unchanged.
        // For "--wsPort=70000" the parse gives 70000, the 65535 limit refuses it and error holds
        // the message.
        const std::optional<int> number = ParseInt(value);
        if (!number || *number < min || *number > max) {
            error = "Invalid value \"" + value + "\" for option " + name + ": expected " + expected + ".";
            return false;
        }
        field = *number;
        return true;
    };

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--notStrict") {
            option.strict = false;
            continue;
        }
        const size_t equals = arg.find('=');
        // The "=" stays part of the name, so "--wsPort" without it matches no branch and is
        // reported as unknown, as is "--notStrict=1". Later equals signs belong to the value:
        // "--logPath=a=b" yields "a=b".
        const std::string name = equals == std::string::npos ? arg : arg.substr(0, equals + 1);
        const std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
        bool ok = true;
        if (name == "--wsPort=") {
            ok = setNumber(name, value, option.wsPort, 0, kMaxPort, "a port number from 0 to 65535");
        } else if (name == "--scanPortStart=") {
            ok = setNumber(name, value, option.scanPortStart, 0, kMaxPort, "a port number from 0 to 65535");
        } else if (name == "--logMaxSize=") {
            ok = setNumber(name, value, option.logMaxSize, 0, INT_MAX, "a size in bytes from 0 to 2147483647");
        } else if (name == "--sendQueueLimit=") {
            ok = setNumber(name, value, option.sendQueueLimit, 1, INT_MAX, "a size in bytes from 1 to 2147483647");
        } else if (name == "--traceChunkSize=") {
            ok = setNumber(name, value, option.traceChunkSize, 1, INT_MAX, "a size in bytes from 1 to 2147483647");
        } else if (name == "--keptMemory=") {
            option.keptMemory = ParseBytes(value);
            // Tests whether a count was parsed, not whether it is zero: "--keptMemory=0" is
            // accepted and stored as 0, which differs from unset.
            if (!option.keptMemory) {
                error = "Invalid value \"" + value + "\" for option --keptMemory=: expected a size in bytes.";
                ok = false;
            }
        } else if (name == "--logLevel=") {
            if (!IsLogLevelText(value)) {
                error = "Invalid value \"" + value +
                        "\" for option --logLevel=: expected debug, info, warn, warning or error.";
                ok = false;
            } else {
                option.logLevel = value;
            }
        } else if (name == "--logPath=") {
            // Text options are stored as given, so "--logPath=" replaces the default with an empty
            // string.
            option.logPath = value;
        } else if (name == "--host=") {
            option.host = value;
        } else if (name == "--startupPath=") {
            option.startupPath = value;
        } else if (name == "--scriptDir=") {
            option.scriptDir = value;
        } else {
            error = "Unknown option \"" + arg +
                    "\". Known options: --wsPort=, --host=, --logPath=, --logMaxSize=, --logLevel=, --notStrict, "
                    "--startupPath=, --scriptDir=, --scanPortStart=, --sendQueueLimit=, --traceChunkSize=, "
                    "--keptMemory=.";
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string ParamsParser::Usage()
{
    // The defaults quoted here have to follow ServerOption: 10485760 is 10 * 1024 * 1024,
    // 209715200 is 200 * 1024 * 1024 and 52428800 is 50 * 1024 * 1024.
    return "Usage: pendrask [options]\n"
           "  --wsPort=<port>          port of the WebSocket server (0-65535, default 9000)\n"
           "  --host=<address>         address to listen on (default 127.0.0.1; empty: all interfaces)\n"
           "  --logPath=<folder>       folder of the log files (default \"log\")\n"
           "  --logMaxSize=<bytes>     size at which a log file is rotated (default 10485760)\n"
           "  --logLevel=<level>       debug, info, warn or error (default info)\n"
           "  --notStrict              relax path checks (symbolic links and shared-writable paths allowed)\n"
           "  --startupPath=<folder>   folder to add to the project explorer at start\n"
           "  --scriptDir=<folder>     folder of the analysis scripts (default: the executable's folder)\n"
           "  --scanPortStart=<port>   print the first free port of <port>..<port>+99 and exit\n"
           "  --sendQueueLimit=<bytes> answers waiting to be sent beyond which no request is taken\n"
           "                           until they have gone out (default 209715200)\n"
           "  --traceChunkSize=<bytes> size of the chunks a large JSON trace is read in (default 52428800)\n"
           "  --keptMemory=<bytes>     what everything kept for later answers may take together\n"
           "                           (default a quarter of the machine's memory)\n";
}

}  // namespace Vorn::Server
