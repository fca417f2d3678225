// The bytes as an odd folder: a tree of files, folders, links (to an entry before, to a
// missing entry, in a loop, to /proc/self/mem) and FIFOs, whose names come from the names the
// import looks for and from the bytes. The import's path check and its project detection run
// on it, relaxed and strict, and then the detected parser's search of files. None of them may
// change the folder.
//   bytes: [mode] then entries of [kind][name byte][content length][content...]

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/timeline/handler/ImportActionHandler.h"
#include "protocol/TimelineRequests.h"

using namespace Vorn;

namespace {

namespace fs = std::filesystem;

const char* const NAMES[] = {"dravik_1.db", "trace_view.json", "profiler_info_0.json", "ZORBEL_PROFILER_OUTPUT",
                             "memory_info.json", "r0.pt.trace.json", "cluster_analysis_output", "PROF_1",
                             "device_0", "leaks_dump_1.db", "op.bin", "snap.pickle", "pellwick_1_2_3.db",
                             "a_ftrace_data.db", "profiler_metadata.json", "kernel_details.csv",
                             "operator_memory.csv", "zorbel_pytorch_profiler.db", "cluster_analysis.db",
                             ".hidden", "dravik_1.json", "grevlo_service_1.db"};

fs::path Root()
{
    static const Fuzz::ScratchFolder folder("detection");
    return folder.Path() / "tree";
}

// What the tree holds: (type, size, bytes) by path, links as their targets.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& root)
{
    Snapshot snapshot;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        const auto status = fs::symlink_status(path, error);
        std::string entry = std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status)) {
            entry += ">" + fs::read_symlink(path, error).string();
        } else if (fs::is_regular_file(status)) {
            std::ifstream file(path, std::ios::binary);
            entry += ":" + std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        snapshot[path.string()] = entry;
    }
    return snapshot;
}

// Builds the tree from the entries of the bytes; links point at entries made before.
void Build(const uint8_t* data, size_t size)
{
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
    fs::create_directories(Root());
    fs::path folder = Root();
    std::vector<fs::path> made;
    size_t at = 0;
    while (at + 3 <= size && made.size() < 64) {
        const uint8_t kind = data[at] % 8;
        const uint8_t nameByte = data[at + 1];
        const size_t length = data[at + 2] % 64;
        at += 3;
        const std::string name = nameByte < 128 ? NAMES[nameByte % std::size(NAMES)]
                                                : "x" + std::to_string(nameByte) + (nameByte % 2 ? ".db" : ".json");
        const fs::path path = folder / name;
        const std::string content(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
        at += content.size();
        // A file is written only where nothing or a plain file stands: opening a FIFO or a link
        // made earlier under the same name would block or write through the link.
        const bool writable = !fs::exists(fs::symlink_status(path, ignored)) ||
                              fs::is_regular_file(fs::symlink_status(path, ignored));
        if ((kind == 0 || kind == 7) && !writable) {
            continue;
        }
        switch (kind) {
            case 0:  // a file
                std::ofstream(path, std::ios::binary) << content;
                break;
            case 1:  // a folder, entered
                fs::create_directories(path, ignored);
                folder = path;
                break;
            case 2:  // back up one folder
                if (folder != Root()) {
                    folder = folder.parent_path();
                }
                continue;
            case 3:  // a link to an entry made before, or to a missing one
                fs::create_symlink(made.empty() ? folder / "missing" : made[content.size() % made.size()], path,
                                   ignored);
                break;
            case 4:
                fs::create_symlink("/proc/self/mem", path, ignored);
                break;
            case 5:  // a loop of two links
                fs::create_symlink(path.string() + "_b", path, ignored);
                fs::create_symlink(path, path.string() + "_b", ignored);
                break;
            case 6:
                ::mkfifo(path.c_str(), 0600);
                break;
            default:  // an empty file
                std::ofstream(path, std::ios::binary).flush();
                break;
        }
        made.push_back(path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    FileUtil::SetStrictMode((data[0] & 1) != 0);
    Build(data + 1, size - 1);
    const Snapshot before = Take(Root());
    const std::string root = Root().string();

    Protocol::ImportActionParams params;
    params.path = {root};
    std::string error;
    params.CheckImportActionParams(error);
    Module::ModuleRequestHandler::ClearRequestContextError();
    for (const auto type : Module::Timeline::ImportActionHandler::DetectProjectTypes(root)) {
        const auto parser = Module::GetProjectParser(type);
        if (parser != nullptr) {
            parser->GetProjectType(root);
            parser->GetParseFiles(root, error);
        }
    }
    if (Take(Root()) != before) {
        Fuzz::Fail("the path check or the detection changed the folder");
    }
    FileUtil::SetStrictMode(true);
    return 0;
}
