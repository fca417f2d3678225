/*
 * Gathers trace rows into communication operators and turns each task's JSON args into a size, a
 * transport type and a link type. The grouper's AddRow sends a row to AddOperator or AddTask; the
 * operator being filled waits in `current` and reaches the output vector when the next operator
 * row or Finish pushes it. Finish therefore has to follow the last row. ReadTask streams the args
 * through TaskMembersHandler and leaves deeply nested text to ReadTaskFromDocument, and the two
 * have to give the same values and the same error texts.
 */
#include "modules/timeline/textdb/TextAdvisorSql.h"

#include <rapidjson/reader.h>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* OPERATOR_PREFIX = "trellop";
constexpr const char* MEMCPY_PREFIX = "Memcpy";

// "4096" -> 4096; "12abc" -> 12; "", "abc", "-8" and values beyond 64 bits -> 0.
uint64_t ReadTaskSize(const std::string& text)
{
    // Read as signed so that a minus sign shows; cast straight to unsigned, -8 would become
    // 18446744073709551608 bytes.
    const auto size = StringUtil::StringToInt<int64_t>(text);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// False (logged) when the args are no JSON object.
bool ReadTaskFromDocument(const std::string& args, Communication::ByteAlignmentTaskInfo& task)
{
    std::string error;
    const auto document = JsonUtil::TryParse(args, error);
    if (!document) {
        ServerLog::Error("Failed to parse args. ", error);
        return false;
    }
    if (!document->IsObject()) {
        ServerLog::Error("Args is not valid json format. raw: %", args);
        return false;
    }
    task.size = ReadTaskSize(TextAdvisorSql::GetStringMember(*document, "size(Byte)"));
    task.transportType = TextAdvisorSql::GetStringMember(*document, "transport type");
    task.linkType = TextAdvisorSql::GetStringMember(*document, "link type");
    return true;
}

// Takes the three members a task needs from the parser's events, as the document would give
// them: members of the top object only, the first of a repeated key, a text only when the
// value is a JSON string. Every event is accepted, so the parser's errors stay the document's.
class TaskMembersHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TaskMembersHandler> {
public:
    // The base class forwards null, booleans and numbers here. With {"size(Byte)": 4096} the
    // member counts as seen but its text stays empty, so the size ends up 0, as on the document
    // road.
    bool Default() { return Value(nullptr); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view value(text, length);
        return Value(&value);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        // Depth 1 is the inside of the top container. In {"a": {"link type": "X"}} the inner key
        // comes at depth 2 and is passed over.
        if (depth == 1) {
            pending = MemberOf(std::string_view(text, length));
        }
        return true;
    }
    bool StartObject()
    {
        if (depth == 0) {
            rootIsObject = true;
        }
        // Reported before the depth rises, so that the object counts as a value of the level it
        // stands in. In {"link type": {}, "link type": "X"} it marks the member seen at depth 1,
        // and the later text is not taken.
        Value(nullptr);
        ++depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return End(); }
    bool StartArray()
    {
        Value(nullptr);
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return End(); }

    bool RootIsObject() const { return rootIsObject; }
    const std::string& Member(size_t which) const { return members[which]; }

private:
    // Serves both as the number of wanted members and as the index that means no member, so it has
    // to grow together with KEYS.
    static constexpr size_t NONE = 3;

    static size_t MemberOf(std::string_view key)
    {
        static constexpr std::string_view KEYS[] = {"size(Byte)", "transport type", "link type"};
        for (size_t which = 0; which < NONE; ++which) {
            if (key == KEYS[which]) {
                return which;
            }
        }
        return NONE;
    }
    bool Value(const std::string_view* text)
    {
        if (depth == 1 && pending != NONE && !seen[pending]) {
            seen[pending] = true;
            if (text != nullptr) {
                members[pending].assign(*text);
            }
        }
        // A key applies to the one value right after it; left set, it would also claim the next
        // array element or member.
        pending = NONE;
        return true;
    }
    bool End()
    {
        --depth;
        return true;
    }

    unsigned depth = 0;
    bool rootIsObject = false;
    size_t pending = NONE;
    // Kept apart from the texts because an empty text may itself be the first value of a key.
    bool seen[NONE] = {false, false, false};
    std::string members[NONE];
};

}  // namespace

// The parse of the document road, events only: no tree is built for the three members.
// Args nested deeper than the parse allows take the document road, which words that refusal.
bool CommunicationTaskGrouper::ReadTask(const std::string& args, Communication::ByteAlignmentTaskInfo& task)
{
    const size_t skip = JsonUtil::ByteOrderMarkLength(args);
    if (!JsonUtil::NestsWithin(args.data() + skip, args.size() - skip, JsonUtil::MAX_JSON_DEPTH)) {
        return ReadTaskFromDocument(args, task);
    }
    rapidjson::MemoryStream stream(args.data() + skip, args.size() - skip);
    TaskMembersHandler handler;
    // The iterative flag keeps the nesting on the reader's own stack instead of recursing through
    // the call stack.
    reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(stream, handler);
    if (reader.HasParseError()) {
        // The reader counts from behind the byte order mark; adding `skip` turns its offset into
        // one within `args`.
        ServerLog::Error("Failed to parse args. ",
                         JsonUtil::MakeParseErrorText(args, static_cast<unsigned>(reader.GetParseErrorCode()),
                                                      reader.GetErrorOffset() + skip));
        return false;
    }
    if (!handler.RootIsObject()) {
        ServerLog::Error("Args is not valid json format. raw: %", args);
        return false;
    }
    // The indexes follow the order of KEYS in MemberOf.
    task.size = ReadTaskSize(handler.Member(0));
    task.transportType = handler.Member(1);
    task.linkType = handler.Member(2);
    return true;
}

bool CommunicationTaskGrouper::IsOperator(std::string_view name)
{
    return StringUtil::StartsWith(name, OPERATOR_PREFIX);
}

void CommunicationTaskGrouper::AddOperator(std::string_view name)
{
    if (inside) {
        operators.push_back(std::move(current));
    }
    current = Communication::ByteAlignmentOperatorInfo{std::string(name), {}, {}};
    inside = true;
}

void CommunicationTaskGrouper::AddTask(std::string_view name, std::string_view args)
{
    if (!inside) {
        return;
    }
    Communication::ByteAlignmentTaskInfo task;
    argsText.assign(args);
    // Unreadable args drop this one task; the operator stays open for the rows that follow.
    if (!ReadTask(argsText, task)) {
        return;
    }
    auto& tasks = StringUtil::StartsWith(name, MEMCPY_PREFIX) ? current.memcpyTasks : current.reduceTasks;
    tasks.push_back(std::move(task));
}

void CommunicationTaskGrouper::Finish()
{
    // Pushes without looking at `inside`, so a second call in a row would append one more nameless
    // operator.
    operators.push_back(std::move(current));
    current = {};
    inside = false;
}

std::string TextAdvisorSql::GetStringMember(const rapidjson::Value& document, const char* key)
{
    // FindMember may be called on an object only, hence the check before it.
    if (!document.IsObject()) {
        return {};
    }
    const auto member = document.FindMember(key);
    if (member == document.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    return {member->value.GetString(), member->value.GetStringLength()};
}

}  // namespace Vorn::Module::Timeline
