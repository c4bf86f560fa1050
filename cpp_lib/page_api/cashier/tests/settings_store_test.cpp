// INI and key/value page calls.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "cpp_lib/framework/string_map_file.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"

namespace zorvik::testing {
namespace {

// Reads keylocal.data straight from disk with the framework's map loader, so what write_keylocal
// saved is checked without going through read_keylocal.
class settings_store_test : public page_api_test {
 protected:
  std::map<std::string, std::string> keylocal_file() {
    std::map<std::string, std::string> entries;
    // EXPECT rather than ASSERT: a failed load is reported and the test goes on with whatever
    // entries were read.
    EXPECT_TRUE(load_string_map_file((app_dir.path() / "config/keylocal.data").wstring(), entries));
    return entries;
  }
};

// Every bad INI request, for reading and writing alike, gets this one reply.
constexpr char parse_failure[] = R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})";

TEST_F(settings_store_test, read_ini_answers_value_and_key) {
  // INI files hold code page 936; the page speaks UTF-8.
  app_dir.write_file("config/config.ini", sys_util::wstring_to_cp936(L"[web]\nscale = 1.25\n[网吧]\n名称=星星\n"));
  EXPECT_EQ(api().read_ini(R"({"section":"web","key":"scale"})"), R"({"code":0,"data":{"key":"scale","val":"1.25"},"msg":""})");
  // A missing key answers code 0 with an empty value, not an error.
  EXPECT_EQ(api().read_ini(R"({"section":"web","key":"missing"})"), R"({"code":0,"data":{"key":"missing","val":""},"msg":""})");
  EXPECT_EQ(api().read_ini(R"({"section":"网吧","key":"名称"})"), R"({"code":0,"data":{"key":"名称","val":"星星"},"msg":""})");
}

TEST_F(settings_store_test, ini_calls_refuse_bad_requests) {
  app_dir.write_file("config/config.ini", "[a]\nb=c\n");
  // Text that is not JSON, a non-object, and a non-string section or key are all refused by both
  // calls.
  for (const char* bad : {"nope", "[1]", R"({"section":1,"key":"b"})", R"({"section":"a","key":["b"]})"}) {
    EXPECT_EQ(api().read_ini(bad), parse_failure) << bad;
    EXPECT_EQ(api().write_ini(bad), parse_failure) << bad;
  }
  // A non-string v is refused too, while a missing v is written as empty below.
  EXPECT_EQ(api().write_ini(R"({"section":"a","key":"b","v":7})"), parse_failure);
  // After every refused request the file is unchanged.
  EXPECT_EQ(app_dir.read_file("config/config.ini"), "[a]\nb=c\n");
}

TEST_F(settings_store_test, write_ini_writes_values_and_refuses_line_breaks) {
  app_dir.write_file("config/config.ini", "[a]\nb=c\n");
  EXPECT_EQ(api().write_ini(R"({"section":"web","key":"scale","v":"1.5"})"), R"({"code":0,"data":"","msg":""})");
  // Without v the key is still written, with an empty value, as the empty= check below shows.
  EXPECT_EQ(api().write_ini(R"({"section":"web","key":"empty"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(parsed(api().read_ini(R"({"section":"web","key":"scale"})"))["data"]["val"], "1.5");
  const std::string before = app_dir.read_file("config/config.ini");
  EXPECT_NE(before.find("empty="), std::string::npos);

  constexpr char refused[] = R"({"code":-1,"data":"write ini fail","msg":"write ini fail"})";
  // A value with a line break would add lines of its own, such as a new section header, so the
  // write is refused.
  EXPECT_EQ(api().write_ini(R"({"section":"web","key":"k","v":"x\n[evil]\ny=1"})"), refused);
  // Carriage returns in the section and line feeds in the key are refused the same way.
  EXPECT_EQ(api().write_ini(R"({"section":"we\rb","key":"k","v":"x"})"), refused);
  EXPECT_EQ(api().write_ini(R"({"section":"web","key":"k\n","v":"x"})"), refused);
  // The file holds code page 936: a value it cannot hold is refused, not written mangled.
  EXPECT_EQ(api().write_ini(R"({"section":"web","key":"k","v":"\ud83d\ude00"})"), refused);
  // None of the refused writes changed the file.
  EXPECT_EQ(app_dir.read_file("config/config.ini"), before);
}

TEST_F(settings_store_test, write_ini_reports_an_unwritable_file) {
  // No config folder: the file cannot be created.
  EXPECT_EQ(api().write_ini(R"({"section":"a","key":"b","v":"c"})"),
            R"({"code":-1,"data":"write ini fail","msg":"write ini fail"})");
}

TEST_F(settings_store_test, keylocal_writes_persist_and_read_back) {
  // Creates the config folder so the store can be saved.
  app_dir.write_file("config/.keep", "");
  EXPECT_EQ(api().write_keylocal(R"({"key":"b","val":"2"})"), R"({"code":0,"data":"","msg":""})");
  // An apostrophe, quotes and a line break must survive the save and the reload unchanged.
  EXPECT_EQ(api().write_keylocal(R"({"key":"a","val":"it's\n\"1\""})"), R"({"code":0,"data":"","msg":""})");
  // Both entries are on disk with their text exact after two separate writes.
  EXPECT_EQ(keylocal_file(), (std::map<std::string, std::string>{{"a", "it's\n\"1\""}, {"b", "2"}}));

  EXPECT_EQ(api().read_keylocal(R"({"key":"b"})"), R"({"code":0,"data":{"key":"b","val":"2"},"msg":""})");
  EXPECT_EQ(api().read_keylocal(R"({"key":"none"})"), R"({"code":0,"data":{"key":"none","val":""},"msg":""})");
  // An empty key asks for every entry; the list sits in data.data in key order, a before b
  // although b was written first.
  const Json::Value all = parsed(api().read_keylocal(R"({"key":""})"));
  EXPECT_EQ(all["code"], 0);
  ASSERT_EQ(all["data"]["data"].size(), 2u);
  EXPECT_EQ(all["data"]["data"][0]["key"], "a");
  EXPECT_EQ(all["data"]["data"][0]["val"], "it's\n\"1\"");
  EXPECT_EQ(all["data"]["data"][1]["key"], "b");
  // Reading everything logs the whole store.
  EXPECT_TRUE(log.contains("read_file all : {"));
}

TEST_F(settings_store_test, keylocal_read_all_of_empty_store) {
  // Reading everything from an empty store answers data null, not an empty array; a missing key
  // counts as empty.
  EXPECT_EQ(api().read_keylocal(R"({})"), R"({"code":0,"data":null,"msg":""})");
  EXPECT_TRUE(log.has(logger::level_t::info, "read_file all empty"));
}

TEST_F(settings_store_test, keylocal_bad_requests) {
  EXPECT_EQ(api().write_keylocal("nope"), R"({"code":-1,"data":"","msg":"write file fail"})");
  EXPECT_EQ(api().read_keylocal("nope"), R"({"code":-1,"data":"","msg":"read file fail"})");
  EXPECT_EQ(api().write_keylocal("[]"), R"({"code":-1,"data":"","msg":"write file fail"})");
  // A non-string key fails with the same msg as text that is not JSON.
  EXPECT_EQ(parsed(api().write_keylocal(R"({"key":1,"val":"x"})"))["msg"], "write file fail");
  EXPECT_EQ(parsed(api().read_keylocal(R"({"key":{}})"))["msg"], "read file fail");
}

TEST_F(settings_store_test, keylocal_save_failure_is_reported_and_retried) {
  // No config folder: the save fails, the value stays in memory.
  EXPECT_EQ(api().write_keylocal(R"({"key":"a","val":"1"})"), R"({"code":-1,"data":"","msg":"write file fail"})");
  // The value kept in memory answers reads despite the failed save.
  EXPECT_EQ(api().read_keylocal(R"({"key":"a"})"), R"({"code":0,"data":{"key":"a","val":"1"},"msg":""})");
  std::filesystem::create_directory(app_dir.file("config"));
  // Once the folder exists, the next save succeeds and also writes the value kept from the failed
  // save.
  EXPECT_EQ(api().write_keylocal(R"({"key":"b","val":"2"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(keylocal_file(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace zorvik::testing
