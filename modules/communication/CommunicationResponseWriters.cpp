// The response writers of the communication module: every body member in the order the front
// end reads it.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include "common/WorkerThreads.h"
#include "framework/ServerLog.h"
#include "modules/communication/CommunicationProtocol.h"
#include "protocol/JsonFields.h"
#include "protocol/JsonStream.h"
#include "protocol/KeptBodyPieces.h"
#include "protocol/MessageText.h"

namespace Vorn::Protocol {

using Json::Allocator;

namespace {

// Numbers must be finite before they leave: a NaN or an infinity becomes 0, warned once per
// response, so one odd value of a profiler's database does not cost the whole table. One
// response's parts written side by side share it.
class FiniteNumbers {
public:
    // Keeps a reference to the command text, so the response must outlive this object. The atomic
    // member makes the object impossible to copy, which is why the writers pass it and capture it
    // by reference.
    explicit FiniteNumbers(const std::string& command) : command(command) {}

    // A finite value passes through unchanged. For another one the result is 0.0, whether or not
    // the warning was already given: with NaN in startTime and infinity in waitTime, both become 0
    // and the log names startTime alone if that was written first.
    double operator()(double value, const char* field)
    {
        if (std::isfinite(value)) {
            return value;
        }
        // The exchange sets the flag and returns its old value in one step, so of several threads
        // meeting bad values at once exactly one sees false and logs.
        if (!warned.exchange(true)) {
            Server::ServerLog::Warn("A value that is not a finite number was written as 0. command: ", command,
                                    ", field: ", field);
        }
        return 0.0;
    }

private:
    const std::string& command;
    std::atomic<bool> warned{false};
};

// When there is no NUL, find returns npos, the largest size_t, and min picks the text's size. For
// the four characters a, b, NUL, c it picks 2 and the view holds "ab". The view points into the
// given text and must not outlive it.
std::string_view CutAtNul(const std::string& text)
{
    return std::string_view(text.data(), std::min(text.size(), text.find('\0')));
}

// Each text is cut before it is made a JSON value, so characters behind a NUL never reach the
// answer.
rapidjson::Value StringListToJson(const std::vector<std::string>& texts, Allocator& allocator)
{
    return Json::ArrayOf(texts, allocator, [&allocator](const std::string& text) {
        return Json::Text(CutAtNul(text), allocator);
    });
}

// The compare and baseline lists of a rank are both built here, which gives their entries the same
// members in the same order.
rapidjson::Value OperatorTimeListToJson(const std::vector<OperatorTimeItem>& items, Allocator& allocator)
{
    return Json::ArrayOf(items, allocator, [&allocator](const OperatorTimeItem& item) {
        rapidjson::Value object(rapidjson::kObjectType);
        Json::AddFixed(object, "operatorName", item.operatorName, allocator);
        Json::AddFixed(object, "startTime", item.startTime, allocator);
        Json::AddFixed(object, "duration", item.duration, allocator);
        return object;
    });
}

// The ten time figures of a duration side and of an operator-details row, in this order.
template <typename Figures>
void AddTimeFigures(rapidjson::Value& object, const Figures& row, FiniteNumbers& finite, Allocator& allocator)
{
    // The member name is passed twice on purpose: once as the JSON key and once for the warning.
    // The two must stay equal, or the log would point at a member the answer does not have.
    Json::AddFixed(object, "startTime", finite(row.startTime, "startTime"), allocator);
    Json::AddFixed(object, "elapseTime", finite(row.elapseTime, "elapseTime"), allocator);
    Json::AddFixed(object, "transitTime", finite(row.transitTime, "transitTime"), allocator);
    Json::AddFixed(object, "synchronizationTime", finite(row.synchronizationTime, "synchronizationTime"), allocator);
    Json::AddFixed(object, "waitTime", finite(row.waitTime, "waitTime"), allocator);
    Json::AddFixed(object, "idleTime", finite(row.idleTime, "idleTime"), allocator);
    Json::AddFixed(object, "synchronizationTimeRatio", finite(row.synchronizationTimeRatio, "synchronizationTimeRatio"),
                   allocator);
    Json::AddFixed(object, "waitTimeRatio", finite(row.waitTimeRatio, "waitTimeRatio"), allocator);
    Json::AddFixed(object, "sdmaBw", finite(row.sdmaBw, "sdmaBw"), allocator);
    Json::AddFixed(object, "rdmaBw", finite(row.rdmaBw, "rdmaBw"), allocator);
}

// Used for the compare, baseline and diff sides of a duration item. The caller's FiniteNumbers is
// handed on so that the three sides count as one response for the warning.
rapidjson::Value DurationInfoToJson(const DurationInfo& info, FiniteNumbers& finite, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    AddTimeFigures(object, info, finite, allocator);
    return object;
}

// Characters a text takes inside a JSON string at most: a control character as \u00XX, a
// quote or a backslash after a backslash.
size_t EscapedLengthBound(std::string_view text)
{
    // Starts from one character for each byte and adds the extra ones. The three characters a,
    // line feed and quote give 3 + 5 + 1 = 9. A line feed may be written shorter, as a backslash
    // and n, but this is an upper bound and may be too high, never too low.
    size_t length = text.size();
    for (const char c : text) {
        // Plain char can be signed; without the cast the bytes of non-ASCII UTF-8 text would be
        // negative, pass as control characters and inflate the bound by five each.
        if (static_cast<unsigned char>(c) < 0x20) {
            length += 5;
        } else if (c == '"' || c == '\\') {
            length += 1;
        }
    }
    return length;
}

// Room for one link of a matrix answer: its keys and marks, numbers at their longest (a double's
// shortest text is at most 25 characters, an int32's 11), and the texts of its sides escaped.
constexpr size_t MATRIX_LINK_FRAME = 64 + 2 * 11 + 3 * (96 + 3 * 25);

// A template because a side is either a MatrixInfo or a MatrixLinkRow; both have the two texts.
// The figures and keys are already counted in the frame.
template <typename Side>
size_t EscapedSideBound(const Side& side)
{
    return EscapedLengthBound(side.transportType) + EscapedLengthBound(side.opName);
}

// The frame comes to 64 + 22 + 3 * 171 = 599 characters, so one link whose texts are all empty is
// given 64 + 599 = 663. The leading 64 leaves room for the text around the links.
size_t MatrixLinksBound(const std::vector<MatrixItem>& links)
{
    size_t bound = 64;
    for (const MatrixItem& link : links) {
        bound += MATRIX_LINK_FRAME + EscapedSideBound(link.compare) + EscapedSideBound(link.baseline) +
                 EscapedSideBound(link.diff);
    }
    return bound;
}

// The same bound for links [first, last) of a merged matrix. A side without a row adds no text,
// and the diff side never does, since Links fills only its figures. Two links without texts give
// 64 + 2 * 599 = 1262.
size_t MatrixLinksBound(const MatrixLinks& matrix, size_t first, size_t last)
{
    size_t bound = 64;
    for (size_t at = first; at < last; ++at) {
        const MatrixLinks::Link& link = matrix.links[at];
        bound += MATRIX_LINK_FRAME;
        if (link.compare != MatrixLinks::NO_ROW) {
            bound += EscapedSideBound(matrix.compare[link.compare]);
        }
        if (link.baseline != MatrixLinks::NO_ROW) {
            bound += EscapedSideBound(matrix.baseline[link.baseline]);
        }
    }
    return bound;
}

}  // namespace

rapidjson::Document WriteBandwidthDataResponse(const BandwidthDataResponse& response)
{
    // Created outside the lambda so that it covers the whole response; one made per item would
    // warn once for each item.
    FiniteNumbers finite(response.command);
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "items", Json::ArrayOf(response.items, allocator, [&](const BandwidthItem& item) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "transportType", item.transportType, allocator);
                           Json::AddFixed(object, "transitSize", finite(item.transitSize, "transitSize"), allocator);
                           Json::AddFixed(object, "transitTime", finite(item.transitTime, "transitTime"), allocator);
                           Json::AddFixed(object, "bandwidth", finite(item.bandwidth, "bandwidth"), allocator);
                           Json::AddFixed(object, "largePacketRatio",
                                          finite(item.largePacketRatio, "largePacketRatio"), allocator);
                           return object;
                       }),
                       allocator);
    });
}

// distributionData is passed on as a single value, without taking it apart, so this writer needs
// no handling of single numbers.
rapidjson::Document WriteDistributionResponse(const DistributionResponse& response)
{
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "distributionData", response.distributionData, allocator);
    });
}

rapidjson::Document WriteMatrixListResponse(const MatrixListResponse& response)
{
    // The tree of the streamed text: one writer decides the answer's bytes.
    std::string text;
    // A new document is JSON null. It stays so when the text cannot be written, and callers get
    // that null document back.
    rapidjson::Document document;
    // Parsing the finished text costs more than building the tree directly, but it keeps the
    // links' format in MatrixLinksText alone.
    if (response.WriteText(text)) {
        document.Parse(text.data(), text.size());
    }
    return document;
}

namespace {

// The text of matrix links written straight into the answer: the keys are fixed texts escaped
// here once, and a part's transport types and operator names repeat from link to link, so each
// is escaped once while it repeats; a diff equal to its compare figure (no baseline) takes the
// figure's digits. The same bytes as the JSON writer gives the links (its number texts, its
// escapes).
class MatrixLinksText {
public:
    // Both references are kept, so the string and the warning state must outlive this object. One
    // object serves one piece of the answer; its caches are not shared between threads.
    MatrixLinksText(std::string& text, FiniteNumbers& finite) : output(text), finite(finite) {}

    void ReserveCapacity(size_t count) { output.ReserveCapacity(count); }
    void Put(std::string_view chars)
    {
        // PutUnsafe relies on room having been reserved. Put does both, for texts that the larger
        // reservations in Link and WriteSide do not count.
        output.Reserve(chars.size());
        output.PutUnsafe(chars);
    }

    // The links, a comma between two.
    void Links(const std::vector<MatrixItem>& links)
    {
        // The items already hold their three sides, so nothing is calculated here. The index is
        // needed to leave out the comma before the first link.
        for (size_t at = 0; at < links.size(); ++at) {
            Link(links[at].srcRank, links[at].dstRank, links[at].compare, links[at].baseline, links[at].diff,
                 at == 0);
        }
    }

    // Writes links [first, last) of the merged matrix, in which a link only points at rows. The
    // diff is worked out here while writing, so it is not stored for each link.
    void Links(const MatrixLinks& matrix, size_t first, size_t last)
    {
        // Stands in for a missing side. A local static is initialised once even when several
        // pieces start at the same time, and as a const object it is only read afterwards.
        static const MatrixInfo none;
        for (size_t at = first; at < last; ++at) {
            const MatrixLinks::Link& link = matrix.links[at];
            // NO_ROW marks an absent side and must be tested before the index is used. From here
            // on a null pointer means that the side is missing.
            const MatrixLinkRow* compare =
                link.compare == MatrixLinks::NO_ROW ? nullptr : &matrix.compare[link.compare];
            const MatrixLinkRow* baseline =
                link.baseline == MatrixLinks::NO_ROW ? nullptr : &matrix.baseline[link.baseline];
            // The ranks come from the compare row if there is one, otherwise from the baseline
            // row. This relies on each link naming at least one of the two.
            const MatrixLinkRow& ranks = compare != nullptr ? *compare : *baseline;
            MatrixInfo diff;
            // Compare minus baseline, with 0 for a missing side: 1.5 against 0.25 gives 1.25, 1.5
            // without a baseline stays 1.5, and a baseline of 0.25 alone gives -0.25.
            diff.transitSize = RoundFour(Figure(compare, &MatrixLinkRow::transitSize) -
                                         Figure(baseline, &MatrixLinkRow::transitSize));
            diff.transitTime = RoundFour(Figure(compare, &MatrixLinkRow::transitTime) -
                                         Figure(baseline, &MatrixLinkRow::transitTime));
            diff.bandwidth =
                RoundFour(Figure(compare, &MatrixLinkRow::bandwidth) - Figure(baseline, &MatrixLinkRow::bandwidth));
            if (compare != nullptr && baseline != nullptr) {
                Link(ranks.srcRank, ranks.dstRank, *compare, *baseline, diff, at == first);
            } else if (compare != nullptr) {
                Link(ranks.srcRank, ranks.dstRank, *compare, none, diff, at == first);
            } else {
                Link(ranks.srcRank, ranks.dstRank, none, *baseline, diff, at == first);
            }
        }
    }

private:
    // The escaped text of the last few texts seen, most links naming what the one before named.
    class EscapedTexts {
    public:
        // Looks through the few entries and escapes only on a miss. The returned reference is to
        // the entry's own string, which a later miss can overwrite, so it must be used before
        // further lookups in the same cache.
        const std::string& Of(const std::string& text)
        {
            // A fresh entry has an empty raw and an empty escaped text, so looking up an empty
            // text finds a correct entry at once.
            for (const Entry& entry : entries) {
                if (entry.raw == text) {
                    return entry.escaped;
                }
            }
            Entry& entry = entries[next];
            // Entries are replaced in turn, not by last use: next runs 0, 1, 2, 3, 0, so the fifth
            // different text takes the place of the first.
            next = (next + 1) % entries.size();
            entry.raw = text;
            entry.escaped.clear();
            {
                // The inner block ends both outputs before the escaped text is returned; the
                // caller never gets the string while an output is still attached to it.
                StringOutput escapedOutput(entry.escaped);
                EscapingOutput escaping(escapedOutput);
                for (const char c : text) {
                    escaping.Put(c);
                }
            }
            return entry.escaped;
        }

    private:
        struct Entry {
            std::string raw;
            std::string escaped;
        };
        std::array<Entry, 4> entries;
        size_t next = 0;
    };

    // Digits of an int32 and of a double as the writer gives them, at their longest.
    static constexpr size_t INTEGER_ROOM = 11;
    // Number writes without asking for room itself, so WriteSide has to reserve this much for each
    // of its three figures.
    static constexpr size_t NUMBER_ROOM = 25;

    // The digits of a figure as written, kept to be written again for the same value.
    struct NumberText {
        // The value is remembered by its bits, not as a double. Comparison with == would treat 0.0
        // and -0.0 as one although their texts differ, and would never match a NaN with itself.
        uint64_t bits = 0;
        uint8_t size = 0;
        // Has 32 characters, seven more than the longest text. The digits have no terminating NUL;
        // size tells how many of them count.
        std::array<char, NUMBER_ROOM + 7> digits{};
    };

    // Halfway cases away from zero.
    static double RoundFour(double value) { return std::round(value * 10000.0) / 10000.0; }

    // A side's figure, 0 for a side without a row.
    static double Figure(const MatrixLinkRow* row, double MatrixLinkRow::*field)
    {
        // The field is a pointer to member, so one function serves the size, the time and the
        // bandwidth.
        return row == nullptr ? 0.0 : row->*field;
    }

    void Integer(int32_t value)
    {
        // The buffer has 21 characters, enough for the 20 of the longest 64-bit number, since
        // i64toa takes one. It returns the end of the digits and adds no NUL, so the length is the
        // difference of the two pointers.
        char digits[INTEGER_ROOM + 10];
        output.PutUnsafe(std::string_view(digits, rapidjson::internal::i64toa(value, digits) - digits));
    }

    // Writes the figure and keeps its digits in `kept`.
    void Number(double value, const char* field, NumberText& kept)
    {
        // The bits are those of the value as given, before it is made finite. A NaN is thus
        // remembered as itself beside the digits of 0, and a diff with the same bits reuses these
        // digits.
        kept.bits = std::bit_cast<uint64_t>(value);
        const char* end = rapidjson::internal::dtoa(finite(value, field), kept.digits.data());
        kept.size = static_cast<uint8_t>(end - kept.digits.data());
        output.PutUnsafe(std::string_view(kept.digits.data(), kept.size));
    }

    // Writes the figure, with the digits of `same` when it is the same value.
    void NumberLike(double value, const char* field, const NumberText& same)
    {
        // Equal bits mean equal digits, which spares a second conversion. A link without a
        // baseline takes this path if rounding to four decimals left the compare figure unchanged:
        // 1.5 does, while 1.23456 becomes 1.2346 and is converted anew.
        if (std::bit_cast<uint64_t>(value) == same.bits) {
            output.PutUnsafe(std::string_view(same.digits.data(), same.size));
            return;
        }
        NumberText scratch;
        Number(value, field, scratch);
    }

    // One side of a link; "opName" goes last although the record holds it second. The compare
    // side keeps its figures' digits, the diff side takes them where its figure is the same.
    enum class Figures { KEEP, SCRATCH, LIKE_KEPT };

    // Writes one side from its opening text to its closing brace. `head` brings the side's key and
    // the start of transportType, up to the quote that opens its value.
    template <typename Side>
    void WriteSide(std::string_view head, const Side& info, Figures figures)
    {
        // Begins with the quote that closes the transportType value. In the same way END closes
        // the opName value before the side's object.
        static constexpr std::string_view SIZE = R"(","transitSize":)";
        static constexpr std::string_view TIME = R"(,"transitTime":)";
        static constexpr std::string_view BANDWIDTH = R"(,"bandwidth":)";
        static constexpr std::string_view OP = R"(,"opName":")";
        static constexpr std::string_view END = "\"}";
        // Transport types and operator names have separate caches, so the second lookup cannot
        // overwrite the text the first one returned.
        const std::string& transport = transports.Of(info.transportType);
        const std::string& op = operators.Of(info.opName);
        // Reserves for the complete side in one step: the fixed parts, both escaped texts and 3 *
        // 25 = 75 characters for the figures. The PutUnsafe calls below rely on it, so a new
        // member has to be added to this sum as well.
        output.Reserve(head.size() + transport.size() + SIZE.size() + TIME.size() + BANDWIDTH.size() + OP.size() +
                       op.size() + END.size() + 3 * NUMBER_ROOM);
        output.PutUnsafe(head);
        output.PutUnsafe(transport);
        const std::array<std::pair<std::string_view, double>, 3> numbers = {
            std::pair{SIZE, info.transitSize}, std::pair{TIME, info.transitTime},
            std::pair{BANDWIDTH, info.bandwidth}};
        // Runs parallel to `numbers`; these are the bare names for the warning, whereas the pairs
        // hold the keys with their punctuation.
        static constexpr std::array<const char*, 3> FIELDS = {"transitSize", "transitTime", "bandwidth"};
        for (size_t at = 0; at < numbers.size(); ++at) {
            output.PutUnsafe(numbers[at].first);
            // The diff figure at position `at` is compared with the compare figure at the same
            // position, which the same link must have stored before.
            if (figures == Figures::LIKE_KEPT) {
                NumberLike(numbers[at].second, FIELDS[at], compareFigures[at]);
            } else if (figures == Figures::KEEP) {
                Number(numbers[at].second, FIELDS[at], compareFigures[at]);
            } else {
                NumberText scratch;
                Number(numbers[at].second, FIELDS[at], scratch);
            }
        }
        output.PutUnsafe(OP);
        output.PutUnsafe(op);
        output.PutUnsafe(END);
    }

    // Writes a whole link, with its leading comma unless it is the first of its piece. `first`
    // refers to the piece; the comma between two pieces is added by WriteMatrixBodyPieces.
    template <typename Compare, typename Baseline>
    void Link(int32_t srcRank, int32_t dstRank, const Compare& compare, const Baseline& baseline,
              const MatrixInfo& diff, bool first)
    {
        static constexpr std::string_view START = R"({"srcRank":)";
        static constexpr std::string_view DST = R"(,"dstRank":)";
        static constexpr std::string_view DATA = R"(,"matrixData":)";
        // The 1 is for the comma, and two ranks take at most 11 characters each. The sides reserve
        // for themselves.
        output.Reserve(1 + START.size() + DST.size() + DATA.size() + 2 * INTEGER_ROOM);
        if (!first) {
            output.PutUnsafe(',');
        }
        output.PutUnsafe(START);
        Integer(srcRank);
        output.PutUnsafe(DST);
        Integer(dstRank);
        output.PutUnsafe(DATA);
        // The compare side has to come first, because it fills compareFigures and the diff side
        // reads them. The baseline uses scratch digits so that it does not overwrite them in
        // between. This head also opens the matrixData object.
        WriteSide(R"({"compare":{"transportType":")", compare, Figures::KEEP);
        WriteSide(R"(,"baseline":{"transportType":")", baseline, Figures::SCRATCH);
        WriteSide(R"(,"diff":{"transportType":")", diff, Figures::LIKE_KEPT);
        // The first brace closes matrixData, the second the link.
        Put("}}");
    }

    StringOutput output;
    FiniteNumbers& finite;
    EscapedTexts transports;
    EscapedTexts operators;
    // Holds the digits of the current link's compare side only; each link overwrites them.
    std::array<NumberText, 3> compareFigures;
};

// The body's text around its links.
constexpr std::string_view MATRIX_BODY_START = R"({"matrixList":[)";
constexpr std::string_view MATRIX_BODY_END = "]}";

// The links of one piece of the answer: a part of the response's item lists, or links
// [first, last) of its merged matrix.
struct MatrixPiece {
    // Decides which kind of piece this is: if set, the whole item list is meant and first and last
    // are unused; if null, the range in the merged matrix counts. The list is not owned, so the
    // response must outlive the piece.
    const std::vector<MatrixItem>* items = nullptr;
    size_t first = 0;
    size_t last = 0;
};

// The pieces that hold links, in the order the list gives them.
std::vector<MatrixPiece> MatrixPieces(const MatrixListResponse& response)
{
    std::vector<MatrixPiece> pieces;
    for (const std::vector<MatrixItem>& part : response.matrixParts) {
        // Empty parts are left out because each later piece starts with a comma; an empty one
        // would leave two commas side by side and break the JSON.
        if (!part.empty()) {
            pieces.push_back({&part, 0, 0});
        }
    }
    size_t first = 0;
    // partEnds holds running ends, and each part starts where the one before ended. Ends of 3, 3
    // and 7 give the ranges [0, 3) and [3, 7); the empty part in the middle is dropped.
    for (const size_t end : response.links.partEnds) {
        if (end > first) {
            pieces.push_back({nullptr, first, end});
        }
        first = end;
    }
    return pieces;
}

// `room` is the space wanted behind the links. Adding it to the bound lets the closing text fit
// into the same reservation.
void WriteMatrixPieceLinks(const MatrixListResponse& response, const MatrixPiece& piece, MatrixLinksText& text,
                           size_t room)
{
    if (piece.items != nullptr) {
        text.ReserveCapacity(MatrixLinksBound(*piece.items) + room);
        text.Links(*piece.items);
    } else {
        text.ReserveCapacity(MatrixLinksBound(response.links, piece.first, piece.last) + room);
        text.Links(response.links, piece.first, piece.last);
    }
}

// The body's text as pieces written side by side, one for each piece of links (one without
// links): the first begins with `head` and the list, each later one with ",", and the last ends
// with the list's and the body's ends and then `tail`.
void WriteMatrixBodyPieces(const MatrixListResponse& response, std::string head, std::string_view tail,
                           std::vector<std::string>& pieces)
{
    const std::vector<MatrixPiece> parts = MatrixPieces(response);
    // At least one piece is made, so that an answer without links still gets its list:
    // {"matrixList":[]}.
    const size_t count = std::max<size_t>(parts.size(), 1);
    // The vector gets its final size before the parallel part. Each index then writes to its own
    // string, and no thread can move another's string by growing the vector.
    pieces.assign(count, std::string());
    pieces.front() = std::move(head);
    // One object for all pieces keeps the warning to one per response, however many pieces are
    // written at the same time.
    FiniteNumbers finite(response.command);
    Module::ForEachIndex(count, count, [&](size_t at) {
        const bool last = at + 1 == count;
        MatrixLinksText text(pieces[at], finite);
        // Each piece supplies the punctuation at its own start, so the pieces can be joined in
        // order without adding anything. With two pieces the first holds the list's opening and
        // its links, the second a comma, its links and the closing text.
        text.Put(at == 0 ? MATRIX_BODY_START : std::string_view(","));
        // Without links there is still one piece but no element parts[0], so the access has to be
        // skipped.
        if (!parts.empty()) {
            WriteMatrixPieceLinks(response, parts[at], text, last ? MATRIX_BODY_END.size() + tail.size() : 0);
        }
        if (last) {
            text.Put(MATRIX_BODY_END);
            text.Put(tail);
        }
    });
}

}  // namespace

// Appends to `text` instead of replacing it, and appends nothing when the pieces cannot be
// written.
bool MatrixListResponse::WriteText(std::string& text) const
{
    std::vector<std::string> pieces;
    if (!WriteTextPieces(pieces)) {
        return false;
    }
    for (std::string& piece : pieces) {
        text += piece;
        // Drops each piece as soon as it is copied, so the pieces and the joined text are not both
        // held in full until the end.
        piece = std::string();
    }
    return true;
}

bool MatrixListResponse::WriteTextPieces(std::vector<std::string>& pieces) const
{
    // A response with a kept body has its links written already; only the envelope around them is
    // new.
    if (keptBody != nullptr) {
        // The session shares a kept body (WriteMessage); other callers get a copy.
        return WriteWithKeptBodyPieces(*this, pieces, keptBody->Joined());
    }
    std::string head;
    if (!WriteBaseBeforeBody(*this, head)) {
        return false;
    }
    // `head` ends where the body begins, and the tail "}" closes the message object after the body
    // has closed itself.
    WriteMatrixBodyPieces(*this, std::move(head), "}", pieces);
    return true;
}

// Chooses between sharing the kept body and writing the whole message anew. The kept body is
// passed as the pointer itself, not as joined text.
bool MatrixListResponse::WriteMessage(MessageText& text) const
{
    return keptBody != nullptr ? WriteWithSharedBody(*this, text, keptBody) : WriteOwnMessage(*this, text);
}

// Head and tail are empty, so the joined pieces are the body object alone, from {"matrixList":[ to
// ]}, without the envelope of a particular request.
void MatrixListResponse::WriteBodyPieces(std::vector<std::string>& pieces) const
{
    WriteMatrixBodyPieces(*this, std::string(), "", pieces);
}

// The two group hashes are nested in one object under "groupIdHash", with "compare" and "baseline"
// as keys, while the other members stay on the item.
rapidjson::Document WriteMatrixGroupResponse(const MatrixGroupResponse& response)
{
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "data", Json::ArrayOf(response.data, allocator, [&](const MatrixGroupItem& item) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "group", item.group, allocator);
                           Json::AddFixed(object, "parallelStrategy", item.parallelStrategy, allocator);
                           Json::AddFixed(object, "type", item.type, allocator);
                           rapidjson::Value hashes(rapidjson::kObjectType);
                           Json::AddFixed(hashes, "compare", item.compareGroupIdHash, allocator);
                           Json::AddFixed(hashes, "baseline", item.baselineGroupIdHash, allocator);
                           // Moved in last: a rapidjson value has no copy constructor, and after
                           // the move `hashes` is no longer usable here.
                           Json::AddFixed(object, "groupIdHash", std::move(hashes), allocator);
                           return object;
                       }),
                       allocator);
    });
}

// The names come as an argument because the base class Response does not offer them;
// OperatorNamesEntry takes them from the concrete class.
rapidjson::Document WriteOperatorNamesResponse(const Response& response, const std::vector<std::string>& names)
{
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "operatorName", StringListToJson(names, allocator), allocator);
    });
}

// Both lists are written under their own key even if one has no entries, so the front end finds
// the same two members in each answer.
rapidjson::Document WriteIterationsOrRanksResponse(const IterationsOrRanksResponse& response)
{
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        rapidjson::Value sides(rapidjson::kObjectType);
        Json::AddFixed(sides, "compare", StringListToJson(response.compare, allocator), allocator);
        Json::AddFixed(sides, "baseline", StringListToJson(response.baseline, allocator), allocator);
        Json::AddFixed(body, "iterationOrRankId", std::move(sides), allocator);
    });
}

rapidjson::Document WriteDurationResponse(const DurationResponse& response)
{
    // Shared by the items and the advice: a bad figure in both parts gives one warning, for
    // whichever is written first.
    FiniteNumbers finite(response.command);
    const DurationListsResponseBody& data = response.body;
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "items", Json::ArrayOf(data.items, allocator, [&](const DurationItem& item) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "rankId", item.rankId, allocator);
                           Json::AddFixed(object, "dbPath", item.dbPath, allocator);
                           rapidjson::Value sides(rapidjson::kObjectType);
                           Json::AddFixed(sides, "compare", DurationInfoToJson(item.compare, finite, allocator),
                                          allocator);
                           Json::AddFixed(sides, "baseline", DurationInfoToJson(item.baseline, finite, allocator),
                                          allocator);
                           Json::AddFixed(sides, "diff", DurationInfoToJson(item.diff, finite, allocator), allocator);
                           Json::AddFixed(object, "compareData", std::move(sides), allocator);
                           return object;
                       }),
                       allocator);
        // The advice is a separate array beside the items, not attached to single ranks. Its
        // "diff" is a plain number, unlike the items' "diff", which is an object of ten figures.
        Json::AddFixed(body, "advice", Json::ArrayOf(data.advice, allocator, [&](const DurationAdviceItem& item) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "type", item.type, allocator);
                           Json::AddFixed(object, "max", finite(item.max, "max"), allocator);
                           Json::AddFixed(object, "min", finite(item.min, "min"), allocator);
                           Json::AddFixed(object, "avg", finite(item.avg, "avg"), allocator);
                           Json::AddFixed(object, "diff", finite(item.diff, "diff"), allocator);
                           Json::AddFixed(object, "time", finite(item.time, "time"), allocator);
                           return object;
                       }),
                       allocator);
        // The member is left out when there is no total, so the front end can tell an unknown
        // total from a total of 0.
        if (data.total.has_value()) {
            Json::AddFixed(body, "total", *data.total, allocator);
        }
    });
}

// The page number and size are written back next to the count and the rows, so an answer tells by
// itself which page it holds.
rapidjson::Document WriteOperatorDetailsResponse(const OperatorDetailsResponse& response)
{
    FiniteNumbers finite(response.command);
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "currentPage", response.currentPage, allocator);
        Json::AddFixed(body, "pageSize", response.pageSize, allocator);
        Json::AddFixed(body, "count", response.count, allocator);
        Json::AddFixed(body, "allOperators",
                       Json::ArrayOf(response.allOperators, allocator, [&](const OperatorDetailsItem& item) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "operatorName", item.operatorName, allocator);
                           // The figures are added to the row's own object, directly after the
                           // name; in a duration item they sit one level deeper, inside a side.
                           AddTimeFigures(object, item, finite, allocator);
                           return object;
                       }),
                       allocator);
    });
}

// Joins three parallel vectors by index. rankIds sets the number of entries; a shorter dbPaths or
// lists is filled up with empty values. With three ranks and two lists, the third rank gets an
// empty compare and an empty baseline list.
rapidjson::Document WriteOperatorListsResponse(const OperatorListsResponse& response)
{
    const OperatorListsResponseBody& data = response.body;
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        rapidjson::Value ranks(rapidjson::kArrayType);
        for (size_t index = 0; index < data.rankIds.size(); ++index) {
            rapidjson::Value object(rapidjson::kObjectType);
            Json::AddFixed(object, "rankId", data.rankIds[index], allocator);
            Json::AddFixed(object, "dbPath", index < data.dbPaths.size() ? data.dbPaths[index] : std::string(),
                           allocator);
            rapidjson::Value lists(rapidjson::kObjectType);
            // A named object, so that both branches below are lvalues: the reference then binds to
            // the stored item directly and no lists are copied.
            const OperatorListsItem empty;
            const OperatorListsItem& item = index < data.lists.size() ? data.lists[index] : empty;
            Json::AddFixed(lists, "compare", OperatorTimeListToJson(item.compare, allocator), allocator);
            Json::AddFixed(lists, "baseline", OperatorTimeListToJson(item.baseline, allocator), allocator);
            Json::AddFixed(object, "lists", std::move(lists), allocator);
            // PushBack moves the object into the array and leaves it null, so each round starts
            // with a new one.
            ranks.PushBack(object, allocator);
        }
        Json::AddFixed(body, "data", std::move(ranks), allocator);
        Json::AddFixed(body, "minTime", data.minTime, allocator);
        Json::AddFixed(body, "maxTime", data.maxTime, allocator);
        // As in the duration answer, a missing total means no member at all.
        if (data.total.has_value()) {
            Json::AddFixed(body, "total", *data.total, allocator);
        }
    });
}

rapidjson::Document WriteCommunicationAdvisorResponse(const CommunicationAdvisorResponse& response)
{
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "items",
                       Json::ArrayOf(response.Items(), allocator, [&](const CommunicationAdvisorItem& item) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "name", item.name, allocator);
                           rapidjson::Value statistics(rapidjson::kObjectType);
                           // The titles become the member names, in the order in which the
                           // statistics hold them. They come from the data and are not literals,
                           // so they go through Json::Add and not through AddFixed, which the
                           // fixed keys use.
                           for (const auto& [title, cells] : item.statistics) {
                               Json::Add(statistics, title, cells, allocator);
                           }
                           Json::AddFixed(object, "statistics", std::move(statistics), allocator);
                           return object;
                       }),
                       allocator);
    });
}

rapidjson::Document WriteSlowRankAnalysisResponse(const CommunicationSlowRankAnalysisResponse& response)
{
    // Covers the header figure, the ranks and their operators, including the inner lambda, which
    // captures it by reference as well.
    FiniteNumbers finite(response.command);
    return WithBody(response, [&](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "hasAdvice", response.hasAdvice, allocator);
        Json::AddFixed(body, "fastRankId", response.fastRankId, allocator);
        Json::AddFixed(body, "fastTotalElapseTime", finite(response.fastTotalElapseTime, "fastTotalElapseTime"),
                       allocator);
        // Two levels of arrays: each rank carries its totals and then its own opList. "elapseTime"
        // belongs to an operator and "totalElapseTime" to a rank, so a warning's field name also
        // shows the level.
        Json::AddFixed(body, "data", Json::ArrayOf(response.data, allocator, [&](const SlowRankItem& rank) {
                           rapidjson::Value object(rapidjson::kObjectType);
                           Json::AddFixed(object, "rankId", rank.rankId, allocator);
                           Json::AddFixed(object, "totalDiffTime", finite(rank.totalDiffTime, "totalDiffTime"),
                                          allocator);
                           Json::AddFixed(object, "totalElapseTime", finite(rank.totalElapseTime, "totalElapseTime"),
                                          allocator);
                           Json::AddFixed(object, "opList", Json::ArrayOf(rank.opList, allocator, [&](const SlowRankOpItem& op) {
                                              rapidjson::Value item(rapidjson::kObjectType);
                                              Json::AddFixed(item, "name", op.name, allocator);
                                              Json::AddFixed(item, "startTime", finite(op.startTime, "startTime"),
                                                             allocator);
                                              Json::AddFixed(item, "diffTime", finite(op.diffTime, "diffTime"),
                                                             allocator);
                                              Json::AddFixed(item, "elapseTime", finite(op.elapseTime, "elapseTime"),
                                                             allocator);
                                              Json::AddFixed(item, "maxTime", finite(op.maxTime, "maxTime"), allocator);
                                              Json::AddFixed(item, "maxStartTime",
                                                             finite(op.maxStartTime, "maxStartTime"), allocator);
                                              return item;
                                          }),
                                          allocator);
                           return object;
                       }),
                       allocator);
    });
}

}  // namespace Vorn::Protocol
