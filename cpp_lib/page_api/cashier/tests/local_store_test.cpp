// Cache data, the local text file and file checks.
#include <filesystem>

#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "tests/support/file_size_limit.h"

namespace zorvik::testing {
namespace {

class local_store_test : public page_api_test {};

// Values are appended per type and read back as an array in write order; an unknown type reads
// null, and clearing one type leaves the others.
TEST_F(local_store_test, cache_keeps_values_per_type_in_write_order) {
  // write_cache_data answers empty text whether or not anything was stored.
  EXPECT_EQ(api().write_cache_data(R"({"type":"a","value":1})"), "");
  EXPECT_EQ(api().write_cache_data(R"({"type":"a","value":{"k":"v"}})"), "");
  EXPECT_EQ(api().write_cache_data(R"({"type":"b","value":"x"})"), "");
  EXPECT_EQ(api().read_cache_data("a"), R"({"code":0,"data":[1,{"k":"v"}],"msg":""})");
  EXPECT_EQ(api().read_cache_data("never"), R"({"code":0,"data":null,"msg":""})");

  api().clear_cache_data("a");
  EXPECT_EQ(api().read_cache_data("a"), R"({"code":0,"data":null,"msg":""})");
  EXPECT_EQ(api().read_cache_data("b"), R"({"code":0,"data":["x"],"msg":""})");
}

TEST_F(local_store_test, cache_type_is_the_raw_text_and_bad_requests_store_nothing) {
  api().write_cache_data(R"({"type":"a","value":1})");
  // read_cache_data takes its argument as the raw type text, so a JSON request names a type that
  // was never written.
  EXPECT_EQ(api().read_cache_data(R"({"type":"a"})"), R"({"code":0,"data":null,"msg":""})");
  // Non-JSON, a non-object and a numeric type store nothing; the later read of "5" shows that no
  // type "5" was made.
  for (const char* bad : {"not json", "[1]", R"({"type":5,"value":1})"}) {
    EXPECT_EQ(api().write_cache_data(bad), "") << bad;
  }
  EXPECT_EQ(api().read_cache_data("5"), R"({"code":0,"data":null,"msg":""})");
  // A missing value is stored as null.
  api().write_cache_data(R"({"type":"n"})");
  EXPECT_EQ(api().read_cache_data("n"), R"({"code":0,"data":[null],"msg":""})");
}

TEST_F(local_store_test, a_value_with_a_comment_is_not_stored) {
  EXPECT_EQ(api().write_cache_data("{\"type\":\"c\",\"value\":{\"a\":1 // c\n}}"), "");
  EXPECT_EQ(api().write_cache_data("{\"type\":\"c\",\"value\":[1 /* c */]}"), "");
  EXPECT_EQ(api().read_cache_data("c"), R"({"code":0,"data":null,"msg":""})");
}

// local.data holds the text byte for byte (quotes, CRLF, non-ASCII), read_from_local ignores its
// argument, and the file is mode 0600.
TEST_F(local_store_test, local_file_round_trips_bytes_unchanged) {
  app_dir.write_file("config/.keep", "");
  const std::string text = "{\"a\":\"it's \\\"q\\\"\"}\nline 2\r\n网吧";
  EXPECT_EQ(api().write_to_local(text), "");
  EXPECT_EQ(app_dir.read_file("config/local.data"), text);
  EXPECT_EQ(api().read_from_local("ignored"), text);
  EXPECT_EQ(std::filesystem::status(app_dir.file("config/local.data")).permissions(), std::filesystem::perms(0600))
      << "this user's alone";

  // Writing empty text leaves the file in place, now empty.
  EXPECT_EQ(api().write_to_local(""), "");
  EXPECT_TRUE(std::filesystem::exists(app_dir.file("config/local.data")));
  EXPECT_EQ(api().read_from_local(""), "");
}

// With no file, reads answer empty text.
TEST_F(local_store_test, local_file_missing_or_unwritable_answers_empty) {
  EXPECT_EQ(api().read_from_local(""), "");
  // No config folder: nothing is written and nothing is created; the loss is logged.
  EXPECT_EQ(api().write_to_local("x"), "");
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("config")));
  EXPECT_TRUE(log.has(logger::level_t::error,
                      "write_to_local failed, 1 bytes not saved to " + app_dir.file("config/local.data").string()));
}

TEST_F(local_store_test, failed_replacement_keeps_the_old_file) {
  app_dir.write_file("config/local.data", "old");
  {
    // The size limit makes writing "new" fail.
    const test_support::file_size_limit full_disk(1);
    api().write_to_local("new");
  }
  // The old contents survive, and config keeps a single entry, so no temporary file is left
  // behind.
  EXPECT_EQ(app_dir.read_file("config/local.data"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_dir.file("config")), {}), 1) << "no temporary file";
}

// A folder or a file answers code 0; a missing path or no file_path answers -1 "not exist";
// unparsable or mistyped requests answer "parse json exception".
TEST_F(local_store_test, is_file_exist_answers_per_path) {
  app_dir.write_file("sub/file.txt", "x");
  const std::string folder = app_dir.path().string();
  const std::string file = app_dir.file("sub/file.txt").string();
  const std::string missing = app_dir.file("nothing").string();
  EXPECT_EQ(api().is_file_exist(R"({"file_path":")" + folder + "\"}"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api().is_file_exist(R"({"file_path":")" + file + "\"}"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api().is_file_exist(R"({"file_path":")" + missing + "\"}"), R"({"code":-1,"data":"not exist","msg":""})");
  EXPECT_EQ(api().is_file_exist(R"({})"), R"({"code":-1,"data":"not exist","msg":""})");
  for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"file_path":3})"),
                                 R"({"file_path":)" + std::string(5000, '[')}) {
    EXPECT_EQ(api().is_file_exist(bad), R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})") << bad;
  }
}

// Non-ASCII file names are found as well.
TEST_F(local_store_test, is_file_exist_finds_non_ascii_names) {
  app_dir.write_file("网吧.txt", "x");
  EXPECT_EQ(parsed(api().is_file_exist(R"({"file_path":")" + app_dir.file("网吧.txt").string() + "\"}"))["code"], 0);
}

}  // namespace
}  // namespace zorvik::testing
