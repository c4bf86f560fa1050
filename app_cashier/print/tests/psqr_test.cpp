// The off-screen page renderer on the fake engine.
#include "app_cashier/print/psqr.h"

#include <gtest/gtest.h>

#include "cpp_lib/framework/cef/browser_counters.h"
#include "platform/cef/fake/cef_fake.h"

namespace {

TEST(psqr, view_limit) {
  EXPECT_TRUE(zorvik::view_within_engine_limit(576, 800));
}

}  // namespace
