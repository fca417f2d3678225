/*
 * Keeps a list of factories per database kind, in which the newest entry serves lookups and each
 * registration object adds its entry on construction and takes it out on destruction.
 */
#include "database/DatabaseFactories.h"

#include <algorithm>

namespace Vorn::Module::Timeline {

DatabaseFactories& DatabaseFactories::Instance()
{
    // Built on first use, so it outlives even a static registration object, whose constructor
    // calls this first.
    static DatabaseFactories registry;
    return registry;
}

DatabaseFactory DatabaseFactories::Find(DatabaseKind kind) const
{
    DatabaseFactory factory;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = factories.find(kind);
        if (found != factories.end() && !found->second.empty()) {
            factory = found->second.back().factory;
        }
    }
    // Logged after the mutex is released. The caller gets a copy, which stays callable if the
    // entry is removed.
    if (!factory) {
        Server::ServerLog::Error("No database factory is registered for database kind ", static_cast<int32_t>(kind),
                                 ": the module of that kind was not plugged in.");
    }
    return factory;
}

uint64_t DatabaseFactories::Add(DatabaseKind kind, DatabaseFactory factory)
{
    const std::lock_guard<std::mutex> lock(mutex);
    factories[kind].push_back({++lastId, std::move(factory)});
    return lastId;
}

void DatabaseFactories::Remove(DatabaseKind kind, uint64_t id)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = factories.find(kind);
    if (found != factories.end()) {
        // Matching by id lets registrations end in any order: with entries 1 and 2, removing 1
        // leaves 2 serving.
        std::erase_if(found->second, [id](const Entry& entry) { return entry.id == id; });
    }
}

DatabaseFactoryRegistration::DatabaseFactoryRegistration(DatabaseKind kind, DatabaseFactory factory)
    : kind(kind), id(DatabaseFactories::Instance().Add(kind, std::move(factory)))
{
}

DatabaseFactoryRegistration::~DatabaseFactoryRegistration()
{
    DatabaseFactories::Instance().Remove(kind, id);
}

}  // namespace Vorn::Module::Timeline
