#include "cpp_lib/framework/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

class confined_join_test : public test_support::app_dir_test {};

TEST_F(confined_join_test, KeepsPathsInsideTheBaseAndRefusesTheRest) {
  const fs::path base = app_dir.file("base");
  fs::create_directories(base / "sub");
  fs::create_directories(app_dir.file("outside"));
  fs::create_directory_symlink(app_dir.file("outside"), base / "link");
  struct row {
    std::string rel;
    bool inside;
  };
  const row rows[] = {
      {"a.png", true},      {"sub/b.png", true},     {"sub/../c.png", true}, {"new/deeper/d.png", true},
      {"", false},          {".", false},            {"..", false},          {"../x", false},
      {"sub/../../x", false}, {"/etc/passwd", false}, {std::string("a\0b", 3), false},
      {"link/x.png", false},
  };
  for (const auto& [rel, inside] : rows) {
    const auto joined = sys_util::confined_join(base, rel);
    EXPECT_EQ(joined.has_value(), inside) << rel;
    if (joined) {
      EXPECT_EQ(*joined, (fs::canonical(base) / rel).lexically_normal()) << rel;
    }
  }
}

}  // namespace
