/*
 * Builds an outgoing message from parts that either belong to it or point at a text which several
 * messages can share. WireText converts its pieces once, in its constructor, and offers only const
 * access afterwards, so one instance can serve many messages. MessageText keeps its parts in the
 * order of the Add calls; its ToWireUtf8 has to run before Views, because it replaces the own
 * strings that views point into. The two free functions at the end fill such a text from a
 * response.
 */
#include "protocol/MessageText.h"

#include <algorithm>
#include <utility>

#include "common/StringUtil.h"
#include "common/WorkerThreads.h"
#include "protocol/JsonStream.h"
#include "protocol/KeptBodyPieces.h"

namespace Vorn::Protocol {

WireText::WireText(std::vector<std::string> written) : pieces(std::move(written))
{
    StringUtil::ToWireUtf8(pieces);
}

size_t WireText::Size() const
{
    return StringUtil::TotalSize(pieces);
}

size_t WireText::Capacity() const
{
    size_t bytes = sizeof(WireText) + pieces.capacity() * sizeof(std::string);
    for (const std::string& piece : pieces) {
        bytes += piece.capacity();
    }
    return bytes;
}

std::string WireText::Joined() const
{
    std::string text;
    text.reserve(Size());
    for (const std::string& piece : pieces) {
        text += piece;
    }
    return text;
}

MessageText::MessageText(std::vector<std::string> pieces)
{
    parts.reserve(pieces.size());
    for (std::string& piece : pieces) {
        Add(std::move(piece));
    }
}

void MessageText::Add(std::string piece)
{
    parts.push_back(Part{std::move(piece), nullptr});
}

// A null adds no part at all, so a Part whose `shared` is null can be read everywhere else as an
// own piece.
void MessageText::Add(std::shared_ptr<const WireText> shared)
{
    if (shared != nullptr) {
        parts.push_back(Part{std::string(), std::move(shared)});
    }
}

void MessageText::ToWireUtf8()
{
    // Side by side only for pieces worth a thread: a kept body's head and brace are checked here.
    constexpr size_t PIECE_WORTH_A_THREAD = 65536;
    const size_t large = static_cast<size_t>(std::count_if(parts.begin(), parts.end(), [](const Part& part) {
        return part.shared == nullptr && part.own.size() >= PIECE_WORTH_A_THREAD;
    }));
    // A head of 200 bytes, a kept body and "}" give `large` = 0, raised to 1; own pieces of 65536,
    // 70000 and 100 bytes give 2. Each call writes only the part at its own index, so the calls
    // need no lock.
    Module::ForEachIndex(parts.size(), std::max<size_t>(1, large), [this](size_t at) {
        if (parts[at].shared == nullptr) {
            parts[at].own = StringUtil::ToWireUtf8(std::move(parts[at].own));
        }
    });
}

size_t MessageText::Size() const
{
    size_t bytes = 0;
    for (const Part& part : parts) {
        bytes += part.shared != nullptr ? part.shared->Size() : part.own.size();
    }
    return bytes;
}

std::vector<std::string_view> MessageText::Views() const
{
    std::vector<std::string_view> views;
    for (const Part& part : parts) {
        if (part.shared == nullptr) {
            // The view points into the Part itself, so a later Add that makes the vector grow can
            // invalidate it.
            views.emplace_back(part.own);
            continue;
        }
        for (const std::string& piece : part.shared->Pieces()) {
            views.emplace_back(piece);
        }
    }
    return views;
}

std::string MessageText::Joined() const
{
    std::string text;
    text.reserve(Size());
    for (const std::string_view view : Views()) {
        text += view;
    }
    return text;
}

bool WriteOwnMessage(const StreamedResponse& response, MessageText& text)
{
    std::vector<std::string> pieces;
    if (!response.WriteTextPieces(pieces)) {
        return false;
    }
    // Assigned only after the write succeeded: on false the caller's text keeps its former parts.
    text = MessageText(std::move(pieces));
    return true;
}

bool WriteWithSharedBody(const Response& response, MessageText& text, std::shared_ptr<const WireText> body)
{
    std::string head;
    if (!WriteBaseBeforeBody(response, head)) {
        return false;
    }
    text = MessageText();
    text.Add(std::move(head));
    text.Add(std::move(body));
    // The head leaves the JSON object open right after the "body" key, so this brace has to be the
    // last part.
    text.Add("}");
    return true;
}

}  // namespace Vorn::Protocol
