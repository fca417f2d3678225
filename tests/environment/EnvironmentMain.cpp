// The environment tests' own main: the mount namespace is entered before gtest or anything
// else starts a thread, so that every backend the tests spawn sees the mounts they make.

#include <gtest/gtest.h>

#include "tests/support/MountNamespace.h"

int main(int argc, char** argv)
{
    Vorn::Test::EnterPrivateMountNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
