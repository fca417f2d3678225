// "source/api/instructions/dynamic" on a large instruction block: the handler's work on the
// message thread (the lookup, which copies every instruction and reduces it to one core, and the
// view records) and the response's JSON on the response thread (its document's text and the
// streamed text), against copying the list the lookup returns, in the same run.
//
//   bench_SourceViewsBench [--instructions=100000] [--cores=40] [--rounds=5] [--seed=7]
//
// The bin file is written by the test support's builder with its seeded instruction block
// (typed layout, register lists) and imported by the source file parser.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/ParseStatusManager.h"
#include "bench/InstructionBenchSupport.h"
#include "framework/ServerLog.h"
#include "modules/source/DataBlock.h"
#include "modules/source/SourceFileParser.h"
#include "modules/source/handler/SourceInstructionHandlers.h"
#include "protocol/JsonFields.h"
#include "protocol/SourceMessages.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module;

using InstructionBench::BestSeconds;
using InstructionBench::Options;

void Run(const Options& options)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    ParseStatusManager::Instance().SetImportResponded();
    Vorn::Test::TempDir dir("pendrask-bench-source-views");
    Vorn::Test::OperatorBinBuilder bin;
    bin.AddSource("main.cpp", "int main() {}\n")
        .AddJson(Source::API_INSTRUCTION,
                 Vorn::Test::MakeInstructionText(options.instructions, options.cores, options.seed));
    const std::string path = bin.Write(dir.Path() / "views.bin");
    auto& parser = Source::SourceFileParser::Instance();
    parser.SetFilePath(path);
    auto began = Clock::now();
    if (!parser.Parse({}, "views", path, TraceImportTest::ImportOwner::Register("views", (dir.Path() / "v.db").string()))) {
        throw std::runtime_error("the bin file was not parsed");
    }
    parser.WaitForTasks();
    std::printf("%zu instructions x %zu cores loaded in %.2f s\n", options.instructions, options.cores,
                std::chrono::duration<double>(Clock::now() - began).count());

    const std::string core = "core" + std::to_string(options.cores / 2);
    const auto list = parser.GetDynamicApiInstructions(core);
    size_t copied = 0;
    const double copy = BestSeconds(options.rounds, [&] {
        const auto duplicate = list;
        copied = duplicate.size();
    });

    Source::QueryApiInstructionsDynamicHandler handler;
    const double request = BestSeconds(options.rounds, [&] {
        auto typed = std::make_unique<Vorn::Protocol::SourceApiInstrDynamicRequest>();
        typed->coreName = core;
        std::unique_ptr<Vorn::Protocol::Request> owned = std::move(typed);
        handler.HandleRequest(owned);  // no session: the response is dropped once built
    });

    Vorn::Protocol::SourceApiInstrDynamicResponse response;
    response.instructionsDtype = parser.GetInstructionDtypes();
    for (const auto& instruction : list) {
        Vorn::Protocol::SourceDynamicInstrRecord record;
        for (const auto& [name, values] : instruction.intColumns) {
            record.intColumns[name] = values.front();
        }
        for (const auto& [name, values] : instruction.floatColumns) {
            record.floatColumns[name] = values.front();
        }
        for (const auto& [name, values] : instruction.textColumns) {
            record.textColumns[name] = values.front();
        }
        for (const auto& [name, values] : instruction.jsonColumns) {
            record.textColumns[name] = values.front();
        }
        record.columnDetails = instruction.columnDetails;
        response.dynamicInstructions.push_back(std::move(record));
    }
    size_t bytes = 0;
    const double write = BestSeconds(options.rounds, [&] {
        std::string text;
        Vorn::Protocol::Json::WriteText(*response.ToJson(), text);
        bytes = text.size();
    });
    size_t streamedBytes = 0;
    const double stream = BestSeconds(options.rounds, [&] {
        std::string text;
        response.WriteText(text);
        streamedBytes = text.size();
    });
    std::printf("copy of the looked-up list (%zu records) %.3f s\n", copied, copy);
    std::printf("message thread per request              %.3f s (ratio %.1f)\n", request, request / copy);
    std::printf("response JSON (%zu bytes)               %.3f s (document, then its text)\n", bytes, write);
    std::printf("response JSON (%zu bytes)               %.3f s streamed (%.0f MB/s)\n", streamedBytes, stream,
                static_cast<double>(streamedBytes) / 1e6 / stream);
    parser.Reset();
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Run(InstructionBench::ParseOptions(argc, argv, {100000, 40, 5, 7}));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
