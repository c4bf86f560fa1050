// Names from outside text joined to a folder.
#include "cpp_lib/framework/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test builds its folders, files and links under the fixture's app_dir.
class confined_join_test : public test_support::app_dir_test {};

TEST_F(confined_join_test, only_names_inside_the_folder_are_joined) {
  const fs::path base = app_dir.file("base");
  fs::create_directories(base / "sub");
  std::ofstream(app_dir.file("outside.txt")) << "x";
  // link_out leads out of base to a file and link_in leads back into base, so the cases show that
  // links are followed before containment is judged.
  fs::create_symlink(app_dir.file("outside.txt"), base / "link_out");
  fs::create_symlink(base / "sub", base / "link_in");
  // Expected paths are built from the canonical form of base, because joined results come back
  // with links resolved.
  const fs::path root = fs::canonical(base);

  // On this platform a backslash is an ordinary name character, so a\..\..\e is one file name and
  // is kept; a name that resolves to base itself, such as "", "." or "sub/..", is refused like one
  // that leaves it.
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
}

TEST_F(confined_join_test, KeepsPathsInsideTheBaseAndRefusesTheRest) {
  const fs::path base = app_dir.file("base");
  fs::create_directories(base / "sub");
  fs::create_directories(app_dir.file("outside"));
  // The directory link makes link/x.png refused even though x.png does not exist.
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
      // Accepted names must equal the lexical normalisation of canonical base plus the name, so
      // sub/../c.png gives base/c.png, and folders that do not exist yet are allowed.
      EXPECT_EQ(*joined, (fs::canonical(base) / rel).lexically_normal()) << rel;
    }
  }
}

}  // namespace
