#pragma once
// The ids by which the backend names imported data, each its own type so that one is never
// passed for another (the README's glossary says what each one is):
//
//   RankId rank("host-a 0");               // what the front end asks by; two runs of one machine share it
//   FileId file("/runs/b/node/x.db");      // what an import registered the file's databases under
//   DbPath path("/runs/b/node/x.db");      // the SQLite file itself
//   Find(project, path);                    // does not compile: a path is no rank id
//
// Each is a text with an explicit constructor; Text() gives the text back where a manager's
// map or a log line needs it.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Vorn::Module {

template <typename Tag>
class IdText {
public:
    IdText() = default;
    explicit IdText(std::string text) : text(std::move(text)) {}

    const std::string& Text() const { return text; }
    bool Empty() const { return text.empty(); }

    auto operator<=>(const IdText&) const = default;
    bool operator==(const IdText&) const = default;

private:
    std::string text;
};

using RankId = IdText<struct RankIdTag>;
using FileId = IdText<struct FileIdTag>;
using DbPath = IdText<struct DbPathTag>;
// The project a request was asked in (its own project name) or an import read into.
using ProjectName = IdText<struct ProjectNameTag>;

// ---- The one encoder and decoder of each composed id ----
//
// A text rank of several devices is announced once per device, its rank id naming the file id
// and the device; the device follows the last "__" (a file id may hold "__" itself):
//   TextRankId(FileId("run1"), "3")          -> "[DRAVIK]run1__3"
//   FileOfTextRank(RankId("[DRAVIK]run1__3")) -> "run1",   DeviceOfTextRank -> "3"
//   FileOfTextRank(RankId("[DRAVIK]run1_3"))  -> "run1_3", DeviceOfTextRank -> ""  (no device named)
//   FileOfTextRank(RankId("run1__3"))         -> "run1__3" (no text rank: the id is its file's)
// The baseline's databases are registered under the baseline's own file id:
//   BaselineFileId(RankId("host 0"))          -> "Baseline_host 0"
//   RankOfBaselineId("Baseline_host 0")       -> "host 0";  RankOfBaselineId("host 0") -> nothing

inline constexpr std::string_view TEXT_RANK_PREFIX = "[DRAVIK]";
inline constexpr std::string_view TEXT_RANK_DEVICE_SEPARATOR = "__";
inline constexpr std::string_view BASELINE_ID_PREFIX = "Baseline_";

inline RankId TextRankId(const FileId& file, const std::string& device)
{
    return RankId(std::string(TEXT_RANK_PREFIX) + file.Text() + std::string(TEXT_RANK_DEVICE_SEPARATOR) + device);
}

namespace RankIdsDetail {

// Where the device separator of a text rank id stands, npos when the id names no device.
inline size_t DeviceSeparatorOf(const std::string& id)
{
    if (id.size() <= TEXT_RANK_PREFIX.size() || id.compare(0, TEXT_RANK_PREFIX.size(), TEXT_RANK_PREFIX) != 0) {
        return std::string::npos;
    }
    const size_t last = id.rfind(TEXT_RANK_DEVICE_SEPARATOR);
    if (last == std::string::npos || last <= TEXT_RANK_PREFIX.size() ||
        last + TEXT_RANK_DEVICE_SEPARATOR.size() >= id.size()) {
        return std::string::npos;
    }
    return last;
}

}  // namespace RankIdsDetail

inline FileId FileOfTextRank(const RankId& rank)
{
    const std::string& id = rank.Text();
    if (id.size() <= TEXT_RANK_PREFIX.size() || id.compare(0, TEXT_RANK_PREFIX.size(), TEXT_RANK_PREFIX) != 0) {
        return FileId(id);
    }
    const size_t separator = RankIdsDetail::DeviceSeparatorOf(id);
    const size_t end = separator == std::string::npos ? id.size() : separator;
    return FileId(id.substr(TEXT_RANK_PREFIX.size(), end - TEXT_RANK_PREFIX.size()));
}

inline std::string DeviceOfTextRank(const RankId& rank)
{
    const size_t separator = RankIdsDetail::DeviceSeparatorOf(rank.Text());
    return separator == std::string::npos ? std::string()
                                          : rank.Text().substr(separator + TEXT_RANK_DEVICE_SEPARATOR.size());
}

inline FileId BaselineFileId(const RankId& rank)
{
    return FileId(std::string(BASELINE_ID_PREFIX) + rank.Text());
}

// The rank a baseline's file id was made of; nothing for an id that names no baseline.
inline std::optional<std::string> RankOfBaselineId(std::string_view id)
{
    if (id.substr(0, BASELINE_ID_PREFIX.size()) != BASELINE_ID_PREFIX) {
        return std::nullopt;
    }
    return std::string(id.substr(BASELINE_ID_PREFIX.size()));
}

}  // namespace Vorn::Module
