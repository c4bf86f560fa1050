// The hotkey page calls against a headless main window that records what it is sent.
#include "cpp_lib/page_api/cashier/hotkeys.h"

#include <cstdio>

#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "cpp_lib/page_api/cashier/tests/recording_window.h"

namespace zorvik::testing {
namespace {

// "oper|vk|modifiers" for a registration, the oper for a removal.
std::optional<std::string> read_hotkey_message(UINT message, WPARAM wparam) {
  // A removal carries a pointer to the oper string in wparam; a registration carries a pointer to
  // a hotkey_record_t.
  if (message == WM_UNREGISTER_HOTKEY) return *reinterpret_cast<const std::string*>(wparam);
  // Any other message gives nullopt.
  if (message != WM_REGISTER_HOTKEY) return std::nullopt;
  const auto& record = *reinterpret_cast<const hotkey_record_t*>(wparam);
  char numbers[32];
  // vk and modifiers are written in uppercase hex, so oper "a" with vk 0x41 and modifiers 0x4001
  // gives "a|0x41|0x4001".
  std::snprintf(numbers, sizeof numbers, "|0x%X|0x%X", record.vk, record.modifiers);
  return record.oper + numbers;
}

// Expected records; the middle field is always 0 here.
received_message_t unregistered(const std::string& oper) { return {WM_UNREGISTER_HOTKEY, 0, oper}; }
received_message_t registered(const std::string& text) { return {WM_REGISTER_HOTKEY, 0, text}; }

// The reply that register_hotkeys gives in every case below, including refused ones.
const std::string okay = R"({"code":0,"data":"\"okay\"","msg":""})";

class hotkeys_test : public page_api_test {
 protected:
  // Every test hands the api the recording window as its main window.
  void SetUp() override { api().set_main_window(main_window.window()); }

  // Texts of error-level log lines, in the order they were logged.
  std::vector<std::string> error_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
      if (line.level == logger::level_t::error) lines.push_back(line.text);
    return lines;
  }

  // The window class name and the decoder that turns hotkey messages into comparable text.
  recording_window_t main_window{L"hotkeys_test_main", read_hotkey_message};
};

// Each registration is preceded by removal of the same oper. Keys are case-insensitive and spaces
// around "+" are ignored. The modifier field reads 0x4000 bare, 0x4001 with Alt, 0x4006 with Ctrl
// and Shift, and 0x4007 with all three.
TEST_F(hotkeys_test, combinations_reach_the_main_window) {
  const struct {
    std::string params;
    std::vector<received_message_t> sent;
  } cases[] = {
      {R"({"keys":"ctrl + shift + f5","oper":"refresh"})", {unregistered("refresh"), registered("refresh|0x74|0x4006")}},
      {R"({"keys":"Alt+A","oper":"a"})", {unregistered("a"), registered("a|0x41|0x4001")}},
      {R"({"keys":"z","oper":"bare"})", {unregistered("bare"), registered("bare|0x5A|0x4000")}},
      {R"({"keys":"F12+A","oper":"last"})", {unregistered("last"), registered("last|0x41|0x4000")}},
      {R"({"keys":"SHIFTCTRL+F5","oper":"x"})", {unregistered("x"), registered("x|0x74|0x4006")}},
      {R"({"keys":"X+CTRL+SHIFT+F5","oper":"x"})", {unregistered("x"), registered("x|0x74|0x4006")}},
      {R"({"keys":"ctrl+alt+shift+f1","oper":"网页"})", {unregistered("网页"), registered("网页|0x70|0x4007")}},
      {R"({"keys":"F12"})", {unregistered(""), registered("|0x7B|0x4000")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api().register_hotkeys(c.params), okay) << c.params;
    EXPECT_EQ(main_window.take_received(), c.sent) << c.params;
  }
  // None of the valid combinations logs an error.
  EXPECT_TRUE(error_lines().empty());
}

// Refused keys remove the oper's hotkey and register nothing; text that does not parse, or
// keys or oper that is no text, sends nothing. The page is told "okay" all the same.
TEST_F(hotkeys_test, refused_requests_only_log) {
  // Unparsable text logs both messages, one for the removal step and one for the registration.
  const std::string parse_errors[] = {"unregister hotkeys parse params error.", "register hotkeys parse params error."};
  // Missing or null keys log "error."; blank keys "error 0."; unknown or incomplete keys (CTRL+,
  // +, F13, ctrl+1, a tab) "error 1.", and the removal is still sent. Bad JSON, a non-object, or
  // keys or oper of the wrong type sends nothing.
  const struct {
    std::string params;
    std::vector<received_message_t> sent;
    std::vector<std::string> errors;
  } cases[] = {
      {R"({"oper":"o"})", {unregistered("o")}, {"register hotkeys params error."}},
      {R"({"keys":null,"oper":"o"})", {unregistered("o")}, {"register hotkeys params error."}},
      {R"({"keys":"   ","oper":"o"})", {unregistered("o")}, {"register hotkeys params error 0."}},
      {R"({"keys":"CTRL+","oper":"o"})", {unregistered("o")}, {"register hotkeys params error 1."}},
      {R"({"keys":"+","oper":"o"})", {unregistered("o")}, {"register hotkeys params error 1."}},
      {R"({"keys":"F13","oper":"o"})", {unregistered("o")}, {"register hotkeys params error 1."}},
      {R"({"keys":"ctrl+1","oper":"o"})", {unregistered("o")}, {"register hotkeys params error 1."}},
      {"{\"keys\":\"\\tA\",\"oper\":\"o\"}", {unregistered("o")}, {"register hotkeys params error 1."}},
      {"not json", {}, {parse_errors[0], parse_errors[1]}},
      {"[1]", {}, {parse_errors[0], parse_errors[1]}},
      {R"({"keys":["F5"],"oper":"o"})", {}, {parse_errors[0], parse_errors[1]}},
      {R"({"keys":"F5","oper":{"a":1}})", {}, {parse_errors[0], parse_errors[1]}},
      {R"({"keys":"F5","oper":7})", {}, {parse_errors[0], parse_errors[1]}},
  };
  for (const auto& c : cases) {
    // Counting the errors first lets each case compare only the lines it added.
    const auto errors_before = error_lines().size();
    EXPECT_EQ(api().register_hotkeys(c.params), okay) << c.params;
    EXPECT_EQ(main_window.take_received(), c.sent) << c.params;
    const auto errors = error_lines();
    EXPECT_EQ(std::vector<std::string>(errors.begin() + errors_before, errors.end()), c.errors) << c.params;
  }
}

// With no main window the call still answers okay, and nothing reaches the recording window.
TEST_F(hotkeys_test, without_a_main_window_the_messages_are_lost) {
  api().set_main_window(nullptr);
  EXPECT_EQ(api().register_hotkeys(R"({"keys":"F5","oper":"o"})"), okay);
  EXPECT_TRUE(main_window.received().empty());
}

}  // namespace
}  // namespace zorvik::testing
