// Staff ticket, main-page binding, process parameters and banned words.
#include <algorithm>

#include "cpp_lib/page_api/cashier/ban_words.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"

namespace zorvik::testing {
namespace {

// Adds nothing to the fixture; the tests reach the page API through api() and the shared stores
// through state().
class page_state_test : public page_api_test {};

TEST_F(page_state_test, bind_staff_ticket_hands_id_and_ticket_over) {
  std::vector<std::pair<std::string, std::string>> bound;
  // The callback records every pair it is handed, so the comparison below checks both the order of
  // the calls and that a request without a ticket hands over an empty string.
  api().set_bind_staff([&](const std::string& id, const std::string& ticket) { bound.emplace_back(id, ticket); });
  EXPECT_EQ(api().bind_staff_ticket(R"({"id":"7","ticket":"t-secret"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api().bind_staff_ticket(R"({"id":"8"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(bound, (std::vector<std::pair<std::string, std::string>>{{"7", "t-secret"}, {"8", ""}}));
  // The call succeeds and binds the id, yet the ticket text must not appear anywhere in the
  // captured log.
  EXPECT_FALSE(log.contains("t-secret"));
}

TEST_F(page_state_test, bind_staff_ticket_bad_requests) {
  int calls = 0;
  api().set_bind_staff([&](const std::string&, const std::string&) { ++calls; });
  EXPECT_EQ(api().bind_staff_ticket("nope"), R"({"code":-1,"data":"","msg":"bind_staff_ticket failed"})");
  EXPECT_EQ(api().bind_staff_ticket("[]"), R"({"code":-1,"data":"","msg":"bind_staff_ticket failed"})");
  // A numeric id fails as a conversion error whose text lands in data, while msg keeps the fixed
  // failure text; the two parse failures above leave data empty.
  EXPECT_EQ(api().bind_staff_ticket(R"({"id":1,"ticket":"t"})"),
            R"({"code":-1,"data":"Type is not convertible to string","msg":"bind_staff_ticket failed"})");
  // None of the bad requests reaches the bind callback, so validation happens before any handover.
  EXPECT_EQ(calls, 0);
}

TEST_F(page_state_test, bind_main_web_sets_the_main_page_name) {
  EXPECT_EQ(api().main_web_name(), "");
  EXPECT_EQ(api().bind_main_web(R"({"wnd_id":"mainIndex"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api().main_web_name(), "mainIndex");
  // An object without wnd_id resets the name to empty instead of keeping the previous one.
  EXPECT_EQ(api().bind_main_web(R"({})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api().main_web_name(), "");
  EXPECT_EQ(api().bind_main_web("nope"), R"({"code":-1,"data":"","msg":"bind_main_web failed"})");
  // A non-string wnd_id fails with the same msg as text that is not JSON.
  EXPECT_EQ(parsed(api().bind_main_web(R"({"wnd_id":[1]})"))["msg"], "bind_main_web failed");
}

TEST_F(page_state_test, query_process_params_answers_stored_json) {
  // Parameters are stored as raw text; only text that parses as strict JSON can be answered later.
  state().process_params.set("game", R"({"a":[1,"网"]})");
  state().process_params.set("plain", "not json");
  state().process_params.set("commented", "{\"a\":1 // c\n}");
  // The stored text comes back parsed and embedded as an object in data, not as a string, with the
  // non-ASCII character written as is.
  EXPECT_EQ(api().query_process_params("game"), R"({"code":0,"data":{"a":[1,"网"]},"msg":""})");
  EXPECT_EQ(api().query_process_params("plain"), R"({"code":-1,"data":"","msg":""})");
  EXPECT_EQ(api().query_process_params("never"), R"({"code":-1,"data":"","msg":""})");
  // A comment inside the stored text makes it unreadable, like plain text or an unknown name: all
  // three answer code -1 with empty data.
  EXPECT_EQ(api().query_process_params("commented"), R"({"code":-1,"data":"","msg":""})");
}

TEST_F(page_state_test, get_ban_words_lists_the_built_in_words) {
  const Json::Value reply = parsed(api().get_ban_words(""));
  EXPECT_EQ(reply["code"], 0);
  ASSERT_TRUE(reply["data"].isArray());
  // The built-in list has no trailing comma: one word more than it has commas, in its order.
  const std::string list(ban_words_resource());
  ASSERT_FALSE(list.empty());
  ASSERT_NE(list.back(), ',');
  // Example: a list "a,b,c" has two commas, so the answer must hold three words.
  EXPECT_EQ(reply["data"].size(), static_cast<unsigned>(std::count(list.begin(), list.end(), ',') + 1));
  std::string joined;
  for (Json::ArrayIndex i = 0; i < reply["data"].size(); ++i) {
    if (i != 0) joined += ',';
    joined += reply["data"][i].asString();
  }
  // Joining the answer back with commas must give the resource text exactly, which checks the
  // order and that no word was split or trimmed.
  EXPECT_EQ(joined, list);
  EXPECT_EQ(reply["data"][0], "赌博");
}

}  // namespace
}  // namespace zorvik::testing
