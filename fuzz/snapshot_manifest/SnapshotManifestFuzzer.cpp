// The slice manifest a dump script writes, and its log: the bytes as
// "<snapshot>.quorlet/manifest.json" through LoadSliceManifest, and as the script's log
// through the import's progress reader.
//   input {"schemaVersion":1,...,"devices":{"0":{...}}} -> a manifest or none.
// Checks: an accepted manifest is valid, covers each device's events exactly, and every
// slice file it names resolves inside the artifact directory (or to nothing); the log
// reader gives -1 or a number of at least 0.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/snapshot/SliceManifest.h"
#include "modules/snapshot/SnapshotParser.h"

using namespace Vorn;
using namespace Vorn::Module::MemSnapshot;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("manifest");
    static const std::string snapshot =
        (std::filesystem::path(scratch.Write("")).parent_path() / "s.pickle").string();
    const std::string text = Fuzz::TextOf(data, size);
    std::filesystem::create_directories(GetArtifactDirectory(snapshot));
    {
        std::ofstream out(GetSliceManifestPath(snapshot), std::ios::binary | std::ios::trunc);
        out << text;
    }
    const auto manifest = LoadSliceManifest(snapshot);
    if (manifest) {
        if (!manifest->IsValid()) {
            Fuzz::Fail("an accepted manifest is not valid");
        }
        const std::string artifacts = GetArtifactDirectory(snapshot) + "/";
        for (const auto& [device, slices] : manifest->devices) {
            if (!CheckDeviceCoverage(slices, manifest->eventsPerSlice)) {
                Fuzz::Fail("an accepted device does not cover its events");
            }
            for (const auto& slice : slices.slices) {
                const std::string path = ResolveSliceFilePath(snapshot, slice);
                if (!path.empty() && (path.rfind(artifacts, 0) != 0 || path.find("/../") != std::string::npos)) {
                    Fuzz::Fail("a slice file resolves outside the artifact directory");
                }
            }
        }
    }
    std::istringstream log(text);
    std::string failureLine;
    if (SnapshotParser::ReadLogProgress(log, failureLine) < -1) {
        Fuzz::Fail("the log reader gave a number below -1");
    }
    return 0;
}
