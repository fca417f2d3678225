/*
 * Finds the processes that lock a file by matching the file's device and inode against each line
 * of /proc/locks. The path is resolved once with stat, then every line is split into fields,
 * filtered by byte range if one is given, and compared. Lines that do not parse are passed over.
 */
#include "platform/FileLocks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace Vorn::Platform {

namespace {

// The lock's bytes ("120 120", "0 EOF": first and last, inclusive) meet the range.
bool Covers(const std::string& first, const std::string& last, const ByteRange& range)
{
    try {
        const uint64_t start = std::stoull(first);
        const bool toTheEnd = last == "EOF";
        const uint64_t end = toTheEnd ? 0 : std::stoull(last);
        // For the range {120, 1}, a lock "120 120" meets it (120 < 121 and 120 >= 120), while "121
        // 121" does not (121 < 121 fails).
        return start < range.start + range.length && (toTheEnd || end >= range.start);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::vector<long> OtherProcessesLocking(const std::string& path, std::optional<ByteRange> range)
{
    struct stat info {};
    std::vector<long> holders;
    // A path that stat cannot resolve gives an empty list.
    if (::stat(path.c_str(), &info) != 0) {
        return holders;
    }
    const long self = static_cast<long>(::getpid());
    std::ifstream locks("/proc/locks");
    std::string line;
    // "1: POSIX  ADVISORY  READ 1479 fe:00:10952755 1073741826 1073742335"; a waiting lock's
    // line has "->" after its number.
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        fields >> number >> kind;
        // The arrow pushes the other fields one place to the right; reading the kind again lines
        // them up.
        if (kind == "->") {
            fields >> kind;
        }
        std::string mode;
        std::string access;
        long pid = 0;
        std::string file;
        std::string first;
        std::string last;
        if (!(fields >> mode >> access >> pid >> file >> first >> last) || (range && !Covers(first, last, *range))) {
            continue;
        }
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        // Device numbers are hexadecimal and the inode decimal: "fe:00:10952755" is major 254,
        // minor 0, inode 10952755.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) {
            continue;
        }
        const bool same = major == ::major(info.st_dev) && minor == ::minor(info.st_dev) &&
                          inode == static_cast<unsigned long long>(info.st_ino);
        // An open-file-description lock names no process (-1): another program's all the same.
        if (same && pid != self && std::find(holders.begin(), holders.end(), pid) == holders.end()) {
            holders.push_back(pid);
        }
    }
    return holders;
}

}  // namespace Vorn::Platform
