// Starting the page API object: the key/value store is loaded. start() also binds the
// monitor service's fixed UDP port, so these tests hold the port's lock.
#include <map>

#include "cpp_lib/framework/string_map_file.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"

namespace zorvik::testing {
namespace {

class start_test : public page_api_test {};

TEST_F(start_test, start_without_keylocal_file_logs_and_succeeds) {
  EXPECT_TRUE(api().start());
  EXPECT_TRUE(log.has(logger::level_t::error, "load local_data_dat.dat error"));
  EXPECT_EQ(api().read_keylocal(R"({"key":""})"), R"({"code":0,"data":null,"msg":""})");
}

TEST_F(start_test, start_loads_keylocal_file) {
  app_dir.write_file("config/.keep", "");
  ASSERT_TRUE(save_string_map_file((app_dir.path() / "config/keylocal.data").wstring(),
                                   std::map<std::string, std::string>{{"view_mode", "2"}}));
  EXPECT_TRUE(api().start());
  EXPECT_FALSE(log.contains("load local_data_dat.dat error"));
  EXPECT_EQ(api().read_keylocal(R"({"key":"view_mode"})"), R"({"code":0,"data":{"key":"view_mode","val":"2"},"msg":""})");
}

}  // namespace
}  // namespace zorvik::testing
