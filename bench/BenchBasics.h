#pragma once
// What every benchmark needs, with nothing but the standard library (and getrusage): wall
// time, medians of repeated runs, peak RSS and the command line, read as "--name=value"
// options or, for the benchmarks that take them so, as "--name value" pairs.
//
//   Bench::RefuseUnknownArgs(argc, argv, {"rows", "rounds"});
//   const int64_t rows = Bench::ArgNumber<int64_t>(argc, argv, "rows", 1000000);
//   const double ms = Bench::MedianMs(5, [&] { Work(rows); });

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

inline double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The wall time of one run of `work`, in seconds.
inline double Time(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return Seconds(Clock::now() - start);
}

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median wall time of `runs` runs of `work`, in seconds.
inline double Median(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        times.push_back(Time(work));
    }
    return Median(std::move(times));
}

// The same in milliseconds.
inline double MedianMs(int runs, const std::function<void()>& work) { return Median(runs, work) * 1000.0; }

// The peak resident set of this process so far.
inline int64_t PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A benchmark's main: runs `run` and gives 0, or 1 after what it threw on stderr, behind
// `prefix` (such as "bench_Name: ").
inline int RunMain(const std::function<void()>& run, const std::string& prefix = "")
{
    try {
        run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.what());
        return 1;
    }
    return 0;
}

// ---- "--name=value" options ----

// The value of the last "--<name>=<text>"; nothing when it is not given.
inline std::optional<std::string> ArgFound(int argc, char** argv, const std::string& name)
{
    const std::string prefix = "--" + name + "=";
    std::optional<std::string> value;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0) {
            value = arg.substr(prefix.size());
        }
    }
    return value;
}

// The value of "--<name>=<text>"; `fallback` when it is not given.
inline std::string ArgText(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    return ArgFound(argc, argv, name).value_or(fallback);
}

// `text` read as a `Number` the way std::sto* reads one of its type (throwing as they do).
template <typename Number>
Number ParseNumber(const std::string& text)
{
    if constexpr (std::is_floating_point_v<Number>) {
        return static_cast<Number>(std::stod(text));
    } else if constexpr (std::is_same_v<Number, int>) {
        return std::stoi(text);
    } else if constexpr (std::is_signed_v<Number>) {
        return static_cast<Number>(std::stoll(text));
    } else {
        return static_cast<Number>(std::stoull(text));
    }
}

// The number of "--<name>=<n>"; `fallback` when it is not given.
template <typename Number>
Number ArgNumber(int argc, char** argv, const std::string& name, Number fallback)
{
    const std::optional<std::string> text = ArgFound(argc, argv, name);
    return text ? ParseNumber<Number>(*text) : fallback;
}

inline size_t ArgValue(int argc, char** argv, const std::string& name, size_t fallback)
{
    return ArgNumber<size_t>(argc, argv, name, fallback);
}

// Whether the bare flag "--<name>" is given.
inline bool ArgFlag(int argc, char** argv, const std::string& name)
{
    const std::string flag = "--" + name;
    for (int i = 1; i < argc; ++i) {
        if (flag == argv[i]) {
            return true;
        }
    }
    return false;
}

// The numbers of "--<name>=<n>,<n>,..."; `fallback` (the same form) when it is not given.
inline std::vector<int64_t> ArgList(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    const std::string text = ArgText(argc, argv, name, fallback);
    std::vector<int64_t> numbers;
    for (size_t from = 0; from < text.size();) {
        const size_t comma = std::min(text.find(',', from), text.size());
        numbers.push_back(std::stoll(text.substr(from, comma - from)));
        from = comma + 1;
    }
    return numbers;
}

// The first argument that is none of "--<name>=..." for `names` nor a bare "--<flag>" of
// `flags`; empty when all are.
inline std::string UnknownArg(int argc, char** argv, std::initializer_list<const char*> names,
                              std::initializer_list<const char*> flags = {})
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool known = std::any_of(names.begin(), names.end(), [&arg](const char* name) {
            return arg.rfind("--" + std::string(name) + "=", 0) == 0;
        });
        const bool flag = std::any_of(flags.begin(), flags.end(),
                                      [&arg](const char* name) { return arg == "--" + std::string(name); });
        if (!known && !flag) {
            return arg;
        }
    }
    return "";
}

// Throws "unknown option <arg>" for the first argument that is none of `names` and `flags`.
inline void RefuseUnknownArgs(int argc, char** argv, std::initializer_list<const char*> names,
                              std::initializer_list<const char*> flags = {})
{
    const std::string unknown = UnknownArg(argc, argv, names, flags);
    if (!unknown.empty()) {
        throw std::invalid_argument("unknown option " + unknown);
    }
}

// False, after "unknown option <arg>" on stderr, when an argument is none of `names` and `flags`.
inline bool ArgsKnown(int argc, char** argv, std::initializer_list<const char*> names,
                      std::initializer_list<const char*> flags = {})
{
    const std::string unknown = UnknownArg(argc, argv, names, flags);
    if (!unknown.empty()) {
        std::fprintf(stderr, "unknown option %s\n", unknown.c_str());
    }
    return unknown.empty();
}

// ---- "--name value" pairs ----
// The arguments are read two by two from the first; a lone last one is ignored.

// The value of the last pair "--<name> <text>"; nothing when it is not given.
inline std::optional<std::string> PairFound(int argc, char** argv, const std::string& name)
{
    const std::string flag = "--" + name;
    std::optional<std::string> value;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (flag == argv[i]) {
            value = argv[i + 1];
        }
    }
    return value;
}

inline std::string PairText(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    return PairFound(argc, argv, name).value_or(fallback);
}

template <typename Number>
Number PairNumber(int argc, char** argv, const std::string& name, Number fallback)
{
    const std::optional<std::string> text = PairFound(argc, argv, name);
    return text ? ParseNumber<Number>(*text) : fallback;
}

// Throws "unknown option <name>" for the first pair whose name is none of `names`.
inline void RefuseUnknownPairs(int argc, char** argv, std::initializer_list<const char*> names)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&name](const char* known) { return name == "--" + std::string(known); });
        if (!known) {
            throw std::invalid_argument("unknown option " + name);
        }
    }
}

}  // namespace Bench
