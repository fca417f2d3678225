/*
 * Maps unit names to factories and runs the units of a list one after another on one database,
 * each built fresh for its run and destroyed before the next begins.
 */
#include "modules/import/fulldb/ParseUnitRegistry.h"

#include <utility>

namespace Vorn::Module::FullDb {

ParseUnitRegistry& ParseUnitRegistry::Instance()
{
    static ParseUnitRegistry registry;
    return registry;
}

void ParseUnitRegistry::Register(const std::string& name, Factory factory)
{
    factories[name] = std::move(factory);
}

void ParseUnitRegistry::Unregister(const std::string& name)
{
    factories.erase(name);
}

bool ParseUnitRegistry::ExecuteUnits(const std::string& dbId, const std::vector<std::string>& names)
{
    bool complete = true;
    for (const std::string& name : names) {
        const auto found = factories.find(name);
        if (found == factories.end()) {
            continue;
        }
        Server::ServerLog::Info("Start execute parse unit, unit name:", name);
        bool result = false;
        if (found->second) {
            const std::unique_ptr<IAbstractParseUnit> unit = found->second();
            result = unit && unit->Execute(dbId);
        } else {
            Server::ServerLog::Error("Parse unit has no factory, unit name:", name);
        }
        Server::ServerLog::Info("End execute parse unit, unit name:", name, ", result:", result);
        // The unit has already run here, so the short circuit skips no work: results true, false,
        // true give false with all three run. A list with no registered name gives true.
        complete = complete && result;
    }
    return complete;
}

}  // namespace Vorn::Module::FullDb
