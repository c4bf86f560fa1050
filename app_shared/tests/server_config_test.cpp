#include "app_shared/server_config.h"

#include <gtest/gtest.h>

#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/temp_app_dir.h"

namespace {

class server_config_test : public test_support::app_dir_test {
 protected:
  // The executable sits two folders below the shared config folder.
  void SetUp() override {
    std::filesystem::create_directories(app_dir.file("a/b"));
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
  for (const std::string toml : {"[config\n", "[config]\nhttpport = 3000000000\n", "[config]\napiport = -3000000000\n"}) {
    write_toml(toml);
    EXPECT_THROW(read_config_toml(), std::exception) << toml;
  }
}

}  // namespace
