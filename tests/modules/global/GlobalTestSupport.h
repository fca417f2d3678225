#pragma once
// Small builders shared by the global module's tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <filesystem>
#include <ostream>

#include "framework/WsSession.h"
#include "protocol/ProjectExplorerInfo.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Test::Global {

using Vorn::Module::Global::ParseFileInfo;
using Vorn::Module::Global::ProjectExplorerInfo;

// A parse-file record as a parser builds it (both ids -1).
inline std::shared_ptr<ParseFileInfo> File(const std::string& path, int64_t type, const std::string& subId,
                                           int64_t projectType = 0)
{
    auto file = std::make_shared<ParseFileInfo>();
    file->parseFilePath = path;
    file->type = type;
    file->subId = subId;
    file->projectType = projectType;
    return file;
}

// A project entry as an import builds it, with `files` in its subId index.
template <typename... Files>
ProjectExplorerInfo Project(const std::string& name, const std::string& fileName, int64_t projectType,
                            Files... files)
{
    ProjectExplorerInfo project;
    project.projectName = name;
    project.fileName = fileName;
    project.projectType = projectType;
    project.importType = "import";
    (project.subIdIndex.emplace(files->subId, files), ...);
    return project;
}

using Vorn::Test::ParseJson;

// A request sent while the front end has `openProject` open.
inline std::string GlobalRequestIn(const std::string& openProject, int id, const std::string& command,
                                   const std::string& params = "{}")
{
    return RequestJson(id, "global", command, params, openProject);
}

// A request sent while no project is open.
inline std::string GlobalRequest(int id, const std::string& command, const std::string& params = "{}")
{
    return GlobalRequestIn("", id, command, params);
}

using Vorn::Test::RecordingSession;
using Vorn::Test::SessionScope;

// One finding of the project validity check, as tests compare it.
struct Finding {
    int32_t layer = 0;
    int32_t error = 0;
    std::string path;
    std::string message;

    bool operator==(const Finding&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Finding& finding)
{
    return out << "{" << finding.layer << ", " << finding.error << ", " << finding.path << ", " << finding.message
               << "}";
}

// The first column of every row `sql` yields, read without changing the database file.
inline std::vector<std::string> QueryTexts(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> texts;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                texts.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return texts;
}

// One integer of the database (a PRAGMA or a count); -1 when there is none.
inline int64_t QueryNumber(const std::filesystem::path& file, const std::string& sql)
{
    const auto texts = QueryTexts(file, sql);
    return texts.empty() ? -1 : std::stoll(texts.front());
}

// The real backend in a fresh folder with one connected client.
class GlobalServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Sends one request and reads the next answer, passing over events (such as the
    // "allPagesSuccess" that follows a baseline setting).
    rapidjson::Document Ask(const std::string& text)
    {
        EXPECT_TRUE(client.SendText(text));
        auto answer = ParseJson(client.ReceiveText());
        while (answer.IsObject() && answer.HasMember("type") && answer["type"] == "event") {
            answer = ParseJson(client.ReceiveText());
        }
        EXPECT_TRUE(answer.IsObject()) << text;
        return answer;
    }

    ServerProcess server;
    WsTestClient client;
};

}  // namespace Vorn::Test::Global
