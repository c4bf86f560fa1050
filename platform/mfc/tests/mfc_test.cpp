// The MFC classes on the headless window backend: dialogs from templates, message maps,
// the application's run and its message loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/app.h"
#include "platform/mfc/dialog.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

// Filed in SetUp. Any id without a template, such as 999, makes Create fail.
constexpr UINT hidden_template = 137;
constexpr UINT visible_template = 138;
constexpr DWORD popup_dialog = WS_POPUP | DS_SETFONT | DS_FIXEDSYS;
// Used both by the message map and by RegisterWindowMessageW in the dispatch test; both must
// resolve to the same message id.
constexpr wchar_t registered_name[] = L"mfc_test_registered";

using event_log = std::vector<std::string>;

class logging_dialog : public CDialog {
 public:
  explicit logging_dialog(event_log& log, std::string name = "dialog") : log(log), name(std::move(name)) {}

  BOOL OnInitDialog() override {
    // "hidden" shows that WM_INITDIALOG arrived before the window was shown, even for a visible
    // template.
    log.push_back(name + " init " + (m_hWnd && !IsWindowVisible() ? "hidden" : "not hidden"));
    return CDialog::OnInitDialog();
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    log.push_back(name + " pre " + std::to_string(msg->message));
    // Only the message equal to keep_from_window is kept, which stops it reaching this window's
    // procedure and the owners above.
    return keep_from_window == msg->message;
  }
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    // Only WM_USER..WM_APP-1 is logged, so creation and system traffic stay out of the log. For
    // example, WM_USER + 1 logs "proc 1025".
    if (message >= WM_USER && message < WM_APP) log.push_back(name + " proc " + std::to_string(message));
    return CDialog::WindowProc(message, wparam, lparam);
  }

  event_log& log;
  std::string name;
  UINT keep_from_window = 0;
};

class base_window : public logging_dialog {
 public:
  using logging_dialog::logging_dialog;

 protected:
  LRESULT on_first(WPARAM, LPARAM) {
    log.push_back("base first");
    // The distinct results 11, 21 and 31 show in SendMessage's return value which handler
    // answered.
    return 11;
  }
  LRESULT on_second(WPARAM, LPARAM) {
    log.push_back("base second");
    return 21;
  }
  LRESULT on_registered(WPARAM wparam, LPARAM) {
    log.push_back("registered " + std::to_string(wparam));
    return 31;
  }
  void on_command() { log.push_back("command"); }

  DECLARE_MESSAGE_MAP()
};

// The map chains to CDialog's, so IDOK and IDCANCEL still reach OnOK and OnCancel.
BEGIN_MESSAGE_MAP(base_window, CDialog)
  ON_MESSAGE(WM_APP + 1, &base_window::on_first)
  ON_MESSAGE(WM_APP + 2, &base_window::on_second)
  ON_REGISTERED_MESSAGE(registered_name, &base_window::on_registered)
  ON_COMMAND(100, &base_window::on_command)
END_MESSAGE_MAP()

class derived_window : public base_window {
 public:
  using base_window::base_window;

 protected:
  // The derived map is searched first, so its WM_APP + 2 entry hides the base one; the result is
  // 22, not 21.
  LRESULT on_second(WPARAM, LPARAM) {
    log.push_back("derived second");
    return 22;
  }
  void OnTimer(UINT_PTR id) {
    log.push_back("timer " + std::to_string(id));
    base_window::OnTimer(id);
  }
  void OnHotKey(UINT id, UINT modifiers, UINT virtual_key) {
    log.push_back("hotkey " + std::to_string(id) + " " + std::to_string(modifiers) + " " +
                  std::to_string(virtual_key));
  }
  void OnClose() {
    log.push_back("close");
    // Calling the base OnClose destroys the window, as
    // close_runs_the_handler_then_destroys_the_window checks.
    base_window::OnClose();
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(derived_window, base_window)
  ON_MESSAGE(WM_APP + 2, &derived_window::on_second)
  ON_WM_TIMER()
  ON_WM_HOTKEY()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

// Every handler of the standard message entries, recording the arguments it was given.
class message_entry_window : public CDialog {
 public:
  explicit message_entry_window(event_log& log) : log(log) {}

  event_log& log;

 protected:
  void OnSize(UINT type, int cx, int cy) { add("size", type, cx, cy); }
  BOOL OnEraseBkgnd(HDC dc) {
    add("erase", reinterpret_cast<std::uintptr_t>(dc));
    // The nonzero results 7 here and 8 in OnSetCursor show that a handler's BOOL reaches
    // SendMessage's return value.
    return 7;
  }
  void OnGetMinMaxInfo(MINMAXINFO* info) { add("minmax", info->ptMaxSize.x); }
  void OnWindowPosChanged(WINDOWPOS* position) { add("pos", position->flags); }
  void OnSysCommand(UINT command, LPARAM position) { add("syscommand", command, position); }
  void OnKillFocus(HWND other) { add("killfocus", reinterpret_cast<std::uintptr_t>(other)); }
  void OnSetFocus(HWND other) { add("setfocus", reinterpret_cast<std::uintptr_t>(other)); }
  void OnLButtonDown(UINT flags, POINT point) { add("ldown", flags, point.x, point.y); }
  void OnLButtonUp(UINT flags, POINT point) { add("lup", flags, point.x, point.y); }
  void OnMouseMove(UINT flags, POINT point) { add("move", flags, point.x, point.y); }
  BOOL OnSetCursor(HWND window, UINT hit_test, UINT message) {
    add("cursor", reinterpret_cast<std::uintptr_t>(window), hit_test, message);
    return 8;
  }
  void OnMouseLeave() { add("leave"); }

 private:
  template <class... Values>
  void add(const std::string& name, Values... values) {
    std::string line = name;
    ((line += " " + std::to_string(static_cast<long long>(values))), ...);
    log.push_back(line);
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(message_entry_window, CDialog)
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_GETMINMAXINFO()
  ON_WM_WINDOWPOSCHANGED()
  ON_WM_SYSCOMMAND()
  ON_WM_KILLFOCUS()
  ON_WM_SETFOCUS()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_SETCURSOR()
  ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

// Answers -1 from WM_CREATE when told to; otherwise the default creation.
class refusing_window : public CDialog {
 public:
  explicit refusing_window(bool refuse) : refuse(refuse) {}
  bool refuse;

 protected:
  // Answering -1 makes creation fail, so Create returns FALSE and no handle is kept.
  int OnCreate(CREATESTRUCTW* create) { return refuse ? -1 : CDialog::OnCreate(create); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(refusing_window, CDialog)
  ON_WM_CREATE()
END_MESSAGE_MAP()

class mfc_test : public test_support::gui_thread_test {
 protected:
  void SetUp() override {
    gui_thread_test::SetUp();
    // 157 x 21 dialog units become 236 x 34 pixels, the sizes checked against the window rectangle
    // below.
    mfc::add_dialog_template(hidden_template, {popup_dialog, WS_EX_TOOLWINDOW, 157, 21});
    mfc::add_dialog_template(visible_template, {popup_dialog | WS_VISIBLE, 0, 100, 40});
  }

  event_log log;
};

struct size_case {
  int width_dlu;
  int height_dlu;
  int point_size;
  SIZE expected;
};

TEST(dialog_template, dialog_units_become_pixels_of_the_dialog_font) {
  // 4 x 8 units at 8 points is one base character, 6 x 13 pixels. At 16 points every size doubles,
  // and 0 stays 0.
  const size_case cases[] = {
      {157, 21, 8, {236, 34}},
      {4, 8, 8, {6, 13}},
      {0, 0, 8, {0, 0}},
      {4, 8, 16, {12, 26}},
  };
  for (const auto& c : cases) {
    mfc::dialog_template dialog{popup_dialog, 0, c.width_dlu, c.height_dlu};
    dialog.point_size = c.point_size;
    const SIZE size = mfc::dialog_size_in_pixels(dialog);
    EXPECT_EQ(size.cx, c.expected.cx) << c.width_dlu << " at " << c.point_size;
    EXPECT_EQ(size.cy, c.expected.cy) << c.height_dlu << " at " << c.point_size;
  }
}

TEST_F(mfc_test, dialog_is_made_from_its_template_hidden_with_the_template_styles) {
  logging_dialog dialog(log);
  ASSERT_TRUE(dialog.Create(hidden_template));
  ASSERT_TRUE(IsWindow(dialog.GetSafeHwnd()));
  EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
  RECT rect;
  dialog.GetWindowRect(&rect);
  EXPECT_EQ(rect.right - rect.left, 236);
  EXPECT_EQ(rect.bottom - rect.top, 34);
  EXPECT_FALSE(dialog.IsWindowVisible());
  // The mask leaves out WS_VISIBLE, which Create strips; the rest must match the template exactly.
  EXPECT_EQ(dialog.GetStyle() & ~WS_VISIBLE, popup_dialog);
  EXPECT_EQ(dialog.GetExStyle(), WS_EX_TOOLWINDOW);
  EXPECT_EQ(log, event_log{"dialog init hidden"});
  // m_hWnd is already set, so Create refuses before touching the GUI thread, and the log keeps a
  // single init line.
  EXPECT_FALSE(dialog.Create(hidden_template)) << "a dialog has one window";
}

TEST_F(mfc_test, a_visible_template_shows_the_dialog_after_its_initialisation) {
  logging_dialog dialog(log);
  ASSERT_TRUE(dialog.Create(visible_template));
  EXPECT_TRUE(dialog.IsWindowVisible());
  EXPECT_EQ(log, event_log{"dialog init hidden"});
}

TEST_F(mfc_test, an_unknown_template_makes_no_window) {
  logging_dialog dialog(log);
  EXPECT_FALSE(dialog.Create(999));
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(mfc_test, the_object_going_away_destroys_its_window) {
  HWND window = nullptr;
  {
    logging_dialog dialog(log);
    ASSERT_TRUE(dialog.Create(hidden_template));
    window = dialog.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(CWnd::FromHandlePermanent(window), nullptr);
}

struct dispatch_case {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT expected_result;
  event_log expected_log;
};

TEST_F(mfc_test, message_maps_dispatch_most_derived_first_then_default_processing) {
  const UINT registered = RegisterWindowMessageW(registered_name);
  ASSERT_NE(registered, 0u);
  // Command ids 100 with a high word of 0 or 1 dispatch to ON_COMMAND, while a high word of 5 is a
  // control notification and is not dispatched. The hotkey lparam packs modifier 0x0001 low and
  // key 'M' (77) high. WM_APP + 3 has no entry and gets the default result, 0.
  const dispatch_case cases[] = {
      {WM_APP + 1, 0, 0, 11, {"base first"}},
      {WM_APP + 2, 0, 0, 22, {"derived second"}},
      {registered, 5, 0, 31, {"registered 5"}},
      {WM_COMMAND, MAKEWPARAM(100, 0), 0, 0, {"command"}},
      {WM_COMMAND, MAKEWPARAM(100, 1), 0, 0, {"command"}},
      {WM_COMMAND, MAKEWPARAM(100, 5), 0, 0, {}},  // a control's notification, not a command
      {WM_COMMAND, MAKEWPARAM(101, 0), 0, 0, {}},
      {WM_HOTKEY, 1005, MAKELPARAM(0x0001, 'M'), 0, {"hotkey 1005 1 77"}},
      {WM_TIMER, 1070, 0, 0, {"timer 1070"}},
      {WM_APP + 3, 0, 0, 0, {}},
  };
  derived_window window(log);
  ASSERT_TRUE(window.Create(hidden_template));
  for (const auto& c : cases) {
    // Cleared per case so each case's log holds only what its one message caused.
    log.clear();
    EXPECT_EQ(window.SendMessage(c.message, c.wparam, c.lparam), c.expected_result) << c.message;
    EXPECT_EQ(log, c.expected_log) << c.message;
  }
}

TEST_F(mfc_test, ok_and_cancel_hide_the_dialog_and_keep_its_window) {
  for (const UINT command : std::initializer_list<UINT>{IDOK, IDCANCEL}) {
    logging_dialog dialog(log);
    ASSERT_TRUE(dialog.Create(visible_template));
    // IDOK and IDCANCEL reach OnOK and OnCancel through CDialog's map, and both only hide the
    // window.
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0));
    EXPECT_FALSE(dialog.IsWindowVisible()) << command;
    EXPECT_TRUE(IsWindow(dialog.m_hWnd)) << command;
  }
}

TEST_F(mfc_test, close_runs_the_handler_then_destroys_the_window) {
  derived_window window(log);
  ASSERT_TRUE(window.Create(hidden_template));
  window.SendMessage(WM_CLOSE);
  // The log's first line comes from Create. "close" is logged before the base handler destroys the
  // window.
  EXPECT_EQ(log, (event_log{"dialog init hidden", "close"}));
  EXPECT_EQ(window.GetSafeHwnd(), nullptr);
}

class test_app : public CWinApp {
 public:
  BOOL InitInstance() override { return start(); }
  int ExitInstance() override {
    exited = true;
    return exit_status;
  }

  std::function<BOOL()> start = [] { return TRUE; };
  int exit_status = 0;
  bool exited = false;
};

// The strings outlive the run, and argv points at their writable bytes as a char** requires.
int run(test_app& app, std::vector<std::string> arguments = {"cashier"}) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  return mfc::run_application(app, static_cast<int>(argv.size()), argv.data());
}

TEST_F(mfc_test, the_application_is_the_newest_application_object) {
  test_app first;
  {
    test_app second;
    EXPECT_EQ(AfxGetApp(), &second);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST_F(mfc_test, closing_the_main_window_ends_the_loop_and_exit_instance_gives_the_status) {
  for (const int exit_status : {0, 7}) {
    // Every run shuts the GUI thread down, so the second iteration has to initialise it again.
    ASSERT_TRUE(win::gui_thread_initialised() || win::init_gui_thread(win::gui_backend::headless));
    test_app app;
    derived_window main_window(log);
    app.exit_status = exit_status;
    app.start = [&] {
      if (!main_window.Create(hidden_template)) return FALSE;
      app.m_pMainWnd = &main_window;
      // Posted, not sent, so WM_CLOSE arrives once the loop runs. Destroying the main window then
      // ends the loop.
      main_window.PostMessage(WM_CLOSE);
      return TRUE;
    };
    EXPECT_EQ(run(app), exit_status);
    EXPECT_TRUE(app.exited);
    EXPECT_EQ(main_window.GetSafeHwnd(), nullptr);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(win::gui_thread_initialised()) << "the run ends the GUI thread";
  }
}

TEST_F(mfc_test, a_failed_start_destroys_the_main_window_runs_exit_instance_and_gives_1) {
  test_app app;
  logging_dialog main_window(log);
  app.exit_status = 0;
  app.start = [&] {
    // Returning FALSE after setting m_pMainWnd makes run_application destroy that window and
    // report status 1, whatever ExitInstance returns.
    if (!main_window.Create(hidden_template)) return TRUE;
    app.m_pMainWnd = &main_window;
    return FALSE;
  };
  EXPECT_EQ(run(app), 1);
  EXPECT_TRUE(app.exited);
  EXPECT_EQ(main_window.GetSafeHwnd(), nullptr);
}

TEST_F(mfc_test, posted_messages_are_offered_to_the_window_and_its_owners_before_dispatch) {
  test_app app;
  logging_dialog owner(log, "owner");
  logging_dialog owned(log, "owned");
  // Only WM_USER + 2 is kept, by the owned window, so its owner never sees it.
  owned.keep_from_window = WM_USER + 2;
  app.start = [&] {
    if (!owner.Create(hidden_template) || !owned.Create(hidden_template, &owner)) return FALSE;
    app.m_pMainWnd = &owner;
    log.clear();
    owned.PostMessage(WM_USER + 1);
    owned.PostMessage(WM_USER + 2);
    owned.SendMessage(WM_USER + 3);
    owner.PostMessage(WM_CLOSE);
    return TRUE;
  };
  ASSERT_EQ(run(app), 0);
  const std::string close = std::to_string(WM_CLOSE);
  // The sent WM_USER + 3 goes straight to the window procedure, bypassing pre-translation, and so
  // comes first. The posted WM_USER + 1 is offered to owned, then owner, then dispatched. WM_USER
  // + 2 stops at owned. WM_CLOSE to the owner is offered to the owner only and is outside the
  // logged proc range.
  EXPECT_EQ(log, (event_log{"owned proc 1027",                                      // sent: direct
                            "owned pre 1025", "owner pre 1025", "owned proc 1025",  // posted
                            "owned pre 1026",                                       // kept by owned
                            "owner pre " + close}));
}

TEST_F(mfc_test, the_command_line_is_kept_as_wide_text) {
  test_app app;
  app.start = [] {
    // Ends the loop straight away without any main window; only the arguments are checked.
    PostQuitMessage(0);
    return TRUE;
  };
  // "a\xff" is not valid UTF-8, so each of its bytes becomes one wide character.
  ASSERT_EQ(run(app, {"/opt/\xe6\x94\xb6/cashier", "a\xff"}), 0);
  EXPECT_EQ(mfc::command_line_arguments(),
            (std::vector<std::wstring>{L"/opt/\u6536/cashier", std::wstring{L'a', wchar_t{0xFF}}}));
}


TEST_F(mfc_test, standard_message_entries_hand_their_handlers_the_decoded_parameters) {
  message_entry_window window(log);
  ASSERT_TRUE(window.Create(hidden_template));
  log.clear();
  MINMAXINFO info{};
  info.ptMaxSize = {1366, 0};
  WINDOWPOS position{};
  // SWP_NOSIZE (1) | SWP_NOZORDER (4) gives the 5 expected in "pos 5".
  position.flags = SWP_NOSIZE | SWP_NOZORDER;
  const struct {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result;
    std::string line;
  } cases[] = {
      {WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(1366, 728), 0, "size 2 1366 728"},
      {WM_ERASEBKGND, 0x40, 0, 7, "erase 64"},
      {WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info), 0, "minmax 1366"},
      {WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position), 0, "pos 5"},
      {WM_SYSCOMMAND, SC_MAXIMIZE, MAKELPARAM(3, 4), 0, "syscommand 61488 262147"},
      {WM_KILLFOCUS, 0x10, 0, 0, "killfocus 16"},
      {WM_SETFOCUS, 0x20, 0, 0, "setfocus 32"},
      {WM_LBUTTONDOWN, MK_LBUTTON, win::pack_point_lparam(-5, 7), 0, "ldown 1 -5 7"},
      {WM_LBUTTONUP, 0, win::pack_point_lparam(5, -7), 0, "lup 0 5 -7"},
      {WM_MOUSEMOVE, MK_LBUTTON, win::pack_point_lparam(30, 40), 0, "move 1 30 40"},
      {WM_SETCURSOR, 0x30, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), 8, "cursor 48 1 512"},
      {WM_MOUSELEAVE, 0, 0, 0, "leave"},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(window.SendMessage(c.message, c.wparam, c.lparam), c.result) << c.line;
    EXPECT_EQ(log, event_log{c.line});
  }
}

TEST_F(mfc_test, a_create_handler_answering_minus_one_makes_no_window) {
  refusing_window refused(true);
  // Refused during WM_CREATE, so Create returns FALSE and the object keeps no handle. The same
  // class without refusing creates normally.
  EXPECT_FALSE(refused.Create(hidden_template));
  EXPECT_EQ(refused.GetSafeHwnd(), nullptr);
  refusing_window accepted(false);
  EXPECT_TRUE(accepted.Create(hidden_template));
  EXPECT_TRUE(IsWindow(accepted.GetSafeHwnd()));
}

}  // namespace
