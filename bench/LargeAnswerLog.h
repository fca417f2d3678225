#pragma once
// The backend logs how long it took to write the text of each answer of a MB or more ("Large
// answer written: N bytes in T ms"): the server side of a large answer, apart from the client.

#include <regex>
#include <string>
#include <vector>

namespace Vorn::Bench {

// The first group of every match of `line` in `log` as a number, in order.
inline std::vector<double> LoggedMilliseconds(const std::string& log, const std::regex& line)
{
    std::vector<double> times;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        times.push_back(std::stod((*it)[1].str()));
    }
    return times;
}

// Milliseconds of every such line of `log`, in order.
inline std::vector<double> LargeAnswerWriteTimes(const std::string& log)
{
    static const std::regex line("Large answer written: [0-9]+ bytes in ([0-9.e+-]+) ms");
    return LoggedMilliseconds(log, line);
}

}  // namespace Vorn::Bench
