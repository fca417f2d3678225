/*
 * Feeds JSON text to a SAX handler through a file in a temporary folder and lets a test query the
 * resulting database. Construction puts the parse key into the running state and destruction
 * erases it, so a handler given that key works on a live parse. Matrix and Communication pick the
 * handler; Stream writes the file, reads it and flushes. Rows opens the database by its path
 * rather than through `database`, so it depends on that flush.
 */
#pragma once
// Streams a communication file into a text cluster database as the cluster import does: the
// cluster's parse key registered as running, the file read by RapidJSON's iterative reader
// over a 64 KiB buffer (numbers as text for the communication file).

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/communication/CommunicationInfoSaxHandler.h"
#include "modules/communication/CommunicationMatrixSaxHandler.h"
#include "tests/modules/communication/TracedTextCluster.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace Vorn::Test {

class CommunicationImport {
public:
    explicit CommunicationImport(std::string key = "cluster-import-test")
        : parseKey(std::move(key)), database(std::make_shared<TracedTextCluster>(DatabasePath()))
    {
        auto& registry = Module::ParseStatusManager::Instance();
        registry.UpdateClusterStatus(parseKey, Module::ParseState::QUEUED);
        registry.UpdateClusterStatus(parseKey, Module::ParseState::RUNNING);
    }
    ~CommunicationImport() { Module::ParseStatusManager::Instance().EraseClusterStatuses(parseKey); }

    // Destruction erases the parse key, so a copy going out of scope would end the registration of
    // the object still in use.
    CommunicationImport(const CommunicationImport&) = delete;
    CommunicationImport& operator=(const CommunicationImport&) = delete;

    // Streams `text` through a fresh handler (destroyed before this returns), then flushes.
    template <typename Handler>
    rapidjson::ParseResult Stream(const std::string& text, const std::string& key)
    {
        const std::filesystem::path path = folder / "input.json";
        ClusterOutputBuilder::WriteText(path, text);
        rapidjson::ParseResult result;
        {
            // The inner block destroys the handler before FlushPendingRows, so rows it hands over
            // at its very end are flushed too.
            Handler handler(database, key);
            std::FILE* file = std::fopen(path.c_str(), "rb");
            EXPECT_NE(file, nullptr);
            // The match is exact: a class derived from the communication handler, such as
            // StoppingHandler, takes the default branch and gets converted numbers.
            if constexpr (std::is_same_v<Handler, Module::Timeline::CommunicationInfoSaxHandler>) {
                result = Module::Timeline::StreamClusterJsonFile<rapidjson::kParseNumbersAsStringsFlag>(file, handler);
            } else {
                result = Module::Timeline::StreamClusterJsonFile<rapidjson::kParseDefaultFlags>(file, handler);
            }
            std::fclose(file);
        }
        database->FlushPendingRows();
        return result;
    }
    rapidjson::ParseResult Matrix(const std::string& text)
    {
        return Stream<Module::Timeline::CommunicationMatrixSaxHandler>(text, parseKey);
    }
    rapidjson::ParseResult Communication(const std::string& text)
    {
        return Stream<Module::Timeline::CommunicationInfoSaxHandler>(text, parseKey);
    }

    std::vector<std::string> Rows(const std::string& sql) const { return ReadSqlRows(DatabasePath(), sql); }
    std::string DatabasePath() const { return (folder / "cluster.db").string(); }

    std::string parseKey;
    // Must stay above `database`: members are built in this order, and the path given to the
    // database comes from `folder`.
    TempDir folder;
    std::shared_ptr<TracedTextCluster> database;
};

}  // namespace Vorn::Test
