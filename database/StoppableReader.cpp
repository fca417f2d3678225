#include "database/StoppableReader.h"

#include "common/ReadAhead.h"
#include "database/ReadOnlyFile.h"

namespace Vorn::Module {

namespace {

// How long a locked file is waited for, in steps of WAIT_STEP_MS (a writer of the import).
constexpr int BUSY_WAIT_MS = 50000;
constexpr int WAIT_STEP_MS = 10;
// SQLite's virtual machine steps between looks at the stop flag and the requests.
constexpr int CHECK_STEPS = 10000;

int StopWhenAsked(void* stopped)
{
    return static_cast<const std::atomic<bool>*>(stopped)->load() ? 1 : 0;
}

int StopOrMakeRoom(void* stopped)
{
    ReadAhead::YieldPoint();
    return stopped == nullptr ? 0 : StopWhenAsked(stopped);
}

int WaitUnlessStopped(void* stopped, int tries)
{
    if (StopWhenAsked(stopped) != 0 || tries * WAIT_STEP_MS >= BUSY_WAIT_MS) {
        return 0;
    }
    sqlite3_sleep(WAIT_STEP_MS);
    return 1;
}

}  // namespace

void StepsMakeRoom(sqlite3* connection)
{
    sqlite3_progress_handler(connection, CHECK_STEPS, &StopOrMakeRoom, nullptr);
}

SqliteConnectionHandle OpenStoppableReader(const std::string& path, const std::atomic<bool>& stopped)
{
    std::string cause;
    SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause);
    if (!connection) {
        return nullptr;
    }
    sqlite3* raw = connection.get();
    // SQLite hands the pointer back unchanged; the flag is only read.
    void* flag = const_cast<std::atomic<bool>*>(&stopped);
    sqlite3_busy_handler(raw, &WaitUnlessStopped, flag);
    StopStepsWhenAsked(raw, stopped);
    return connection;
}

void StopStepsWhenAsked(sqlite3* connection, const std::atomic<bool>& stopped)
{
    // SQLite hands the pointer back unchanged; the flag is only read.
    sqlite3_progress_handler(connection, CHECK_STEPS, &StopOrMakeRoom, const_cast<std::atomic<bool>*>(&stopped));
}

}  // namespace Vorn::Module
