// The main of every test program: the whole program runs with a machine root of its own,
// so no test ever touches the user's root, and tests that need a fresh one make their own.
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tw::testing::TempRoot root;
    return RUN_ALL_TESTS();
}
