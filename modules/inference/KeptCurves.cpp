/*
 * Holds one process-wide set of four caches of curve answers, along with the paths of databases
 * being merged into. Callers ask IsSettled whether a path may be kept from and build their cache
 * keys with Key. The end of a merge and the replacement of a file on disk both empty all four
 * caches, whichever database they concern. The merge marks have their own mutex, apart from the
 * caches.
 */
#include "modules/inference/KeptCurves.h"

#include "database/FileResetRegistry.h"

namespace Vorn::Module::QLV {

KeptCurves::KeptCurves()
    : reduced(CAPACITY, &KeptCurves::EstimateBytes),
      ordered(CAPACITY, &KeptCurves::EstimateBytes),
      rows(CAPACITY, [](const CurveRows& read) { return read.Bytes(); }),
      ends(CAPACITY,
           [](const CurveTableEnds& kept) {
               return EstimateBytes(kept.head) + EstimateBytes(kept.tail) + EstimateBytes(kept.headDescending);
           })
{
}

KeptCurves& KeptCurves::Instance()
{
    // Constructed before the registration whose callback uses it, so it is also destroyed after
    // it.
    static KeptCurves kept;
    // Nothing read from a file replaced on disk is answered again.
    static const FileResetRegistration reset("service curves", [](const ReplacedFile&) { kept.Clear(); });
    return kept;
}

void KeptCurves::MarkMerging(const std::string& dbPath)
{
    const std::lock_guard<std::mutex> guard(mergingLock);
    merging.insert(dbPath);
}

void KeptCurves::MarkMerged(const std::string& dbPath)
{
    {
        const std::lock_guard<std::mutex> guard(mergingLock);
        const auto found = merging.find(dbPath);
        if (found != merging.end()) {
            // Erasing by iterator takes away one mark; erasing by path would take all. With two
            // merges into one path, the first to end leaves a count of 1 and IsSettled stays
            // false.
            merging.erase(found);
        }
    }
    // Whatever was answered from the database before its merge ended is not kept, but a
    // database merged again under an unchanged generation must not serve its old rows.
    Clear();
}

bool KeptCurves::IsSettled(const std::string& dbPath)
{
    const std::lock_guard<std::mutex> guard(mergingLock);
    // An empty path never counts as settled.
    return !dbPath.empty() && merging.count(dbPath) == 0;
}

void KeptCurves::Clear()
{
    reduced.Clear();
    ordered.Clear();
    rows.Clear();
    ends.Clear();
}

uint64_t KeptCurves::EstimateBytes(const std::vector<Line>& lines)
{
    // Capacity, not size, since unused slots hold memory too.
    uint64_t bytes = lines.capacity() * sizeof(Line);
    for (const Line& line : lines) {
        bytes += line.capacity() * sizeof(std::string);
        for (const std::string& text : line) {
            bytes += TextHeapBytes(text);
        }
    }
    return bytes;
}

std::string KeptCurves::Key(const std::string& dbPath, const std::string& view, const std::vector<std::string>& rest)
{
    constexpr char separator = KeptRows<Line>::KEY_SEPARATOR;
    std::string key = dbPath + separator + view;
    for (const std::string& part : rest) {
        key += separator + part;
    }
    return key;
}

}  // namespace Vorn::Module::QLV
