// Which other processes lock a file, and which bytes of it: a child process holds a lock on
// one byte, as another database program holds its writer's lock of a shared index.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/FileLocks.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using Vorn::Platform::ByteRange;
using Vorn::Platform::OtherProcessesLocking;

TEST(FileLocks, AnotherProcessLockingOneByteIsFoundByThatByteOnly)
{
    Vorn::Test::TempDir data{"pendrask-file-locks"};
    const std::string path = Vorn::Test::WriteFile(data.Path() / "x.db-shm", std::string(256, '\0'));
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);  // the parent's close of its end then ends the read below
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 120;
        lock.l_len = 1;
        const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &held, 1);
        char ignored = 0;
        (void)::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    // Our own lock on another byte is not counted.
    const int own = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;
    lock.l_len = 1;
    EXPECT_EQ(::fcntl(own, F_SETLK, &lock), 0);

    const std::vector<long> holder = {static_cast<long>(child)};
    EXPECT_EQ(OtherProcessesLocking(path), holder);
    EXPECT_EQ(OtherProcessesLocking(path, ByteRange{120, 1}), holder);
    EXPECT_EQ(OtherProcessesLocking(path, ByteRange{100, 21}), holder);
    EXPECT_TRUE(OtherProcessesLocking(path, ByteRange{121, 8}).empty());
    EXPECT_TRUE(OtherProcessesLocking(path, ByteRange{0, 120}).empty());

    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(own);
    EXPECT_TRUE(OtherProcessesLocking(path).empty());
}

}  // namespace
