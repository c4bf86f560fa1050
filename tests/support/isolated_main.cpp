// GoogleTest main of a suite whose tests each run in namespaces of their own (isolation.h).
// The suite names them: ZORVIK_TEST_ISOLATION=network|shared_memory|processes (any of them),
// and what its tests share without them: ZORVIK_TEST_SHARED="name ..." (optional). Every such
// suite has the test <program>.ApartFromTestsRunBesideIt, which checks that they are apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/isolation.h"

#ifndef ZORVIK_TEST_SHARED
#define ZORVIK_TEST_SHARED ""
#endif

namespace {

constexpr unsigned asked_isolation = [] {
  using namespace test_support::isolate;
  return ZORVIK_TEST_ISOLATION;
}();

class apart_from_tests_run_beside_it : public ::testing::Test {
  void TestBody() override {
    const bool without_namespaces = (test_support::isolated() & asked_isolation) != asked_isolation;
    if (without_namespaces && std::string_view(ZORVIK_TEST_SHARED).empty()) {
      GTEST_SKIP() << "runs without namespaces of its own (needs root) and names nothing it shares";
    }
    EXPECT_EQ(test_support::isolation_problem(), "");
  }
};

}  // namespace

int main(int argc, char** argv) {
  test_support::isolate_test_process(asked_isolation, ZORVIK_TEST_SHARED);
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  ::testing::RegisterTest(program.c_str(), "ApartFromTestsRunBesideIt", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new apart_from_tests_run_beside_it; });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
