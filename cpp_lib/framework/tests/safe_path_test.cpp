// Names from outside text joined to a folder.
#include "cpp_lib/framework/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

class confined_join_test : public test_support::app_dir_test {};

TEST_F(confined_join_test, only_names_inside_the_folder_are_joined) {
  const fs::path base = app_dir.file("base");
  fs::create_directories(base / "sub");
  std::ofstream(app_dir.file("outside.txt")) << "x";
  fs::create_symlink(app_dir.file("outside.txt"), base / "link_out");
  fs::create_symlink(base / "sub", base / "link_in");
  const fs::path root = fs::canonical(base);

  const struct {
    const char* relative;
    std::optional<fs::path> joined;
  } cases[] = {
      {"a.txt", root / "a.txt"},
      {"sub/../b.txt", root / "b.txt"},
      {"sub/new/c.txt", root / "sub/new/c.txt"},
      {"link_in/d.txt", root / "sub/d.txt"},
      {"a\\..\\..\\e", root / "a\\..\\..\\e"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"sub/..", std::nullopt},
      {"..", std::nullopt},
      {"../outside.txt", std::nullopt},
      {"sub/../../outside.txt", std::nullopt},
      {"link_out", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys_util::confined_join(base, c.relative), c.joined) << c.relative;
  EXPECT_EQ(sys_util::confined_join(app_dir.file("missing"), "a.txt"), std::nullopt);
}

}  // namespace
