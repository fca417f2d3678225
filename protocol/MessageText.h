#pragma once
// The text of one outgoing message as parts in order: pieces written for this message and
// wire texts shared with what keeps them (a kept answer body). A repeat of an answer of a
// hundred MB then sends the kept bytes where they stand: no copy, no second check.
//
//   MessageText text;
//   text.Add(head);                 // written for this message; the sender puts it in UTF-8
//   text.Add(keptBody);             // shared: already in the wire's UTF-8
//   text.Add("}");
//   text.Views()  -> head, the kept body's pieces, "}"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn::Protocol {

// Pieces of a text put in the wire's UTF-8 once (StringUtil::ToWireUtf8, each piece on its own,
// side by side), then only read: kept and shared by every message that sends them. Each piece
// must hold whole characters (a text cut between two ASCII bytes).
class WireText {
public:
    explicit WireText(std::vector<std::string> pieces);

    const std::vector<std::string>& Pieces() const { return pieces; }
    size_t Size() const;
    // The memory the pieces hold, for a budget of kept memory.
    size_t Capacity() const;
    std::string Joined() const;

private:
    std::vector<std::string> pieces;
};

class MessageText {
public:
    MessageText() = default;
    // A message of its own pieces only.
    explicit MessageText(std::vector<std::string> pieces);

    void Add(std::string piece);
    void Add(std::shared_ptr<const WireText> shared);

    // Puts the message's own pieces in the wire's UTF-8, side by side; shared ones already are.
    void ToWireUtf8();
    size_t Size() const;
    // Every byte in order; the views live as long as this message, unchanged.
    std::vector<std::string_view> Views() const;
    std::string Joined() const;

private:
    // One of the two is used: an own piece, or a shared text.
    struct Part {
        std::string own;
        std::shared_ptr<const WireText> shared;
    };
    std::vector<Part> parts;
};

class Response;
class StreamedResponse;

// A response whose message shares parts kept elsewhere; the sender asks for this message in
// place of the response's text.
class SharedMessageResponse {
public:
    virtual ~SharedMessageResponse() = default;
    // False when a value cannot be written as JSON.
    virtual bool WriteMessage(MessageText& text) const = 0;
};

// The streamed response's text pieces (StreamedResponse::WriteTextPieces) as a message of its own.
bool WriteOwnMessage(const StreamedResponse& response, MessageText& text);
// The response's base fields, then "body" as the kept wire text `body` (never null), shared.
bool WriteWithSharedBody(const Response& response, MessageText& text, std::shared_ptr<const WireText> body);

}  // namespace Vorn::Protocol
