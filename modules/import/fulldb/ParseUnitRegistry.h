#pragma once
// Post-import parse units: named steps that derive tables or columns in one rank's trace
// database once its import is done. Each unit registers itself before main:
//
//   class WaitTimeParseUnit : public AbstractParseUnit<DbTraceDataBase> { ... };
//   static ParseUnitRegistrar<WaitTimeParseUnit> registrar("WAIT_TIME");
//
//   ParseUnitRegistry::Instance().ExecuteUnits(rankId, FTRACE_PARSE_UNIT_NAMES);
//
// A unit runs at most once per database: after Prepare and Process succeed, and no write of the
// database was refused for want of room since the import began, its name is marked "FINISH" in
// the database's status table, and later runs skip it (and still report success). Every run sends one "parse/unitCompleted" event.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/StringFormat.h"
#include "database/StorageFaults.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/ParseUnitNames.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::FullDb {

class IAbstractParseUnit {
public:
    virtual ~IAbstractParseUnit() = default;
    // Runs the unit once on the database of `dbId`; true when it is complete afterwards.
    virtual bool Execute(const std::string& dbId) = 0;
};

template <typename DbType>
class AbstractParseUnit : public IAbstractParseUnit {
public:
    bool Execute(const std::string& dbId) override
    {
        std::string error;
        bool ok = false;
        // A unit that throws fails alone; the units after it still run.
        try {
            ok = RunUnit(dbId, error);
        } catch (const std::exception& exception) {
            ok = false;
            error = exception.what();
        } catch (...) {
            ok = false;
            error = "Unknown error in parse unit " + GetUnitName();
        }
        SendCompletedEvent(dbId, ok, error);
        if (!error.empty()) {
            Server::ServerLog::Warn("Execute parse unit failed, error:", error);
        }
        return ok;
    }

    virtual std::string GetUnitName() = 0;
    virtual bool Prepare(const std::string& dbId, const std::shared_ptr<DbType>& database, std::string& error) = 0;
    virtual bool Process(const std::string& dbId, const std::shared_ptr<DbType>& database, std::string& error) = 0;

    virtual void SendCompletedEvent(const std::string& dbId, bool result, const std::string& error)
    {
        ProjectParserBase::SendParseUnitCompletedEvent(dbId, result, GetUnitName(), error);
    }

    bool RunUnit(const std::string& dbId, std::string& error)
    {
        const std::string name = GetUnitName();
        auto connection = Timeline::GetTraceDatabase(RankId(dbId));
        if (!connection) {
            error = StringUtil::FormatString("Failed to parse unit, the database is not exist. Unit name:{}", name);
            return false;
        }
        std::shared_ptr<DbType> database = std::dynamic_pointer_cast<DbType>(connection);
        if (!database) {
            error = StringUtil::FormatString("Failed to cast database to expected type. Unit name:{}", name);
            return false;
        }
        if (database->CheckStatusValue(name, FINISH)) {
            Server::ServerLog::Info("The parser unit status is completed, skip paring, unit name:", name);
            return true;
        }
        if (!Prepare(dbId, database, error) || !Process(dbId, database, error)) {
            return false;
        }
        // Marked done only with every row of it in: a write refused for want of room (which a
        // step may not see) leaves the unit to the next import.
        const std::string fault = StorageFaults::Instance().Describe(database->GetDbPath());
        if (!fault.empty()) {
            error = StringUtil::FormatString("Parse unit {} of {} is not complete: {}", name, database->GetDbPath(), fault);
            return false;
        }
        if (!database->SetStatusValue(name, FINISH)) {
            error = StorageFaults::Instance().Explain(
                database->GetDbPath(), StringUtil::FormatString("Failed to mark parse unit {} complete", name));
            return false;
        }
        return true;
    }
};

class ParseUnitRegistry {
public:
    using Factory = std::function<std::unique_ptr<IAbstractParseUnit>()>;

    static ParseUnitRegistry& Instance();

    ParseUnitRegistry(const ParseUnitRegistry&) = delete;
    ParseUnitRegistry& operator=(const ParseUnitRegistry&) = delete;

    // The last registration of a name wins.
    void Register(const std::string& name, Factory factory);
    // Runs the registered units among `names`, in list order, on the database of `dbId`;
    // names without a unit are skipped silently. One unit's failure stops none of the others.
    // True when every unit run is complete.
    bool ExecuteUnits(const std::string& dbId, const std::vector<std::string>& names);

    // Visible for testing: takes a name out again (tests register units of their own).
    void Unregister(const std::string& name);

private:
    ParseUnitRegistry() = default;

    std::map<std::string, Factory> factories;
};

template <typename UnitType>
class ParseUnitRegistrar {
public:
    explicit ParseUnitRegistrar(const std::string& name)
    {
        ParseUnitRegistry::Instance().Register(name, [] { return std::make_unique<UnitType>(); });
    }
};

}  // namespace Vorn::Module::FullDb
