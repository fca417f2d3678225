/*
 * Builds import folders out of small generated JSON traces and turns the outcome of importing one
 * into a single comparable text. Both folder writers go through one trace writer, which varies the
 * number and length of slices to tell ranks apart. The summary reads the messages already
 * collected from the import first, then asks the backend for its project explorer, so it belongs
 * after the import has finished.
 */
#include "tests/support/TextFolderFixture.h"

#include <algorithm>

#include "tests/support/JsonTraceText.h"
#include "tests/support/TestFiles.h"

namespace Vorn::Test {

namespace {

namespace fs = std::filesystem;

// Slices start at 10, 110, 210 and so on, each lasting 50 plus `shift`. Two files with the same
// slice count therefore still differ in content when their shifts differ.
void WriteTrace(const fs::path& file, int slices, double shift)
{
    JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main");
    for (int slice = 0; slice < slices; ++slice) {
        trace.Slice(1, 2, "step" + std::to_string(slice), 10.0 + 100.0 * slice, 50.0 + shift);
    }
    fs::create_directories(file.parent_path());
    WriteFile(file, trace.Text());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

void WriteMixedTextFolder(const fs::path& root)
{
    WriteTrace(root / "a" / "trace_view.json", 2, 0);
    WriteTrace(root / "b" / "trace_view.json", 3, 1);
    // Both folders hold an info file of the same name, while the traces lie one level deeper in
    // "out"; the two traces are also identical.
    for (const char* twin : {"p1", "p2"}) {
        WriteFile(root / twin / "profiler_info_3.json", "{}");
        WriteTrace(root / twin / "out" / "trace_view.json", 2, 2);
    }
    WriteTrace(root / "nested" / "deep" / "r1" / "trace_view.json", 2, 3);
    WriteTrace(root / "nested" / "deep" / "r2" / "trace_view.json", 2, 4);
    WriteTrace(root / "nested2" / "x" / "r3" / "trace_view.json", 2, 5);
    WriteTrace(root / "\xE8\x8A\x82\xE7\x82\xB9" / "trace_view.json", 2, 6);  // "节点"
    // The hex escape ends before "m" because that is not a hex digit, so the name needs no split
    // literal.
    WriteTrace(root / "\xC3\xA9mile" / "trace.json", 2, 7);                  // "émile"
    fs::create_directories(root / "grp" / "device_2");
    WriteTrace(root / "grp" / "r9" / "trace_view.json", 2, 8);
}

void WriteTraceFolders(const fs::path& root, size_t folders)
{
    for (size_t index = 0; index < folders; ++index) {
        // Shifts run from 0 to 6 and start over, so rank0 and rank7 get the same content under
        // different folder names.
        WriteTrace(root / ("rank" + std::to_string(index)) / "trace_view.json", 5, static_cast<double>(index % 7));
    }
}

std::string ImportSummary(const std::vector<NamedMessage>& messages, BackendSession& backend, const fs::path& root)
{
    std::string summary;
    for (const auto& message : messages) {
        if (!message.isEvent && message.name == "import/action") {
            summary += "reply " + BackendSession::Text(message.json["body"]) + "\n";
        }
    }
    std::vector<std::string> cards = BackendSession::Cards(messages);
    summary += "cards";
    for (const auto& card : cards) {
        summary += " " + card;
    }
    const auto explorer = backend.AskModule("global", "files/getProjectExplorer", "{}");
    summary += "\nexplorer " + (explorer.IsObject() && explorer.HasMember("body")
                                    ? BackendSession::Text(explorer["body"])
                                    : std::string("(no answer)")) +
               "\n";
    // With the folder's own path written away, summaries of the same input imported from two
    // places can be compared as equal text.
    return Replaced(summary, root.string(), "<job>");
}

}  // namespace Vorn::Test
