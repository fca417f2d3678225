#include "protocol/RlMessages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/WorkerThreads.h"
#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

std::unique_ptr<RLPipelineRequest> RLPipelineRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    return NewRequest<RLPipelineRequest>(json, error);
}

namespace {

// A slice's object member by member, as the writer writes it.
void StreamSlice(const RLPipelineSlice& slice, JsonWriterOn<StringOutput>& stream)
{
    stream.StartObject();
    stream.Member("fileId", slice.fileId);
    stream.Member("nodeType", slice.nodeType);
    stream.Member("startTime", slice.startTime);
    stream.Member("duration", slice.duration);
    stream.Member("name", slice.name);
    stream.Member("stageType", slice.stageType);
    stream.EndObject();
}

// The texts of slices that share their four texts (a lane's slices take turns among a few
// kinds) but for their numbers: each kind's text written once by the writer around two numbers,
// then only the numbers are written.
//
//   {"fileId":"","nodeType":"FP","startTime":   5   ,"duration":   6   ,"name":"TransformerBlock",...}
//   `-------------- head -------------------'       `--- middle ---'      `------------ tail ------...
class SliceFrames {
public:
    // Texts from this length on are written member by member: a frame is for short names.
    static constexpr size_t LONGEST_TEXT = 4096;
    // The kinds kept; one more replaces the one made longest ago.
    static constexpr size_t KINDS = 8;

    static bool Fits(const RLPipelineSlice& slice)
    {
        return std::max({slice.fileId.size(), slice.nodeType.size(), slice.name.size(), slice.stageType.size()}) <
               LONGEST_TEXT;
    }

    // Appends the slice's text, the same as StreamSlice writes.
    void AppendTo(std::string& text, const RLPipelineSlice& slice)
    {
        const Frame& frame = FrameOf(slice);
        text.append(frame.head);
        AppendNumber(text, slice.startTime);
        text.append(frame.middle);
        AppendNumber(text, slice.duration);
        text.append(frame.tail);
    }

private:
    struct Frame {
        RLPipelineSlice kind;  // the slice the frame was made of (its texts)
        std::string head;
        std::string middle;
        std::string tail;
    };

    static bool SameTexts(const RLPipelineSlice& a, const RLPipelineSlice& b)
    {
        return a.name == b.name && a.nodeType == b.nodeType && a.stageType == b.stageType && a.fileId == b.fileId;
    }

    const Frame& FrameOf(const RLPipelineSlice& slice)
    {
        for (const Frame& frame : frames) {
            if (SameTexts(frame.kind, slice)) {
                return frame;
            }
        }
        if (frames.size() < KINDS) {
            frames.emplace_back();
            Make(slice, frames.back());
            return frames.back();
        }
        Frame& replaced = frames[oldest];
        oldest = (oldest + 1) % KINDS;
        Make(slice, replaced);
        return replaced;
    }

    // The writer's text of a slice with both numbers 0, cut around them.
    static void Make(const RLPipelineSlice& slice, Frame& frame)
    {
        frame.kind = slice;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("fileId");
        writer.String(slice.fileId.data(), static_cast<rapidjson::SizeType>(slice.fileId.size()));
        writer.Key("nodeType");
        writer.String(slice.nodeType.data(), static_cast<rapidjson::SizeType>(slice.nodeType.size()));
        writer.Key("startTime");
        writer.Int64(0);
        const size_t afterStart = buffer.GetSize();
        writer.Key("duration");
        writer.Int64(0);
        const size_t afterDuration = buffer.GetSize();
        writer.Key("name");
        writer.String(slice.name.data(), static_cast<rapidjson::SizeType>(slice.name.size()));
        writer.Key("stageType");
        writer.String(slice.stageType.data(), static_cast<rapidjson::SizeType>(slice.stageType.size()));
        writer.EndObject();
        const std::string_view written(buffer.GetString(), buffer.GetSize());
        // Each 0 is the last character its number wrote.
        frame.head.assign(written.substr(0, afterStart - 1));
        frame.middle.assign(written.substr(afterStart, afterDuration - 1 - afterStart));
        frame.tail.assign(written.substr(afterDuration));
    }

    // The number as the writer writes it: a whole number has one decimal text.
    static void AppendNumber(std::string& text, int64_t value)
    {
        std::array<char, 21> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        text.append(digits.data(), written.ptr);
    }

    std::vector<Frame> frames;
    size_t oldest = 0;
};

// The characters of the number as the writer writes it.
size_t DecimalLength(int64_t value)
{
    size_t length = value < 0 ? 2 : 1;
    // Its magnitude, negated to hold the smallest value too.
    for (int64_t rest = value < 0 ? value : -value; rest <= -10; rest /= 10) {
        ++length;
    }
    return length;
}

// The length of a lane's text when no character needs an escape, and beyond it the room the
// writer asks for ahead of a value it writes (the lane's start, a slice too long to be framed):
// the text is written into one buffer that never moves (a text that needs escapes grows as usual).
size_t LaneRoom(const RLPipelineRankData& lane)
{
    static constexpr std::string_view LANE_FRAME = R"({"rankId":"","hostName":"","lists":[]})";
    static constexpr std::string_view SLICE_FRAME =
        R"({"fileId":"","nodeType":"","startTime":,"duration":,"name":"","stageType":""},)";
    // A string asks for six bytes a character and its quotes, a number for 21 bytes.
    static constexpr size_t ESCAPE_ROOM = 6;
    static constexpr size_t NUMBER_ROOM = 21;
    size_t longest = std::max(lane.rankId.size(), lane.hostName.size());
    size_t room = LANE_FRAME.size() + lane.rankId.size() + lane.hostName.size();
    for (const auto& slice : lane.lists) {
        room += SLICE_FRAME.size() + slice.fileId.size() + slice.nodeType.size() + slice.name.size() +
                slice.stageType.size() + DecimalLength(slice.startTime) + DecimalLength(slice.duration);
        longest = std::max({longest, slice.fileId.size(), slice.nodeType.size(), slice.name.size(),
                            slice.stageType.size()});
    }
    return room + std::max(ESCAPE_ROOM * longest + 2, NUMBER_ROOM);
}

// A lane's text, the same as the writer writes its object: its start, then the slices' texts
// appended one after another into room sized to it ahead, then its end. A lane holds texts and
// whole numbers only, so no value of it is ever refused.
std::string LaneText(const RLPipelineRankData& lane)
{
    std::string text;
    text.reserve(LaneRoom(lane));
    {
        JsonStream start(text);
        start.StartObject();
        start.Member("rankId", lane.rankId);
        start.Member("hostName", lane.hostName);
        start.Key("lists");
        start.StartArray();
    }
    SliceFrames frames;
    for (size_t at = 0; at < lane.lists.size(); ++at) {
        if (at > 0) {
            text.push_back(',');
        }
        const RLPipelineSlice& slice = lane.lists[at];
        if (SliceFrames::Fits(slice)) {
            frames.AppendTo(text, slice);
        } else {
            JsonStream whole(text);
            StreamSlice(slice, whole);
        }
    }
    text.append("]}");
    return text;
}

void StreamRankData(const RLPipelineRankData& lane, JsonStream& stream)
{
    stream.WrittenValue(LaneText(lane), rapidjson::kObjectType);
}

// From this many slices on the lanes are written side by side, each into a text of its own.
constexpr size_t SLICES_WRITTEN_APART = 65536;

// Marks the place of a lane set apart in the text of the rest: the writer escapes every control
// character inside a string, so the byte occurs nowhere else in that text.
constexpr char LANE_PLACE = '\x01';

// The lanes; written side by side when large, their texts then placed in the stream, or, with
// `apart`, set aside in order, a LANE_PLACE in the stream marking each one's place.
void StreamRankDataList(const std::vector<RLPipelineRankData>& lanes, JsonStream& stream,
                        std::vector<std::string>* apart)
{
    size_t slices = 0;
    for (const auto& lane : lanes) {
        slices += lane.lists.size();
    }
    stream.StartArray();
    if (slices < SLICES_WRITTEN_APART || lanes.size() < 2) {
        for (const auto& lane : lanes) {
            StreamRankData(lane, stream);
        }
        stream.EndArray();
        return;
    }
    std::vector<std::string> texts(lanes.size());
    Module::ForEachIndex(lanes.size(), lanes.size(), [&](size_t at) { texts[at] = LaneText(lanes[at]); });
    for (size_t at = 0; at < lanes.size(); ++at) {
        if (apart != nullptr) {
            stream.WrittenValue(std::string_view(&LANE_PLACE, 1), rapidjson::kObjectType);
            apart->push_back(std::move(texts[at]));
        } else {
            stream.WrittenValue(texts[at], rapidjson::kObjectType);
        }
        std::string().swap(texts[at]);
    }
    stream.EndArray();
}

}  // namespace

bool RLPipelineResponse::WriteText(std::string& text) const
{
    if (keptBody != nullptr) {
        return WriteWithKeptBody(*this, text, keptBody->Joined());
    }
    return WriteWithBody(*this, text, [this](JsonStream& stream) { StreamBody(stream, nullptr); });
}

bool RLPipelineResponse::WriteMessage(MessageText& text) const
{
    if (keptBody != nullptr) {
        return WriteWithSharedBody(*this, text, keptBody);
    }
    return WriteOwnMessage(*this, text);
}

bool RLPipelineResponse::WriteBody(std::string& body) const
{
    return WriteBodyText(body, [this](JsonStream& stream) { StreamBody(stream, nullptr); });
}

bool RLPipelineResponse::WriteBodyPieces(std::vector<std::string>& pieces) const
{
    std::string rest;
    std::vector<std::string> apart;
    if (!WriteBodyText(rest, [this, &apart](JsonStream& stream) { StreamBody(stream, &apart); })) {
        return false;
    }
    pieces.clear();
    pieces.reserve(2 * apart.size() + 1);
    size_t from = 0;
    for (std::string& lane : apart) {
        const size_t place = rest.find(LANE_PLACE, from);
        pieces.push_back(rest.substr(from, place - from));
        pieces.push_back(std::move(lane));
        from = place + 1;
    }
    pieces.push_back(rest.substr(from));
    return true;
}

void RLPipelineResponse::StreamBody(JsonStream& stream, std::vector<std::string>* apart) const
{
    stream.Member("minTime", minTime);
    stream.Member("maxTime", maxTime);
    stream.Key("taskData");
    StreamRankDataList(taskData, stream, apart);
    stream.Key("microBatchData");
    StreamRankDataList(microBatchData, stream, apart);
    stream.Key("stageTypeList");
    stream.StartArray();
    for (const auto& stage : stageTypeList) {
        stream.Value(stage);
    }
    stream.EndArray();
    stream.Member("backendType", backendType);
    stream.Member("framework", framework);
}

}  // namespace Vorn::Protocol
