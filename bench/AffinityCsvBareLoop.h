#pragma once
// The baseline of the affinity-API export: a bare loop writing the same CSV from cells already
// in memory (cells quoted where a comma, quote or line break needs it, as any CSV writer must),
// into one file, with no guard, no safe open and no rows to read.

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace Bench {

using AffinityCsvLine = std::array<std::string, 8>;

inline void AppendBareCell(std::string& text, const std::string& value)
{
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        text += value;
        return;
    }
    text += '"';
    for (const char c : value) {
        text += c;
        if (c == '"') {
            text += '"';
        }
    }
    text += '"';
}

inline std::string BareAffinityCsv(const std::vector<AffinityCsvLine>& lines)
{
    std::string text =
        "\xEF\xBB\xBFName,Origin API,Replacement API,Start Time,Duration(ns),Process Id,Thread Id,Notes\n";
    for (const AffinityCsvLine& line : lines) {
        for (size_t i = 0; i < line.size(); ++i) {
            AppendBareCell(text, line[i]);
            text += i + 1 < line.size() ? ',' : '\n';
        }
    }
    return text;
}

// `text` into a new file at `path`; `exclusive` creates it only when nothing is there, as the
// export must. False when the file cannot be made or written.
inline bool WriteBareFile(const std::string& path, const std::string& text, bool exclusive)
{
    std::FILE* file = std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// The cells of each line of an RFC 4180 text after its byte-order mark and title line.
inline std::vector<AffinityCsvLine> ReadAffinityCsv(const std::string& text)
{
    std::vector<AffinityCsvLine> lines;
    size_t i = text.find('\n');
    if (i == std::string::npos) {
        return lines;
    }
    AffinityCsvLine line;
    size_t cell = 0;
    bool quoted = false;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                line[cell] += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                line[cell] += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',' && cell + 1 < line.size()) {
            ++cell;
        } else if (c == '\n') {
            lines.push_back(std::move(line));
            line = AffinityCsvLine();
            cell = 0;
        } else {
            line[cell] += c;
        }
    }
    return lines;
}

}  // namespace Bench
