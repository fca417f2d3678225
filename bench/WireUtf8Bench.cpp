// The UTF-8 pass every text frame takes before it leaves (StringUtil::ToWireUtf8), on answers
// of 200 MB, against baselines measured in the same run: a bare copy of the same bytes (what
// touching them once costs) and the structural check the frames took before (ASCII words,
// then StringUtil::IsUtf8, which let overlong forms and surrogates through).
//   ascii    an answer of ASCII rows (numbers and plain names), the usual case
//   names    rows whose names are Chinese (three bytes a character), a third of the bytes
//   mended   the names answer with one Latin-1 byte every megabyte: found, then copied once
// Goal: the pass keeps an answer of hundreds of MB leaving at 200 MB/s or more, i.e. costs a
// small share of that budget; a valid answer is never copied.
//
//   bench_WireUtf8Bench [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/StringUtil.h"

namespace {

constexpr size_t kAnswerBytes = 200u * 1000u * 1000u;

std::string Rows(const std::string& name)
{
    std::string text = R"({"id":1,"type":"response","body":{"rows":[)";
    text.reserve(kAnswerBytes + 256);
    for (uint64_t row = 0; text.size() < kAnswerBytes; ++row) {
        text += R"({"id":)" + std::to_string(row) + R"(,"name":")" + name + R"(","duration":)" +
                std::to_string(row * 37 % 100003) + R"(,"start":)" + std::to_string(row * 1000) + "},";
    }
    text += "{}]}}";
    return text;
}

const std::string& AsciiAnswer()
{
    static const std::string text = Rows("aclnnMatMul_MatMulCommon_0001");
    return text;
}

const std::string& NamesAnswer()
{
    // "矩阵乘法算子" (six characters, 18 bytes) twice
    static const std::string text =
        Rows("\xE7\x9F\xA9\xE9\x98\xB5\xE4\xB9\x98\xE6\xB3\x95\xE7\xAE\x97\xE5\xAD\x90"
             "\xE7\x9F\xA9\xE9\x98\xB5\xE4\xB9\x98\xE6\xB3\x95\xE7\xAE\x97\xE5\xAD\x90");
    return text;
}

const std::string& MendedAnswer()
{
    static const std::string text = [] {
        std::string bad = NamesAnswer();
        for (size_t at = 1000000; at < bad.size(); at += 1000000) {
            while (static_cast<unsigned char>(bad[at]) >= 0x80 || bad[at] == '"' || bad[at] == '\\') {
                ++at;  // an ASCII byte inside a value, so the JSON stays JSON
            }
            bad[at] = '\xE9';
        }
        return bad;
    }();
    return text;
}

const std::string& AnswerOf(int kind)
{
    return kind == 0 ? AsciiAnswer() : kind == 1 ? NamesAnswer() : MendedAnswer();
}

// The check the frames took before: the run of ASCII a word at a time, then the structure test.
bool OldCheck(const std::string& text)
{
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t ascii = 0;
    for (uint64_t word = 0; ascii + sizeof(word) <= text.size(); ascii += sizeof(word)) {
        std::memcpy(&word, text.data() + ascii, sizeof(word));
        if ((word & kHighBits) != 0) {
            break;
        }
    }
    return Vorn::StringUtil::IsUtf8(std::string_view(text).substr(ascii));
}

void SetLabel(benchmark::State& state, int kind)
{
    state.SetLabel(kind == 0 ? "ascii" : kind == 1 ? "names" : "mended");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * AnswerOf(kind).size()));
}

// The frame's pass as the session runs it: the text moved in, the frame's text moved out.
void BM_WireUtf8(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    std::string text = AnswerOf(kind);
    for (auto _ : state) {
        std::string frame = Vorn::StringUtil::ToWireUtf8(std::move(text));
        benchmark::DoNotOptimize(frame.data());
        state.PauseTiming();
        text = kind == 2 ? AnswerOf(kind) : std::move(frame);
        state.ResumeTiming();
    }
    SetLabel(state, kind);
}

void BM_BareCopy(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::string& text = AnswerOf(kind);
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    SetLabel(state, kind);
}

void BM_OldStructureCheck(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::string& text = AnswerOf(kind);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OldCheck(text));
    }
    SetLabel(state, kind);
}

BENCHMARK(BM_WireUtf8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCopy)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OldStructureCheck)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
