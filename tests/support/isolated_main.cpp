// GoogleTest main of a suite whose tests each run in namespaces of their own (isolation.h).
// The suite names them: ZORVIK_TEST_ISOLATION=network|shared_memory|processes (any of them).
#include <gtest/gtest.h>

#include "tests/support/isolation.h"

int main(int argc, char** argv) {
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(ZORVIK_TEST_ISOLATION);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
