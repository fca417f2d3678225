#pragma once
// Records of the kernel end-to-end view: the events a repository returns, the chains built
// from them (Python call -> Python operator -> enqueue -> dequeue -> VRAX API call -> launch
// -> hardware task) and the evaluation of a chain. All records are plain values: a copy is
// deep (a group row's members and a chain's stored metrics included), except a chain's events,
// which are never changed once read and are shared, and an event's texts, which view a text
// arena (or a literal) that whoever keeps the events keeps alive beside them.
//
// Times are unsigned 64-bit nanoseconds; event times are absolute as the profiler stored
// them.

#include <compare>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// What a repository writes into an event's `stage`. The hardware task's stage text is
// "HARDWARE"; the response shows it under the role "HARDWARE_TASK".
namespace KernelE2EStage {
inline constexpr std::string_view PYTHON_CALL = "PYTHON_CALL";
inline constexpr std::string_view PYTHON_OP = "PYTHON_OP";
inline constexpr std::string_view ENQUEUE = "ENQUEUE";
inline constexpr std::string_view DEQUEUE = "DEQUEUE";
inline constexpr std::string_view VRAX_API = "VRAX_API";
inline constexpr std::string_view LAUNCH = "LAUNCH";
inline constexpr std::string_view HARDWARE = "HARDWARE";
}  // namespace KernelE2EStage

// The role the front end shows for a stage is its stage text, except for the hardware task.
namespace KernelE2ERole {
inline constexpr std::string_view HARDWARE_TASK = "HARDWARE_TASK";
}  // namespace KernelE2ERole

namespace KernelE2EPathType {
inline constexpr std::string_view BRQOP = "BRQOP";  // through the single-operator compile-and-execute call
inline constexpr std::string_view BRQNN = "BRQNN";  // through an operator-library call
inline constexpr std::string_view UNKNOWN = "Unknown";  // a chain no builder rule has typed
inline constexpr std::string_view ALL = "all";  // the request's "no path-type filter"
}  // namespace KernelE2EPathType

namespace KernelE2EStatus {
inline constexpr std::string_view NORMAL = "normal";
inline constexpr std::string_view FALLBACK = "fallback";
inline constexpr std::string_view INCOMPLETE = "incomplete";
}  // namespace KernelE2EStatus

namespace KernelE2EDiagnostic {
inline constexpr std::string_view NON_MONOTONIC = "non-monotonic timestamps";
inline constexpr std::string_view LAUNCH_FALLBACK = "VRAX Launch not found, fallback to DEQUEUE_END";
inline constexpr std::string_view MISSING_HOST_STAGE = "missing python call/enqueue/dequeue";
}  // namespace KernelE2EDiagnostic

// A text of an event: a view of a literal or of a text kept in a KernelE2ETextArena, so an
// event owns nothing and moves as plain bytes. Never made from a std::string, whose storage
// the event would outlive.
class KernelE2EText {
public:
    constexpr KernelE2EText() = default;
    constexpr KernelE2EText(std::string_view text) : text(text) {}  // NOLINT(google-explicit-constructor)
    constexpr KernelE2EText(const char* text) : text(text) {}       // NOLINT(google-explicit-constructor)
    KernelE2EText(const std::string&) = delete;
    KernelE2EText(std::string&&) = delete;

    constexpr operator std::string_view() const { return text; }  // NOLINT(google-explicit-constructor)
    constexpr std::string_view View() const { return text; }
    constexpr bool empty() const { return text.empty(); }  // NOLINT(readability-identifier-naming)
    constexpr size_t size() const { return text.size(); }  // NOLINT(readability-identifier-naming)
    constexpr const char* data() const { return text.data(); }  // NOLINT(readability-identifier-naming)
    constexpr void clear() { text = {}; }  // NOLINT(readability-identifier-naming)
    constexpr bool starts_with(std::string_view prefix) const { return text.starts_with(prefix); }  // NOLINT
    constexpr size_t find(std::string_view part) const { return text.find(part); }  // NOLINT

    friend constexpr bool operator==(const KernelE2EText& a, std::string_view b) { return a.text == b; }
    friend constexpr std::strong_ordering operator<=>(const KernelE2EText& a, const KernelE2EText& b)
    {
        return a.text.compare(b.text) <=> 0;
    }

private:
    std::string_view text;
};

// Keeps the texts events view, each distinct text once; a kept text never moves while the
// arena lives. One writer at a time; any number of readers once the writing is done.
class KernelE2ETextArena {
public:
    KernelE2EText Keep(std::string_view text);
    // Keeps `text` without looking for an equal one: for texts nearly all distinct (flow ids),
    // where the look-up costs more than the copy it saves.
    KernelE2EText KeepDistinct(std::string_view text);
    // The decimal text of a number, as std::to_string gives it.
    KernelE2EText KeepNumber(uint64_t value);
    // Bytes held, for the cache's memory rule.
    uint64_t Bytes() const;

private:
    std::deque<std::string> texts;  // a deque never moves its elements as it grows
    std::unordered_set<std::string_view> kept;
    std::unordered_map<uint64_t, KernelE2EText> numbers;
    KernelE2EText last;  // rows often repeat the text of the row before
};

using KernelE2ETextArenas = std::vector<std::shared_ptr<const KernelE2ETextArena>>;

// The arenas of one repository's reads, handed out one per reading thread.
class KernelE2ETextKeeper {
public:
    // A fresh arena for one writer, kept here as well.
    std::shared_ptr<KernelE2ETextArena> NewArena();
    KernelE2ETextArenas All() const;

private:
    mutable std::mutex lock;
    KernelE2ETextArenas arenas;
};

// One event of one stage.
struct KernelE2EStageEvent {
    uint64_t id = 0;  // identity in its source (row id, connection id or slice id); 0 = none
    KernelE2EText name;
    KernelE2EText stage;    // a KernelE2EStage text
    KernelE2EText apiKind;  // "BRQOP" / "BRQNN" for those VRAX API calls and brqnn tasks; else empty
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t trackId = 0;    // imported traces only
    KernelE2EText pid;       // process key on the timeline
    KernelE2EText tid;       // thread key on the timeline
    KernelE2EText sourceId;  // rank id or file id the event came from
    int64_t connectionId = -1;  // -1 = none
    uint64_t globalTid = 0;     // thread identity; the track id in an imported trace
    uint64_t streamId = 0;
    uint64_t deviceId = 0;
};
static_assert(std::is_trivially_copyable_v<KernelE2EStageEvent>);

// One event of a chain, or none: reads like std::optional, but shares the event. Built from
// a handle into a list it keeps alive (chain building), or from a value it then owns (whose
// texts view what the caller keeps).
class KernelE2EEventRef {
public:
    KernelE2EEventRef() = default;
    KernelE2EEventRef(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads as an optional
    KernelE2EEventRef(KernelE2EStageEvent value)  // NOLINT(google-explicit-constructor)
        : event(std::make_shared<const KernelE2EStageEvent>(std::move(value)))
    {
    }
    explicit KernelE2EEventRef(std::shared_ptr<const KernelE2EStageEvent> shared) : event(std::move(shared)) {}

    bool has_value() const { return event != nullptr; }  // NOLINT(readability-identifier-naming)
    explicit operator bool() const { return event != nullptr; }
    const KernelE2EStageEvent& operator*() const { return *event; }
    const KernelE2EStageEvent* operator->() const { return event.get(); }
    const KernelE2EStageEvent* get() const { return event.get(); }
    void reset() { event.reset(); }

private:
    std::shared_ptr<const KernelE2EStageEvent> event;
};

// A flow between two events: "async_task_queue" (enqueue -> dequeue), "HostToDevice"
// (API call or launch -> hardware task) or "async_npu".
struct KernelE2EFlow {
    std::string category;
    std::string flowId;
    int64_t connectionId = -1;  // -1 = none
    KernelE2EStageEvent from;
    KernelE2EStageEvent to;
};

// The same flow told by its two endpoints in place: each points at an event of the lists the
// repository was given, which stay where they are while the link is used.
struct KernelE2EFlowLink {
    std::string_view category;  // a KernelE2EFlowCategory text
    const KernelE2EStageEvent* from = nullptr;
    const KernelE2EStageEvent* to = nullptr;
};

namespace KernelE2EFlowCategory {
inline constexpr std::string_view ASYNC_TASK_QUEUE = "async_task_queue";
inline constexpr std::string_view HOST_TO_DEVICE = "HostToDevice";
inline constexpr std::string_view ASYNC_NPU = "async_npu";
}  // namespace KernelE2EFlowCategory

// The window of one query, absolute ns. startNs == endNs means the whole trace.
struct KernelE2EQueryWindow {
    std::string rankId;
    uint64_t startNs = 0;
    uint64_t endNs = 0;

    bool IsOpen() const { return startNs == endNs; }
};

// The evaluation of one chain or group row; see KernelE2EChainClassifier.
struct KernelE2EChainMetrics {
    std::string id;  // an event key, or the path type of a chain without events
    std::string opName;
    std::string pathType;
    std::string parentKey;  // not sent to the front end
    bool isParent = false;
    uint64_t pythonCallStartNs = 0;
    uint64_t pythonCallEndNs = 0;
    uint64_t enqueueStartNs = 0;
    uint64_t enqueueEndNs = 0;
    uint64_t dequeueStartNs = 0;
    uint64_t dequeueEndNs = 0;
    uint64_t launchStartNs = 0;
    uint64_t launchEndNs = 0;
    std::optional<uint64_t> prepareTime;    // Python call start -> enqueue start
    std::optional<uint64_t> pythonApiTime;  // Python call duration
    std::optional<uint64_t> enqueueTime;    // enqueue duration
    std::optional<uint64_t> queueTime;      // enqueue end -> dequeue start
    std::optional<uint64_t> pipeline2Time;  // dequeue start -> launch end (or dequeue end)
    std::optional<uint64_t> launchTime;     // launch duration
    std::optional<uint64_t> endToEndTime;   // Python call start -> launch end (or dequeue end)
    std::string status;
    std::string diagnostic;
};

// One chain, or a group row whose `children` are chains sharing its upper stages.
struct KernelE2EChain {
    KernelE2EEventRef pythonCall;
    KernelE2EEventRef pythonOp;
    KernelE2EEventRef enqueue;
    KernelE2EEventRef dequeue;
    KernelE2EEventRef vraxApi;
    KernelE2EEventRef launch;
    KernelE2EEventRef hardwareTask;
    std::vector<KernelE2EChain> children;  // members of a group row, in their order
    std::string pathType{KernelE2EPathType::UNKNOWN};
    std::string parentKey;  // a member's key of the event its group shares; empty at top level
    bool isParent = false;
    std::string status{KernelE2EStatus::INCOMPLETE};  // stays; the reported status is metrics->status
    std::string reason;  // the first missing link chain building met
    std::optional<KernelE2EChainMetrics> metrics;  // set once, on first evaluation
};

// "<sourceId or unknown>:<stage>:<id>", e.g. "unknown:VRAX_API:42". Ties a group member to
// the event its group shares.
std::string MakeEventKey(const KernelE2EStageEvent& event);

// "brqnn..." or "ZorbelCL@brqnn...", case-sensitive: an operator-library call or kernel.
bool IsBrqnnName(std::string_view name);

// The stage of a Python event by its name's prefix ("Enqueue", "Dequeue", "<built-in",
// "aten::" / "npu::" / "vllm::"); empty for any other name.
std::string_view PythonStageOf(std::string_view name);

// The response's records are the protocol's.
using KernelE2ETimeRecord = Vorn::Protocol::KernelE2ERecord;
using KernelE2EHighlightSlice = Vorn::Protocol::KernelE2EHighlightSlice;

}  // namespace Vorn::Module::Timeline
