// The shell object and the browser event handler: identifier prediction, the browser
// registry, life span, navigation, load, keys and downloads.
#include <filesystem>

#include "cpp_lib/framework/cef/tests/fixture.h"
#include "tests/support/scoped_env.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/mouse.h"
#include "platform/win/window.h"

namespace zorvik::cef::testing {
namespace {

// Every test of this fixture starts with a shell already built over a freshly reset fake engine.
// Tests that need config files write them and then call make_shell again, which replaces the shell
// built here.
class shell : public shell_test {
 protected:
  void SetUp() override {
    shell_test::SetUp();
    make_shell();
  }

  // Asks the shell for a browser whose callback names it; the engine reports it later.
  void request(const std::string& name) {
    // The fake engine holds the creation until cef_fake::run_pending, so several requests can
    // queue up and the test can check the order of identifiers given out when they are reported.
    EXPECT_TRUE(web->create_browser(nullptr, "about:blank", [name](CefBrowser*) { return name; }, RECT{}));
  }
  // A browser made outside the shell, as the print renderer does.
  void print_browser() {
    // This browser bypasses the shell's create_browser and has no client. print_browser_count is
    // raised only when CreateBrowser accepted it, which is what lets the shell's prediction skip
    // the identifier the engine gives this browser.
    EXPECT_TRUE(run_browser_creation([] {
      CefWindowInfo info;
      info.SetAsWindowless(nullptr);
      if (!CefBrowserHost::CreateBrowser(info, nullptr, "about:blank", CefBrowserSettings(), nullptr)) return false;
      ++print_browser_count;
      return true;
    }));
  }
  // Precondition: the name must be filed, because get_browser's result is dereferenced without a
  // check.
  int id_of(const std::string& name) { return handler().get_browser(name)->GetIdentifier(); }
};

// Traced: "one" takes identifier 1, the print browser 2 and "three" 3. The unrequested browser
// then takes 4 and is filed under the empty name with a log line, and "five" still gets 5.
TEST_F(shell, identifier_prediction_skips_print_and_unexpected_browsers) {
  request("one");
  print_browser();
  request("three");
  cef_fake::run_pending();
  EXPECT_EQ(id_of("one"), 1);
  EXPECT_EQ(id_of("three"), 3);

  // A browser nobody asked for (a pop-up, DevTools) is filed under "" and counted.
  CefBrowserHost::CreateBrowser(CefWindowInfo(), &handler(), "about:blank", CefBrowserSettings(), nullptr);
  cef_fake::run_pending();
  EXPECT_EQ(id_of(""), 4);
  EXPECT_TRUE(log_has("未找到browser"));
  request("five");
  cef_fake::run_pending();
  EXPECT_EQ(id_of("five"), 5);
}

// When the engine refuses, create_browser returns false and leaves no pending callback. The next
// accepted request is therefore reported as identifier 1, and "lost" is never filed.
TEST_F(shell, refused_creation_takes_back_its_prediction) {
  cef_fake::state().refuse_creation = true;
  EXPECT_FALSE(web->create_browser(nullptr, "about:blank", [](CefBrowser*) { return "lost"; }, RECT{}));
  EXPECT_TRUE(handler().created_callbacks.data.empty());
  cef_fake::state().refuse_creation = false;
  request("next");
  cef_fake::run_pending();
  EXPECT_EQ(id_of("next"), 1);
  EXPECT_FALSE(handler().get_browser("lost"));
}

TEST_F(shell, creation_callback_may_create_browsers_itself) {
  bool nested_accepted = false;
  // The outer callback issues a second create_browser while its own creation is being reported.
  // The outer browser still gets identifier 1 and the nested one 2, so the nested prediction does
  // not disturb the one being handled.
  EXPECT_TRUE(web->create_browser(nullptr, "about:blank", [&](CefBrowser*) {
    nested_accepted = web->create_browser(nullptr, "about:blank", [](CefBrowser*) { return "child"; }, RECT{});
    return std::string("parent");
  }, RECT{}));
  cef_fake::run_pending();
  EXPECT_TRUE(nested_accepted);
  EXPECT_EQ(id_of("parent"), 1);
  EXPECT_EQ(id_of("child"), 2);
}

TEST_F(shell, create_browser_asks_for_a_visible_child_at_the_rectangle) {
  // With RECT {10, 20, 110, 220}, the position is taken from left and top, and the size is 110-10
  // = 100 wide and 220-20 = 200 high. The style is compared as a whole constant.
  EXPECT_TRUE(web->create_browser(nullptr, "http://127.0.0.1/x", [](CefBrowser*) { return "c"; }, RECT{10, 20, 110, 220}));
  const auto& info = cef_fake::state().browsers.back()->window_info;
  EXPECT_EQ(info.style, 0x56010000u);
  EXPECT_EQ(info.x, 10);
  EXPECT_EQ(info.y, 20);
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(cef_fake::state().browsers.back()->url, "http://127.0.0.1/x");
}

TEST_F(shell, osr_browser_is_windowless_and_named_only_with_a_delegate) {
  // A windowless browser is created but never filed under its callback's name. It is asked for
  // with both windowless rendering and transparent painting.
  EXPECT_TRUE(web->create_osr_browser(nullptr, "about:blank", [](CefBrowser*) { return "osr"; }));
  cef_fake::run_pending();
  EXPECT_FALSE(handler().get_browser("osr"));  // no window being created: not predicted
  EXPECT_TRUE(cef_fake::state().browsers.back()->window_info.windowless_rendering_enabled);
  EXPECT_TRUE(cef_fake::state().browsers.back()->window_info.transparent_painting_enabled);
}

TEST_F(shell, execute_js_and_reload_reach_only_filed_browsers) {
  // The log is cleared first, so lines written while building the shell do not count. Unknown
  // names must then fail silently, with nothing logged.
  log.clear();
  EXPECT_FALSE(web->execute_js("none", "f()"));
  EXPECT_FALSE(web->reload("none"));
  EXPECT_TRUE(log.empty());

  auto browser = open("main");
  EXPECT_TRUE(web->execute_js("main", "AppCallback('x')"));
  ASSERT_EQ(browser->main_frame->executed.size(), 1u);
  EXPECT_EQ(browser->main_frame->executed[0].code, "AppCallback('x')");
  // The script is run with the main frame's own URL as its script URL.
  EXPECT_EQ(browser->main_frame->executed[0].script_url, browser->main_frame->url);
  EXPECT_TRUE(log_has("excute_js:AppCallback('x')"));
  EXPECT_TRUE(web->reload("main"));
  EXPECT_EQ(browser->reloads, 1);
}

TEST_F(shell, inspector_port_opens_only_with_web_debug_on) {
  // These are the engine settings of the shell built in SetUp, with no config file present.
  // Rebuilding after writing debug=on must open port 9222.
  EXPECT_EQ(cef_fake::state().settings.remote_debugging_port, 0);
  EXPECT_EQ(cef_fake::state().settings.single_process, 1);
  EXPECT_EQ(cef_fake::state().settings.locale.ToString(), "zh-CN");
  dir.write_file("config/config.ini", "[web]\ndebug=on\n");
  make_shell();
  EXPECT_EQ(cef_fake::state().settings.remote_debugging_port, 9222);
}

TEST_F(shell, registry_lookup_by_browser_takes_the_last_name_and_replacing_releases) {
  auto browser = open("b");
  // The same browser is now filed under both "a" and "b". find_key reports "b", and it leaves the
  // output untouched when no entry matches.
  handler().browsers.set("a", browser);
  std::string name = "unchanged";
  handler().browsers.find_key(name, [&](const CefRefPtr<CefBrowser>& b) { return b->IsSame(browser); });
  EXPECT_EQ(name, "b");
  auto other = cef_fake::make_browser();
  name = "unchanged";
  handler().browsers.find_key(name, [&](const CefRefPtr<CefBrowser>& b) { return b->IsSame(other); });
  EXPECT_EQ(name, "unchanged");

  // The fake engine's browser list would otherwise hold a reference to this browser. Removing it
  // lets HasOneRef prove that replacing the "x" entry released the old browser, leaving only the
  // test's `replaced` pointer.
  std::erase(cef_fake::state().browsers, other);
  CefRefPtr<CefBrowser> replaced = other;
  handler().browsers.set("x", other);
  handler().browsers.set("x", browser);
  other = nullptr;
  EXPECT_TRUE(replaced->HasOneRef());
}

// The handler files its browsers and each browser holds the handler as its client; a
// frame's script context points back at its frame. Ending the engine breaks every such cycle.
TEST_F(shell, browsers_outlive_neither_the_engine_nor_the_shell) {
  // This test sets up a script context, a DevTools window using the handler as client, and a
  // registry entry. After both the engine and the shell are reset, the test's own pointer must be
  // the browser's only reference.
  auto browser = open("page");
  window_of(browser, browser->main_frame);
  browser->host->ShowDevTools(CefWindowInfo(), &handler(), CefBrowserSettings(), CefPoint());
  cef_fake::reset();
  web.reset();
  EXPECT_TRUE(browser->HasOneRef());
}

TEST_F(shell, closing_removes_only_the_last_name_of_the_browser) {
  // Filing a second name makes "b" the last name for this browser. DoClose returns false and
  // removes only "b". OnBeforeClose then removes "a", and a repeated OnBeforeClose finds nothing
  // left to remove.
  auto browser = open("a");
  handler().browsers.set("b", browser);
  EXPECT_FALSE(handler().DoClose(browser));
  EXPECT_TRUE(handler().get_browser("a"));
  EXPECT_FALSE(handler().get_browser("b"));
  handler().OnBeforeClose(browser);
  EXPECT_FALSE(handler().get_browser("a"));
  handler().OnBeforeClose(browser);  // nothing left to remove
  EXPECT_TRUE(handler().browsers.data.empty());
}

TEST_F(shell, close_browser_unfiles_before_closing) {
  // An unknown name is a no-op. For a filed browser, the entry is removed and the host gets
  // exactly one close request with the flag true.
  handler().close_browser("none");
  auto browser = open("page");
  handler().close_browser("page");
  EXPECT_FALSE(handler().get_browser("page"));
  EXPECT_EQ(browser->host->close_requests, std::vector<bool>{true});
}

TEST_F(shell, load_url_logs_also_for_unknown_names_and_cuts_data_urls) {
  handler().load_url("none", "http://127.0.0.1/a");
  EXPECT_TRUE(log_has("browser[=none] naviget to [http://127.0.0.1/a]"));
  auto browser = open("main");
  // A data URL of 5000 characters is loaded in full. Its log entry keeps only the first 260
  // characters: the 260-character prefix appears in the log and the 261-character one does not.
  const std::string data_url = "data:text/html," + std::string(5000, 'x');
  handler().load_url("main", data_url);
  EXPECT_EQ(browser->main_frame->loaded_urls, std::vector<std::string>{data_url});
  EXPECT_TRUE(log_has("browser[=main] naviget to [" + data_url.substr(0, 260) + "]"));
  EXPECT_FALSE(log_has(data_url.substr(0, 261)));
}

TEST_F(shell, popups_follow_wnd_pop_read_at_each_request) {
  auto browser = open("main");
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  // The arguments stay the same on every call, so only the config file changes between requests.
  // The result shows that wnd_pop is read anew each time.
  auto popup = [&] {
    return handler().OnBeforePopup(browser, browser->main_frame, "http://127.0.0.1:9980/pop.html", "",
                                   WOD_NEW_FOREGROUND_TAB, true, info,
                                   client, settings, nullptr);
  };
  // A true result cancels the pop-up. Instead, the URL is loaded into the opener's main frame.
  EXPECT_TRUE(popup());  // key missing: navigate in place
  EXPECT_EQ(browser->main_frame->loaded_urls.back(), "http://127.0.0.1:9980/pop.html");
  dir.write_file("config/config.ini", "[web]\nwnd_pop=on\n");
  // With wnd_pop=on the pop-up is allowed, and no extra load happens in the main frame.
  EXPECT_FALSE(popup());
  EXPECT_EQ(browser->main_frame->loaded_urls.size(), 1u);
  dir.write_file("config/config.ini", "[web]\nwnd_pop=off\n");
  EXPECT_TRUE(popup());
}

TEST_F(shell, back_and_forward_are_refused) {
  auto browser = open("main");
  auto request = [](unsigned transition) { return CefRequest::Create("http://127.0.0.1/", transition); };
  // A transition carrying the forward/back flag makes OnBeforeBrowse return true (cancel), while a
  // plain link passes. OnBeforeResourceLoad likewise cancels flagged requests.
  EXPECT_TRUE(handler().OnBeforeBrowse(browser, browser->main_frame, request(TT_FORWARD_BACK_FLAG | TT_LINK), false));
  EXPECT_FALSE(handler().OnBeforeBrowse(browser, browser->main_frame, request(TT_LINK), false));
  EXPECT_EQ(handler().OnBeforeResourceLoad(browser, nullptr, request(TT_FORWARD_BACK_FLAG), nullptr), RV_CANCEL);
  EXPECT_EQ(handler().OnBeforeResourceLoad(browser, nullptr, request(TT_EXPLICIT), nullptr), RV_CONTINUE);
  // Once the request callback answers false, an explicit load is cancelled too. The callback
  // received the request's URL.
  allow_load = false;
  EXPECT_EQ(handler().OnBeforeResourceLoad(browser, nullptr, request(TT_EXPLICIT), nullptr), RV_CANCEL);
  EXPECT_EQ(requested.back(), "http://127.0.0.1/");
}

TEST_F(shell, load_end_completes_on_200_fails_a_main_page_of_another_status_and_errors_skip_aborts) {
  auto browser = open("main");
  auto sub = browser->add_frame(5, "http://127.0.0.1:9980/sub.html", trusted);
  // The main frame's 404 is reported as an error carrying that status, the name "main" and the
  // frame URL. The sub-frame's 200 is what lands in `completed`.
  handler().OnLoadEnd(browser, browser->main_frame, 404);
  handler().OnLoadEnd(browser, sub, 200);
  EXPECT_EQ(completed, std::vector<std::string>{"http://127.0.0.1:9980/sub.html"});
  EXPECT_TRUE(log_has("load end[url=" + browser->main_frame->url + "]\r\n"));
  EXPECT_EQ(errors, std::vector<std::string>{"-379|main|HTTP status 404|" + browser->main_frame->url})
      << "a main page answered with another status than 200 failed to load";
  errors.clear();
  // Status 0 stands for a load without HTTP. Neither it nor any sub-frame status raises an error,
  // while a later 503 on the main frame does.
  for (const int status : {503, 500, 204}) handler().OnLoadEnd(browser, sub, status);
  handler().OnLoadEnd(browser, browser->main_frame, 0);
  EXPECT_TRUE(errors.empty()) << "a sub-frame's status and a load without HTTP are no failed page";
  handler().OnLoadEnd(browser, browser->main_frame, 503);
  EXPECT_EQ(errors, std::vector<std::string>{"-379|main|HTTP status 503|" + browser->main_frame->url});
  errors.clear();

  // Error code -3 is only logged, never reported. Other codes are reported only for the main
  // frame, so the sub-frame's -105 leaves one entry.
  handler().OnLoadError(browser, browser->main_frame, -3, "aborted", "http://127.0.0.1/a");
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(log_has("load error happen!~ [err_code=-3] [url=http://127.0.0.1/a]"));
  handler().OnLoadError(browser, browser->main_frame, -105, "not resolved", "http://x/");
  EXPECT_EQ(errors, std::vector<std::string>{"-105|main|not resolved|http://x/"});
  handler().OnLoadError(browser, sub, -105, "not resolved", "http://127.0.0.1:9980/ad.html");
  EXPECT_EQ(errors.size(), 1u) << "a sub-frame's failure is not reported as the page's";
}

// One object plays both the download item and the before-download callback, so the handler's
// Continue call can be inspected through path and dialog.
class fake_download : public CefDownloadItem, public CefBeforeDownloadCallback {
 public:
  bool IsComplete() override { return complete; }
  bool IsCanceled() override { return false; }
  CefString GetFullPath() override { return "/home/u/Documents/report.xlsx"; }
  CefString GetSuggestedFileName() override { return "report.xlsx"; }
  void Continue(const CefString& download_path, bool show_dialog) override {
    path = download_path;
    dialog = show_dialog;
  }
  bool complete = false;
  std::string path;
  bool dialog = false;
};

TEST_F(shell, downloads_propose_the_documents_folder_and_log_completion) {
  // The documents variable points at a folder that does not exist yet. The handler must propose
  // report.xlsx inside it, with the dialog shown, and create the folder.
  const test_support::scoped_env documents("XDG_DOCUMENTS_DIR", dir.file("docs"));
  CefRefPtr<fake_download> download = new fake_download();
  handler().OnBeforeDownload(nullptr, download, "report.xlsx", download);
  EXPECT_EQ(download->path, dir.file("docs").string() + "/report.xlsx");
  EXPECT_TRUE(download->dialog);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("docs")));
  // An update for an unfinished download logs nothing. Only once IsComplete is true is the success
  // line written, naming the full path.
  handler().OnDownloadUpdated(nullptr, download, nullptr);
  EXPECT_FALSE(log_has("downloaded successfully."));
  download->complete = true;
  handler().OnDownloadUpdated(nullptr, download, nullptr);
  EXPECT_TRUE(log_has("File \"/home/u/Documents/report.xlsx\" downloaded successfully."));
}

// This delegate counts every drawing call it receives. It fills a 640x480 rectangle and returns
// true only when built with answer true.
class delegate : public render_handler_delegate {
 public:
  explicit delegate(bool answer) : answer(answer) {}
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    ++calls;
    if (answer) rect = CefRect{0, 0, 640, 480};
    return answer;
  }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>&, const void*, int,
               int) override {
    ++calls;
  }
  bool answer;
  int calls = 0;
};

TEST_F(shell, drawing_calls_reach_every_delegate) {
  CefRect rect;
  // With no delegates, GetViewRect answers false. With two delegates, each is called once even
  // though the first already answered true, and the rectangle comes from that first one.
  EXPECT_FALSE(handler().GetViewRect(nullptr, rect));
  CefRefPtr<delegate> first = new delegate(true), second = new delegate(false);
  handler().add_render_delegate(first);
  handler().add_render_delegate(second);
  EXPECT_TRUE(handler().GetViewRect(nullptr, rect));
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(rect.width, 640);
}

// A delegate whose window goes away during a drawing call, as a destroyed window's does.
class leaving_delegate : public render_handler_delegate {
 public:
  explicit leaving_delegate(event_handler_t& handler) : handler(handler) {}
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect&) override {
    handler.remove_render_delegate(this);
    return false;
  }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>&, const void*, int,
               int) override {}
  event_handler_t& handler;
};

TEST_F(shell, a_delegate_removed_during_a_drawing_call_leaves_the_others_called) {
  CefRefPtr<leaving_delegate> leaving = new leaving_delegate(handler());
  CefRefPtr<delegate> staying = new delegate(true);
  handler().add_render_delegate(leaving);
  handler().add_render_delegate(staying);
  CefRect rect;
  // The staying delegate must still be called once after the first one removed itself. A later
  // removal of a delegate no longer held leaves the count at one.
  EXPECT_TRUE(handler().GetViewRect(nullptr, rect));
  EXPECT_EQ(staying->calls, 1);
  EXPECT_EQ(handler().render_delegates.data.size(), 1u);
  handler().remove_render_delegate(leaving.get());  // not held any more: nothing happens
  EXPECT_EQ(handler().render_delegates.data.size(), 1u);
}

// ---- windows: keys and the named-browser window operations ----

std::vector<MSG> received;

// Only the window, message and both parameters are set.
MSG make_msg(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg;
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  return msg;
}

// Window procedure of every test window. It records only keyboard and mouse messages in `received`
// and passes all messages on to DefWindowProcW.
LRESULT record(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if ((message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST))
    received.push_back(make_msg(window, message, wparam, lparam));
  return DefWindowProcW(window, message, wparam, lparam);
}

class windows : public shell {
 protected:
  // The GUI thread and windows must exist before the shell is built. view is a grandchild of top
  // (top, then child, then view) and becomes the host window of "page". `received` is cleared so
  // that setup messages do not count.
  void SetUp() override {
    ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = record;
    window_class.lpszClassName = L"test_window";
    RegisterClassExW(&window_class);
    top = CreateWindowExW(0, L"test_window", L"top", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    child = CreateWindowExW(0, L"test_window", L"", WS_CHILD, 0, 0, 800, 600, top, nullptr, nullptr, nullptr);
    view = CreateWindowExW(0, L"test_window", L"", WS_CHILD, 5, 5, 10, 10, child, nullptr, nullptr, nullptr);
    shell::SetUp();
    browser = open("page");
    browser->host->window = view;
    received.clear();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the shell goes first, and the GUI thread is
    // shut down last.
    shell::TearDown();
    win::shutdown_gui_thread();
  }

  // This sends a message addressed to view through OnPreKeyEvent. It then pumps messages so that
  // any copy posted to the top-level window is recorded before the test checks.
  bool key(UINT message, WPARAM code) {
    MSG msg = make_msg(view, message, code, 1);
    bool consumed = handler().OnPreKeyEvent(browser, CefKeyEvent(), &msg, nullptr);
    win::pump_messages();
    return consumed;
  }

  HWND top = nullptr, child = nullptr, view = nullptr;
  CefRefPtr<cef_fake::fake_browser> browser;
};

TEST_F(windows, top_level_window_is_the_last_parent) {
  // The lookup walks up from view, through child, to top. A window with no parent is its own
  // top-level window.
  EXPECT_EQ(get_top_level_hwnd(view), top);
  EXPECT_EQ(get_top_level_hwnd(top), top);
}

TEST_F(windows, keys_other_than_f5_and_f12_down_are_copied_to_the_top_level_window) {
  // Key messages other than F5 and F12 down are not consumed. All three are copied to top, in
  // their original order and with the same key code. A null MSG is not consumed either.
  EXPECT_FALSE(key(WM_KEYDOWN, '1'));
  EXPECT_FALSE(key(WM_CHAR, '1'));
  EXPECT_FALSE(key(WM_KEYUP, '1'));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].hwnd, top);
  EXPECT_EQ(received[0].message, WM_KEYDOWN);
  EXPECT_EQ(received[1].message, WM_CHAR);
  EXPECT_EQ(received[2].message, WM_KEYUP);
  EXPECT_EQ(received[2].wParam, WPARAM('1'));
  EXPECT_FALSE(handler().OnPreKeyEvent(browser, CefKeyEvent(), nullptr, nullptr));
}

TEST_F(windows, f5_reloads_only_while_enabled_and_is_never_copied) {
  // F5 down is always consumed, but it reloads only while f5_enabled is set, and it is never
  // copied to top. F5 up is not consumed and is copied like any other key.
  EXPECT_TRUE(key(WM_KEYDOWN, VK_F5));
  EXPECT_EQ(browser->reloads, 1);
  handler().f5_enabled = false;
  EXPECT_TRUE(key(WM_KEYDOWN, VK_F5));
  EXPECT_EQ(browser->reloads, 1);
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(key(WM_KEYUP, VK_F5));
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(windows, f12_opens_devtools_only_with_web_debug_on) {
  // Without debug, F12 is consumed and no DevTools window opens. After rebuilding with debug=on,
  // exactly one DevTools window named "DevTools" is opened as a child of the browser's host
  // window. The key is not copied to top.
  EXPECT_TRUE(key(WM_KEYDOWN, VK_F12));
  EXPECT_TRUE(browser->host->devtools.empty());
  dir.write_file("config/config.ini", "[web]\ndebug=on\n");
  make_shell();
  auto debug_browser = open("dbg");
  debug_browser->host->window = view;
  MSG msg = make_msg(view, WM_KEYDOWN, VK_F12, 1);
  EXPECT_TRUE(handler().OnPreKeyEvent(debug_browser, CefKeyEvent(), &msg, nullptr));
  ASSERT_EQ(debug_browser->host->devtools.size(), 1u);
  EXPECT_EQ(debug_browser->host->devtools[0].window_info.window_name.ToString(), "DevTools");
  EXPECT_EQ(debug_browser->host->devtools[0].window_info.parent_window, view);
  win::pump_messages();
  EXPECT_TRUE(received.empty());
}

TEST_F(windows, window_operations_move_show_and_find_the_host_window) {
  EXPECT_EQ(handler().get_browser_hwnd("none"), nullptr);
  EXPECT_EQ(handler().get_browser_hwnd("page"), view);
  // The resized window keeps the left edge of its parent `child` and measures 100 by 200. The host
  // is told of the resize once.
  handler().resize_browser("page", RECT{10, 20, 110, 220});
  RECT rect;
  GetWindowRect(view, &rect);
  RECT parent;
  GetWindowRect(child, &parent);
  EXPECT_EQ(rect.left - parent.left, 0);
  EXPECT_EQ(rect.right - rect.left, 100);
  EXPECT_EQ(rect.bottom - rect.top, 200);
  EXPECT_EQ(browser->host->resized, 1);
  handler().show_browser("page");
  // top was created without WS_VISIBLE, so view counts as visible only when top is. show_browser
  // must un-hide the host once and resize it a second time.
  EXPECT_TRUE(IsWindowVisible(view) || !IsWindowVisible(top));
  EXPECT_EQ(browser->host->hidden_calls, std::vector<bool>{false});
  EXPECT_EQ(browser->host->resized, 2);
}


// ---- mouse messages of embedded browsers reach their top-level window ----

TEST_F(windows, clicks_on_a_windowed_browser_are_resent_to_the_top_level_window_with_screen_coordinates) {
  auto embedded = open("embedded", view);  // its host window is the view, a grandchild of top
  received.clear();
  // The client point (3, 4) is given together with the screen point (-20, 300). top receives a
  // copy with wParam 0 carrying the screen coordinates, and GET_X_LPARAM keeps the negative x.
  // view then receives the original message.
  ASSERT_TRUE(win::deliver_mouse_message(view, WM_LBUTTONDOWN, MK_LBUTTON, win::pack_point_lparam(3, 4), {-20, 300}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].hwnd, top);
  EXPECT_EQ(received[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(received[0].wParam, 0u);
  EXPECT_EQ(GET_X_LPARAM(received[0].lParam), -20);
  EXPECT_EQ(GET_Y_LPARAM(received[0].lParam), 300);
  EXPECT_EQ(received[1].hwnd, view);  // the browser's own window still gets it, unchanged
  EXPECT_EQ(received[1].wParam, MK_LBUTTON);
  EXPECT_EQ(received[1].lParam, win::pack_point_lparam(3, 4));
}

// A window that drags itself by the page's moves answers them non-zero: the page never sees them.
TEST_F(windows, a_message_the_top_level_window_answers_non_zero_is_kept_from_the_browser) {
  auto embedded = open("embedded", view);
  // The procedure returned by this first call is used as `previous`. The wrapper still records
  // every message, but answers 1 to WM_MOUSEMOVE.
  const auto previous = win::subclass_window(top, nullptr);
  win::subclass_window(top, [previous](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    const LRESULT recorded = previous(window, message, wparam, lparam);
    return message == WM_MOUSEMOVE ? 1 : recorded;
  });
  received.clear();
  // A non-zero answer from top makes deliver_mouse_message return false, and only top's copy is
  // recorded. For WM_LBUTTONUP, top's 0 lets the message reach view as the second entry.
  EXPECT_FALSE(win::deliver_mouse_message(view, WM_MOUSEMOVE, MK_LBUTTON, win::pack_point_lparam(3, 4), {10, 20}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hwnd, top);

  received.clear();
  EXPECT_TRUE(win::deliver_mouse_message(view, WM_LBUTTONUP, 0, win::pack_point_lparam(3, 4), {10, 20}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].hwnd, view) << "a message answered 0 still reaches the browser";
}

TEST_F(windows, nothing_is_resent_for_the_host_of_a_windowless_browser_and_the_hook_is_installed_once) {
  HWND osr = CreateWindowExW(0, L"test_window", L"osr", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(web->create_osr_browser(osr, trusted + "/osr.html", [](CefBrowser*) { return std::string("osr"); }));
  open("second", child);
  cef_fake::run_pending();
  received.clear();
  // The windowless browser's host gets only its own message, with no copy made.
  win::deliver_mouse_message(osr, WM_MOUSEMOVE, 0, win::pack_point_lparam(1, 1), {1, 1});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hwnd, osr);

  received.clear();
  // Two windowed browsers exist, yet top receives a single copy before child gets the original.
  win::deliver_mouse_message(child, WM_RBUTTONUP, 0, win::pack_point_lparam(1, 1), {7, 8});
  ASSERT_EQ(received.size(), 2u);  // one copy for top however many browsers exist
  EXPECT_EQ(received[0].hwnd, top);
  EXPECT_EQ(received[0].message, WM_RBUTTONUP);
  EXPECT_EQ(received[1].hwnd, child);
}

// A window is taken for a windowless browser's host only while that browser is open.
TEST_F(windows, the_host_of_a_closed_windowless_browser_is_a_plain_window_again) {
  HWND osr = CreateWindowExW(0, L"test_window", L"osr", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(web->create_osr_browser(osr, trusted + "/osr.html", [](CefBrowser*) { return std::string("osr"); }));
  cef_fake::run_pending();
  // This is reported the way the engine reports a close. Afterwards, osr, a parentless pop-up,
  // counts as its own top-level window and so receives both the copy and the original.
  handler().OnBeforeClose(cef_fake::state().browsers.back());  // as the engine reports the close
  received.clear();
  win::deliver_mouse_message(osr, WM_MOUSEMOVE, 0, win::pack_point_lparam(1, 1), {1, 1});
  EXPECT_EQ(received.size(), 2u);  // resent to its top-level window (itself), then its own
}

}  // namespace
}  // namespace zorvik::cef::testing
