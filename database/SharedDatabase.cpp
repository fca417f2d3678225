/*
 * Wraps the base database's open, close and path calls in a recursive lock held until each
 * returns, so that a check and the action after it form one step.
 */
#include "database/SharedDatabase.h"

#include <utility>

namespace Vorn::Module {

SharedDatabase::SharedDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock)) {}

SharedDatabase::~SharedDatabase()
{
    // Closed here because stateMutex, which Close locks, is destroyed before the base destructor
    // runs.
    Close();
}

std::unique_lock<std::recursive_mutex> SharedDatabase::LockState()
{
    return std::unique_lock<std::recursive_mutex>(stateMutex);
}

bool SharedDatabase::OpenDb(const std::string& path, bool clear)
{
    auto lock = LockState();
    return Database::OpenDb(path, clear);
}

bool SharedDatabase::OpenDbIfClosed(const std::string& path, bool clear)
{
    auto lock = LockState();
    // An object that is already open gives true, even if its path differs from `path`. OpenDb is
    // virtual and locks again, which the recursive mutex allows.
    return Database::IsOpen() || OpenDb(path, clear);
}

bool SharedDatabase::Open(const std::string& path)
{
    auto lock = LockState();
    return Database::Open(path);
}

bool SharedDatabase::IsOpen()
{
    auto lock = LockState();
    return Database::IsOpen();
}

std::string SharedDatabase::GetDbPath()
{
    auto lock = LockState();
    return Database::GetDbPath();
}

void SharedDatabase::SetDbPath(const std::string& path)
{
    auto lock = LockState();
    Database::SetDbPath(path);
}

void SharedDatabase::Close()
{
    auto lock = LockState();
    Database::Close();
}

bool SharedDatabase::SetDbPathIfClosed(const std::string& path)
{
    auto lock = LockState();
    if (Database::IsOpen()) {
        return false;
    }
    Database::SetDbPath(path);
    return true;
}

}  // namespace Vorn::Module
