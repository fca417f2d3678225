#pragma once
// The shared part of the two streaming readers of the cluster analysis's communication files
// ("cluster_communication_matrix.json", "cluster_communication.json"): the group map that keeps
// the group table in step with the groups the file names, the checks run at every object end,
// and the nesting limit.
//
// Group keys: "p2p" for the p2p group, else the rank set followed by the group's hash,
// "(0, 1)g01"; a group stored without a hash is filed under its rank set alone until an
// operator of that rank set brings a hash:
//   GetGroupId("(0, 1)", "g01") on a table holding {id 4, "(0, 1)", hash ""} -> "4", and the
//   group now carries the hash "g01".
//
// The groups are written once: when the root object closes, or, when the reading ends early
// (a syntax error, a cut file, the nesting limit), when the handler goes. A parse that the
// registry stopped writes nothing more.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include "modules/communication/ClusterDataRecords.h"
#include "modules/communication/TextClusterDatabase.h"

namespace Vorn::Module::Timeline {

class CommunicationSaxHandlerBase {
public:
    // `database` may be empty: the first object end then stops the reading.
    CommunicationSaxHandlerBase(std::shared_ptr<TextClusterDatabase> database, std::string parseKey);
    virtual ~CommunicationSaxHandlerBase();

    CommunicationSaxHandlerBase(const CommunicationSaxHandlerBase&) = delete;
    CommunicationSaxHandlerBase& operator=(const CommunicationSaxHandlerBase&) = delete;

    // Files every stored group under its key; raises the id counter to the largest id.
    void LoadGroupInfo();
    // The id (decimal) of the group of `rankSet` and `hash`, filing a new "unknown" group when
    // none matches; "-1" for an empty hash.
    std::string GetGroupId(const std::string& rankSet, const std::string& hash);
    // Writes every group of the map in one statement; false (nothing written) for an empty map.
    bool SaveGroupInfo();

    // True once the registry stopped the parse (nothing more is written then).
    bool WasStopped() const { return stopped; }
    bool RootClosed() const { return rootClosed; }

protected:
    // The checks of every object end: the registry still runs the parse, the database is
    // there (else `missingDatabase` is logged), the groups are loaded. False stops the reading.
    bool ContinueAtObjectEnd(const char* missingDatabase);
    // Counts an opened object or array; false (logged once) past the nesting limit.
    bool Open();
    void Close() { --nesting; }
    // The root closed: the groups are written, with `saveError` logged when that fails.
    void FinishGroups(const char* saveError);

    // "(3,1,2)" -> "(1, 2, 3)"; "p2p" stays.
    static std::string GroupKeyOf(const std::string& key);
    // "step7" -> "7", "step" -> "0", "abc" -> "abc".
    static std::string IterationOf(const std::string& stepKey);
    // Rounded half away from zero to four decimals.
    static double RoundFour(double value);

    std::shared_ptr<TextClusterDatabase> database;
    std::string parseKey;
    // Set when a record without a group hash was met: only then are totals stored.
    bool noHashMet = false;
    bool rootClosed = false;

private:
    static std::string KeyOf(const CommunicationGroupInfo& group);

    std::unordered_map<std::string, CommunicationGroupInfo> groups;
    uint64_t maxGroupId = 0;
    bool groupsLoaded = false;
    bool groupsChanged = false;
    bool stopped = false;
    int64_t nesting = 0;
};

// Streams the JSON file at `path` through `handler` with RapidJSON's iterative reader over a
// 64 KiB buffer; one root value. `Flags` add to the iterative flag (the communication file
// wants kParseNumbersAsStringsFlag). The file must have passed the path check.
template <unsigned Flags, typename Handler>
rapidjson::ParseResult StreamClusterJsonFile(std::FILE* file, Handler& handler)
{
    std::vector<char> buffer(65536);
    rapidjson::FileReadStream stream(file, buffer.data(), buffer.size());
    rapidjson::Reader reader;
    return reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, handler);
}

}  // namespace Vorn::Module::Timeline
