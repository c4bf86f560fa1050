#include "cpp_lib/framework/masked.h"

#include <gtest/gtest.h>

namespace {

TEST(masked, shows_the_length_and_the_last_four_characters_of_longer_texts) {
  const struct {
    std::string secret, shown;
  } cases[] = {
      {"", "0 chars ..."},
      {"abcd", "4 chars ..."},
      {"abcde", "5 chars ...bcde"},
      {"SECRET-TICKET-9876", "18 chars ...9876"},
      {"网吧收银", "4 chars ..."},
      {"收银台网吧", "5 chars ...银台网吧"},
      {"code网吧", "6 chars ...de网吧"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::masked(c.secret), c.shown) << c.secret;
}

}  // namespace
