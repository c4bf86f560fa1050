/*
 * Stretches test waiting limits by the build's time scale factor.
 */
#include "tests/support/time_scale.h"

namespace test_support {

// With a factor of 3, a 100 ms limit becomes 300 ms.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return limit * ZORVIK_TEST_TIME_SCALE; }

}  // namespace test_support
