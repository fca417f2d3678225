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
#include <string>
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

}  // namespace Vorn::Module
