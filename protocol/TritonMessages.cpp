/*
 * Turns the Triton requests' JSON into request objects and the Triton answers and event into JSON.
 * The readers yield null with an error text when the request or its "params" cannot be had, while
 * a single unreadable parameter leaves its default. The blocks answer can go out as a document or
 * straight into text, and both ways must produce the same members. One function writes a block's
 * attributes for every path, so the "attr" string does not depend on the answer that carries it.
 */
#include "protocol/TritonMessages.h"

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"
#include "protocol/JsonStream.h"

namespace Vorn::Protocol {

namespace {

using Module::Triton::TritonMemoryBlock;
using Allocator = Json::Allocator;

// The usage form has the block's offset; the blocks form has it only in the attribute text.
enum class BlockForm { USAGE, BLOCKS };

// The "attr" value is itself JSON held in a string, so the client has to parse it a second time.
// In the blocks form that string is the one place where the offset appears, so it cannot be
// dropped there.
rapidjson::Value BlockToJson(const TritonMemoryBlock& block, BlockForm form, Allocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::AddFixed(json, "id", block.id, allocator);
    Json::AddFixed(json, "addr", block.address, allocator);
    if (form == BlockForm::USAGE) {
        Json::AddFixed(json, "offset", block.offset, allocator);
    }
    Json::AddFixed(json, "size", block.size, allocator);
    Json::AddFixed(json, "_startTimestamp", block.lifeStart, allocator);
    Json::AddFixed(json, "_endTimestamp", block.lifeEnd, allocator);
    Json::AddFixed(json, "attr", TritonBlockAttributeText(block), allocator);
    return json;
}

// The usage and blocks readers need "params"; a value of another type holds no keys.
bool HasParams(const Request& request, const rapidjson::Value& json, std::string& error)
{
    // Only presence is tested: {"params": 5} passes, and the reads that follow then leave the
    // defaults in place. The error text is touched on failure only.
    if (Json::FindMember(json, "params") == nullptr) {
        error = LacksMemberText(request, "] json lacks member params.");
        return false;
    }
    return true;
}

// Texts and integers only: always writable.
template <typename Stream>
void WriteBlockAttributes(const TritonMemoryBlock& block, Stream& stream)
{
    // Works on any stream with these calls: a JsonStream for the plain text, a writer over an
    // escaping output for the streamed answer. A member added here reaches both.
    stream.StartObject();
    stream.Member("buffer", block.buffer);
    stream.Member("offset", block.offset);
    stream.Member("virtualAddress", block.address);
    stream.Member("sourceLocation", block.sourceLocation);
    stream.Member("allocLine", block.allocTime);
    stream.Member("tmpBuf", block.isTmpBuf);
    stream.EndObject();
}

}  // namespace

std::string TritonBlockAttributeText(const TritonMemoryBlock& block)
{
    // The inner braces end the stream before the return; without them the text would be handed
    // back before the stream had cut it to length.
    std::string text;
    {
        JsonStream stream(text);  // cuts `text` to what was written when it ends
        WriteBlockAttributes(block, stream);
    }
    return text;
}

std::unique_ptr<TritonBasicInfoRequest> TritonBasicInfoRequest::FromJson(const rapidjson::Value& json,
                                                                         std::string& error)
{
    return NewRequest<TritonBasicInfoRequest>(json, error);
}

std::unique_ptr<TritonMemoryUsageRequest> TritonMemoryUsageRequest::FromJson(const rapidjson::Value& json,
                                                                             std::string& error)
{
    auto request = NewRequest<TritonMemoryUsageRequest>(json, error);
    // The null test has to come first, since HasParams takes the request by reference.
    if (request == nullptr || !HasParams(*request, json, error)) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    // A timestamp that is absent or unreadable stays 0, and a missing scope stays empty; neither
    // makes the request fail.
    Json::ReadInteger(params, "timestamp", request->timestamp);
    Json::ReadText(params, "scope", request->scope);
    return request;
}

std::unique_ptr<TritonMemoryBlocksRequest> TritonMemoryBlocksRequest::FromJson(const rapidjson::Value& json,
                                                                               std::string& error)
{
    auto request = NewRequest<TritonMemoryBlocksRequest>(json, error);
    if (request == nullptr || !HasParams(*request, json, error)) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    Json::ReadInteger(params, "_startTimestamp", request->startTimestamp);
    // Read as signed and preset to -1, so that an absent or unreadable value takes the same branch
    // as a negative one. An end of 10 gives 10, 0 is a real end and gives 0, -1 gives the open
    // end, and 2^63 does not fit, leaves -1 standing and gives the open end too.
    int64_t end = -1;
    Json::ReadInteger(params, "_endTimestamp", end);
    request->endTimestamp = end >= 0 ? static_cast<uint64_t>(end) : TRITON_OPEN_END;
    Json::ReadText(params, "scope", request->scope);
    return request;
}

std::optional<rapidjson::Document> TritonBasicInfoResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "kernelName", kernelName, allocator);
        Json::AddFixed(body, "scopeTypes", scopeTypes, allocator);
    });
}

std::optional<rapidjson::Document> TritonMemoryUsageResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, Allocator& allocator) {
        // The nested arrays are built with the body's own allocator, because rapidjson moves
        // values into their parent without copying, and their memory must live as long as the
        // document. The segment's own buffer name and isTmpBuf are not sent; the "attr" of a block
        // shows that block's fields.
        Json::AddFixed(body, "segments",
                       Json::ArrayOf(segments, allocator,
                                     [&allocator](const auto& segment) {
                                         rapidjson::Value json(rapidjson::kObjectType);
                                         // Text, unlike the numbers beside it: an allocTime of 42
                                         // goes out as "42", a totalSize of 42 as 42.
                                         Json::AddFixed(json, "address", std::to_string(segment.allocTime), allocator);
                                         Json::AddFixed(json, "totalSize", segment.totalSize, allocator);
                                         Json::AddFixed(json, "callstack", segment.sourceLocation, allocator);
                                         Json::AddFixed(json, "_startTimestamp", segment.lifeStart, allocator);
                                         Json::AddFixed(json, "_endTimestamp", segment.lifeEnd, allocator);
                                         Json::AddFixed(json, "blocks",
                                                        Json::ArrayOf(segment.blocks, allocator,
                                                                      [&allocator](const auto& block) {
                                                                          return BlockToJson(block, BlockForm::USAGE,
                                                                                             allocator);
                                                                      }),
                                                        allocator);
                                         return json;
                                     }),
                       allocator);
    });
}

std::optional<rapidjson::Document> TritonMemoryBlocksResponse::ToJson() const
{
    // Builds the whole answer as a document, with the attributes of each block first written to a
    // string of their own. WriteText gives the same members in the same order, so change the two
    // together.
    return WithBody(*this, [this](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(
            body, "blocks",
            Json::ArrayOf(blocks, allocator,
                          [&allocator](const auto& block) { return BlockToJson(block, BlockForm::BLOCKS, allocator); }),
            allocator);
        // Sent as they stand, not worked out from the blocks here. For an empty scope the client
        // gets a maxSize of 0 and a minSize of 18446744073709551615, so a minimum above the
        // maximum means no block.
        Json::AddFixed(body, "maxSize", maxSize, allocator);
        Json::AddFixed(body, "maxTimestamp", maxTimestamp, allocator);
        Json::AddFixed(body, "minSize", minSize, allocator);
        Json::AddFixed(body, "minTimestamp", minTimestamp, allocator);
        Json::AddFixed(body, "status", status, allocator);
        Json::AddFixed(body, "errMsg", errMsg, allocator);
        Json::AddFixed(body, "total", total, allocator);
    });
}

// Writes the answer without a document in between, which spares a value tree and a temporary
// attribute string for each block.
bool TritonMemoryBlocksResponse::WriteText(std::string& text) const
{
    // An estimate that only saves reallocations: 1000 blocks reserve 280000 bytes beyond what the
    // text already holds, and longer blocks still fit because the string can grow.
    constexpr size_t kBytesPerBlock = 280;  // about what a block of a generated profile takes
    text.reserve(text.size() + blocks.size() * kBytesPerBlock);
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        stream.Key("blocks");
        stream.StartArray();
        for (const auto& block : blocks) {
            stream.StartObject();
            stream.Member("id", block.id);
            stream.Member("addr", block.address);
            stream.Member("size", block.size);
            stream.Member("_startTimestamp", block.lifeStart);
            stream.Member("_endTimestamp", block.lifeEnd);
            // The attributes' text goes escaped straight into the answer.
            stream.Key("attr");
            stream.StringValueOf([&block](EscapingOutput& escaping) {
                // The inner writer produces plain JSON and the output beneath it escapes it, so
                // {"offset":8} would arrive inside the string as {\"offset\":8}. The writer must
                // be used up within this callback, as it refers to the escaping output passed in.
                JsonWriterOn<EscapingOutput> attributes(escaping);
                WriteBlockAttributes(block, attributes);
            });
            stream.EndObject();
        }
        stream.EndArray();
        stream.Member("maxSize", maxSize);
        stream.Member("maxTimestamp", maxTimestamp);
        stream.Member("minSize", minSize);
        stream.Member("minTimestamp", minTimestamp);
        stream.Member("status", status);
        stream.Member("errMsg", errMsg);
        stream.Member("total", total);
    });
}

std::optional<rapidjson::Document> TritonParseSuccessEvent::ToJson() const
{
    // The event has nothing to tell beyond its arrival, so the body is left empty. The module name
    // is then set in the finished document, whatever the field held when the document was built;
    // SetString with the allocator copies the text into the document.
    auto document = WithBody(*this, [](rapidjson::Value&, Allocator&) {});
    if (auto member = document.FindMember("moduleName"); member != document.MemberEnd()) {
        member->value.SetString(MODULE_TRITON, document.GetAllocator());
    }
    return document;
}

}  // namespace Vorn::Protocol
