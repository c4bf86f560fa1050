// The pages' hotkeys through the main window: system hotkeys by id, and the keys the keyboard
// hook pushes on press and on release, with keys pressed through the headless backends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/hotkeys.h"
#include "app_olvane/tests/main_frame_fixture.h"

namespace olvane_testing {
namespace {

// Drives hotkey registration through the page API and the main window, then presses keys through
// headless backends and reads what was pushed into the main page. SetUp hands the API the window
// before opening the "main" browser whose main frame receives the pushes. TearDown releases held
// modifiers so they never leak into the next test. System hotkeys are registered by text and
// arrive as WM_HOTKEY by id, while down-and-up entries come through WM_REGISTER_HOTKEY_EX and the
// keyboard hook pushes one text on press and one on release. pushed drains the executed scripts,
// so each check sees only new pushes.
class main_frame_hotkeys_test : public main_frame_test {
 protected:
  void SetUp() override {
    main_frame_test::SetUp();
    core->api().set_main_window(window);
    main = open_browser("main");
  }
  void TearDown() override {
    for (int key : {VK_CONTROL, VK_SHIFT, VK_MENU}) win::set_key_state(key, false);
    main_frame_test::TearDown();
  }

  std::string register_keys(const std::string& keys, const std::string& oper, zorvik::base_api_t::hotkey_mode_t mode) {
    return core->api().register_hotkeys_by_mode(R"({"keys":")" + keys + R"(","oper":")" + oper + R"("})", mode);
  }
  std::string register_system(const std::string& keys, const std::string& oper) {
    return register_keys(keys, oper, zorvik::base_api_t::hotkey_mode_t::system);
  }
  // The request lives on this stack frame; SendMessageW is synchronous, so the pointer in WPARAM
  // stays valid while the window reads it. Returns 1 when an entry is added and 0 otherwise.
  LRESULT register_down_and_up(UINT modifiers, UINT virtual_key, const std::string& texts) {
    zorvik::hotkey_request_t request{texts, static_cast<std::int32_t>(virtual_key), static_cast<std::int32_t>(modifiers)};
    return send(zorvik::WM_REGISTER_HOTKEY_EX, reinterpret_cast<WPARAM>(&request));
  }
  // Pumping after each key lets the hook's push run on the GUI thread before the test reads the
  // scripts.
  void key(DWORD virtual_key, bool down) {
    win::raise_key_event(virtual_key, 0, down);
    pump();
  }
  // The opers pushed since the last call.
  std::vector<std::string> pushed() {
    std::vector<std::string> opers;
    for (const auto& script : scripts(main)) opers.push_back(script);
    main->main_frame->executed.clear();
    return opers;
  }
  // The exact AppCallback script expected for an oper, with the oper inserted as raw JSON text.
  static std::string hotkey_push(const std::string& oper) {
    return app_callback(R"({"oper":")" + oper + R"(","type":"hotkeys"})");
  }

  CefRefPtr<cef_fake::fake_browser> main;
};

const std::string okay = R"({"code":0,"data":"\"okay\"","msg":""})";
const std::string keys_error = R"({"code":-1,"data":"","msg":"keys error."})";

TEST_F(main_frame_hotkeys_test, key_texts_name_the_combination_or_are_refused) {
  const struct {
    std::string keys;
    std::string answer;
    UINT modifiers;  // of the combination that then pushes the oper; 0: refused
    UINT virtual_key;
    std::string logged;
  } cases[] = {
      {"ctrl+alt+a", okay, MOD_CONTROL | MOD_ALT, 'A', "register hotkey ctrl+alt+a success."},
      {"F12", okay, 0, VK_F12, "register hotkey F12 success."},
      {"shift + ctrl + f5", okay, MOD_SHIFT | MOD_CONTROL, VK_F5, "register hotkey shift + ctrl + f5 success."},
      {"CTRL+1", keys_error, 0, 0, "register hotkeys params error 1."},
      {"   ", keys_error, 0, 0, "register hotkeys params error 0."},
      {"", keys_error, 0, 0, "register hotkeys params error."},
  };
  for (const auto& c : cases) {
    // Keys and oper are the same text, so each push names its combination. Spaces around "+" and
    // letter case are accepted, while "CTRL+1" and blank texts get a code -1 reply and their own
    // log lines.
    EXPECT_EQ(register_system(c.keys, c.keys), c.answer) << c.keys;
    EXPECT_TRUE(logged(c.logged)) << c.keys;
    if (c.virtual_key == 0) continue;
    EXPECT_TRUE(win::press_hotkey(c.modifiers, c.virtual_key)) << c.keys;
    pump();
    EXPECT_EQ(pushed(), std::vector<std::string>{hotkey_push(c.keys)}) << c.keys;
  }
  EXPECT_EQ(core->api().register_hotkeys_by_mode("not json", zorvik::base_api_t::hotkey_mode_t::system),
            R"({"code":-1,"data":"","msg":"parse failed."})");
  EXPECT_TRUE(logged("register hotkeys parse params error."));
}

TEST_F(main_frame_hotkeys_test, system_hotkeys_take_ids_from_1001_and_a_failure_uses_none) {
  EXPECT_EQ(register_system("ctrl+alt+a", "first"), okay);
  // The same combination again cannot be registered.
  EXPECT_EQ(register_system("alt+ctrl+a", "taken"), okay);
  EXPECT_EQ(register_system("ctrl+alt+b", "second"), okay);
  EXPECT_TRUE(logged("register hotkey taken failed."));
  // Ids start at 1001 and advance only on success: the refused "taken" holds no id, so "second"
  // gets 1002.
  EXPECT_EQ(frame->m_hotkeys.find(1001), "first");
  EXPECT_EQ(frame->m_hotkeys.find(1002), "second");
  EXPECT_FALSE(frame->m_hotkeys.find(1003));

  const struct {
    WPARAM id;
    std::vector<std::string> pushed;
  } hotkeys[] = {{1001, {hotkey_push("first")}}, {1002, {hotkey_push("second")}}, {1003, {}}, {0, {}}};
  // An unknown id and 0 push nothing.
  for (const auto& h : hotkeys) {
    send(WM_HOTKEY, h.id);
    EXPECT_EQ(pushed(), h.pushed) << h.id;
  }
}

TEST_F(main_frame_hotkeys_test, opers_with_quotes_and_line_breaks_arrive_as_they_were_sent) {
  const std::string oper = "a'b\\\"c\\nd 网";  // JSON text of a'b"c<LF>d 网
  EXPECT_EQ(register_system("ctrl+q", oper), okay);
  send(WM_HOTKEY, 1001);
  // The oper is stored as JSON text and pushed back unchanged, escapes included.
  EXPECT_EQ(pushed(), std::vector<std::string>{app_callback(R"({"oper":")" + oper + R"(","type":"hotkeys"})")});
}

TEST_F(main_frame_hotkeys_test, a_watched_key_pushes_its_press_once_and_its_release) {
  // The oper is split at the comma: the part before it is pushed on press, the part after it on
  // release.
  EXPECT_EQ(register_keys("ctrl+f1", "open,close", zorvik::base_api_t::hotkey_mode_t::down_and_up), okay);

  // F1 alone: nothing, neither on press nor on release.
  key(VK_F1, true);
  key(VK_F1, false);
  EXPECT_TRUE(pushed().empty());

  // Held Ctrl+F1 (auto-repeat) pushes "open" once; F1's release "close".
  win::set_key_state(VK_CONTROL, true);
  key(VK_F1, true);
  // The repeated press adds no push.
  key(VK_F1, true);
  key(VK_F1, false);
  EXPECT_EQ(pushed(), (std::vector<std::string>{hotkey_push("open"), hotkey_push("close")}));
  EXPECT_TRUE(logged("config.onKeyDown open."));
  EXPECT_TRUE(logged("config.onKeyUp close."));

  // Ctrl released first: F1's release still pushes "close".
  key(VK_F1, true);
  // The release is matched by F1 alone, so letting Ctrl go first still pushes "close".
  win::set_key_state(VK_CONTROL, false);
  key(VK_F1, false);
  EXPECT_EQ(pushed(), (std::vector<std::string>{hotkey_push("open"), hotkey_push("close")}));

  // Keys outside the table change nothing.
  win::set_key_state(VK_CONTROL, true);
  key(VK_F12, true);
  key(VK_F12, false);
  EXPECT_TRUE(pushed().empty());
}

TEST_F(main_frame_hotkeys_test, only_the_first_modifier_of_an_entry_is_tested) {
  const struct {
    UINT modifiers;
    int held;
    bool pushes;
  } cases[] = {
      {MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_CONTROL, true},
      {MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_SHIFT, false},
      {MOD_SHIFT | MOD_ALT, VK_SHIFT, true},
      {MOD_ALT, VK_MENU, true},
      {MOD_NOREPEAT, VK_CONTROL, false},
  };
  // Each case uses its own letter, starting at 'A', because a key can be entered only once.
  UINT virtual_key = 'A';
  // Only the first modifier in the order Ctrl, Shift, Alt is compared with the held key. With Ctrl
  // and Shift, holding Shift pushes nothing, and MOD_NOREPEAT alone never pushes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modifiers);
    ASSERT_EQ(register_down_and_up(c.modifiers, virtual_key, "down,up"), 1);
    win::set_key_state(c.held, true);
    key(virtual_key, true);
    key(virtual_key, false);
    win::set_key_state(c.held, false);
    const std::vector<std::string> expected =
        c.pushes ? std::vector<std::string>{hotkey_push("down"), hotkey_push("up")} : std::vector<std::string>{};
    EXPECT_EQ(pushed(), expected);
    ++virtual_key;
  }
}

TEST_F(main_frame_hotkeys_test, down_and_up_texts_need_one_comma_and_a_key_is_entered_once) {
  const struct {
    std::string texts;
    LRESULT result;
  } cases[] = {{"open", 0}, {"open,close,again", 0}, {",", 0}, {"first,entry", 1}, {"second,entry", 0}};
  // A text needs exactly one comma with words on both sides, so "open", three parts and "," are
  // refused. A second entry for Ctrl+F5 returns 0 and the first one stays.
  for (const auto& c : cases) EXPECT_EQ(register_down_and_up(MOD_CONTROL, VK_F5, c.texts), c.result) << c.texts;
  EXPECT_TRUE(logged("OnRegisterHotKeyEx parameter error."));
  // The first entry stays.
  win::set_key_state(VK_CONTROL, true);
  key(VK_F5, true);
  key(VK_F5, false);
  EXPECT_EQ(pushed(), (std::vector<std::string>{hotkey_push("first"), hotkey_push("entry")}));
}

TEST_F(main_frame_hotkeys_test, the_hook_lives_as_long_as_the_main_window_object) {
  ASSERT_EQ(register_down_and_up(MOD_CONTROL, VK_F4, "down,up"), 1);
  // Destroying the window object removes the hook, so the registered key pushes nothing
  // afterwards.
  frame.reset();
  app->m_pMainFrame = nullptr;
  win::set_key_state(VK_CONTROL, true);
  key(VK_F4, true);
  EXPECT_TRUE(pushed().empty());
}

}  // namespace
}  // namespace olvane_testing
