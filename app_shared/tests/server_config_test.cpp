/*
 * Checks read_config_toml, which reads config/config.toml from the shared config folder and
 * returns the server address and the HTTP and API ports as text. Missing or wrongly typed keys
 * give an empty address and the ports 16510 and 16520. A missing file, bad syntax or a port too
 * large in either sign throws. A depth check refuses files nested past max_toml_depth before
 * parsing, and it is tried on a small stack.
 */
#include "app_shared/server_config.h"

#include <gtest/gtest.h>

#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_app_dir.h"

namespace {

class server_config_test : public test_support::app_dir_test {
 protected:
  // The executable sits two folders below the shared config folder.
  void SetUp() override {
    std::filesystem::create_directories(app_dir.file("a/b"));
    // Pointing the app folder at a/b/ makes the file written by write_toml the one that
    // read_config_toml finds.
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir.file("a/b/").string()));
  }
  void write_toml(const std::string& text) { app_dir.write_file("config/config.toml", text); }
};

TEST_F(server_config_test, reads_the_server_address_and_ports) {
  const struct {
    const char* name;
    std::string toml;
    std::string server_ip, http_port, api_port;
  } cases[] = {
      {"all keys", "[config]\nserverip = \"10.0.0.2\"\nhttpport = 9000\napiport = 9100\n", "10.0.0.2", "9000", "9100"},
      {"no config table", "[other]\nx = 1\n", "", "16510", "16520"},
      {"ports as text", "[config]\nhttpport = \"9000\"\napiport = \"9100\"\n", "", "16510", "16520"},
      {"negative port", "[config]\nhttpport = -5\n", "", "-5", "16520"},
      {"address not text", "[config]\nserverip = 5\n", "", "16510", "16520"},
      {"config no table", "config = 5\n", "", "16510", "16520"},
  };
  for (const auto& c : cases) {
    write_toml(c.toml);
    auto config = read_config_toml();
    EXPECT_EQ(config.server_ip, c.server_ip) << c.name;
    EXPECT_EQ(config.http_port, c.http_port) << c.name;
    EXPECT_EQ(config.api_port, c.api_port) << c.name;
  }
}

TEST_F(server_config_test, a_file_that_cannot_be_used_throws) {
  EXPECT_THROW(read_config_toml(), std::exception) << "missing";
  // A port of -5 is kept as "-5" in the cases above, so it is the size of 3000000000, in either
  // sign, that makes a port unusable here.
  for (const std::string toml : {"[config\n", "[config]\nhttpport = 3000000000\n", "[config]\napiport = -3000000000\n"}) {
    write_toml(toml);
    EXPECT_THROW(read_config_toml(), std::exception) << toml;
  }
}

// The TOML reader takes a call per array or inline table: a file nested past the limit is refused
// before it is read, whatever its depth; brackets in strings and comments are no nesting.
TEST_F(server_config_test, a_file_nested_past_the_limit_is_refused_on_a_small_stack) {
  // arrays(2) gives [[1]] and tables(2) gives {a = {a = 1}}, so levels is exactly the nesting
  // depth.
  const auto arrays = [](std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  const auto tables = [](std::size_t levels) {
    std::string text;
    for (std::size_t level = 0; level < levels; ++level) text += "{a = ";
    return text + "1" + std::string(levels, '}');
  };
  const std::string address = "[config]\nserverip = \"10.0.0.2\"\n";
  // These 100000 opening brackets must not count inside strings and comments, while as real
  // nesting they pass the limit many times over.
  const std::string deep(100'000, '[');
  struct nesting_case {
    std::string toml;
    bool read;
  };
  const nesting_case cases[] = {
      {address + "a = " + arrays(max_toml_depth) + "\n", true},
      {address + "a = " + tables(max_toml_depth) + "\n", true},
      {address + "a = \"" + deep + "\"\nb = '" + deep + "'\n# " + deep + "\nc = \"\\\"" + deep + "\"\n", true},
      {address + "a = \"\"\"\n" + deep + "\n\\\"\"\"\"\nb = '''\n" + deep + "\n'''\n", true},
      {address + "a = " + arrays(max_toml_depth + 1) + "\n", false},
      {address + "a = " + tables(max_toml_depth + 1) + "\n", false},
      {address + "a = " + arrays(100'000) + "\n", false},
      {address + "a = " + tables(100'000) + "\n", false},
      {address + "a = [\n" + std::string(100'000, '\n') + deep + "\n", false},
  };
  for (const auto& c : cases) {
    write_toml(c.toml);
    // On a small stack, a reader that recursed level by level could overflow on 100000 levels, so
    // a passing case shows the depth check ran first.
    const std::string read = test_support::run_on_small_stack([] {
      try {
        return read_config_toml().server_ip;
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    });
    // Even the unclosed array of the last case gets this message rather than a syntax error, since
    // the depth check comes before the parse.
    EXPECT_EQ(read, c.read ? "10.0.0.2" : "config.toml nests arrays and tables deeper than " + std::to_string(max_toml_depth))
        << c.toml.substr(address.size(), 40) << "... (" << c.toml.size() << " bytes)";
  }
}

}  // namespace
