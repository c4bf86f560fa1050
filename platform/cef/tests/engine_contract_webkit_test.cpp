// The engine contract on WebKitGTK under X, and what only the real engine shows: text and
// threads at its boundary, windows opened by sub-frames, dropped frames and engine switches.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/app.h"
#include "platform/cef/tests/engine_contract.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/win/core/open_files.h"
#include "platform/win/core/process.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gui_thread.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/held_engine_process.h"
#include "tests/support/local_http_server.h"
#include "tests/support/process_tree.h"
// X11 names clash with the headers above: last.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

// Reads of a view's address, counted when made off the GUI thread; passed on to WebKit.
std::atomic<int> uri_reads_off_gui_thread{0};

extern "C" const gchar* webkit_web_view_get_uri(WebKitWebView* view) {
  using get_uri_t = const gchar* (*)(WebKitWebView*);
  static const auto real = reinterpret_cast<get_uri_t>(dlsym(RTLD_NEXT, "webkit_web_view_get_uri"));
  if (!win::on_gui_thread()) ++uri_reads_off_gui_thread;
  return real(view);
}

namespace {

using engine_contract::recording_client;
using engine_contract::same_frame;

std::string page(const std::string& body) { return "<!doctype html><html><body>" + body + "</body></html>"; }
std::string ready(const std::string& name) { return "<script>ExcuteCpp('ready', '" + name + "', '');</script>"; }

// An environment variable set for one test and restored after it.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The shell's application object, or one that adds the given switches.
class switches_app : public CefApp {
 public:
  explicit switches_app(std::vector<std::pair<std::string, std::string>> switches) : switches_(std::move(switches)) {}
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    for (const auto& [name, value] : switches_) line->AppendSwitchWithValue(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::string>> switches_;
};

class webkit_backend : public test_support::gui_thread_test {
 protected:
  webkit_backend() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    serve("/framed.html", page(ready("main") + "<iframe src=\"/frame.html\"></iframe>"));
    serve("/frame.html", page(ready("sub")));
  }
  void TearDown() override {
    CefShutdown();
    gui_thread_test::TearDown();
  }

  void start(CefRefPtr<CefApp> app = new zorvik::cef::app_t(), const CefSettings& settings = CefSettings()) {
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app, nullptr));
  }
  void stop() { CefShutdown(); }
  std::string page_origin() const { return site.origin(); }
  std::string page_url() const { return site.origin() + "/framed.html"; }

  template <class Predicate>
  bool settle(Predicate done) {
    return pump_until(done);
  }
  void drain() {
    pump_until([] { return false; }, std::chrono::milliseconds(300));
  }
  void paint_pending(CefRefPtr<CefBrowser>) {}

  CefRefPtr<CefBrowser> open(CefRefPtr<recording_client> client, const std::string& url,
                             std::initializer_list<const char*> calls) {
    const size_t before = client->created.size();
    if (!CefBrowserHost::CreateBrowser(CefWindowInfo(), client, url, CefBrowserSettings(), nullptr)) return nullptr;
    const bool arrived = pump_until([&] {
      if (client->created.size() == before) return false;
      for (const char* call : calls)
        if (!client->call_with(call)) return false;
      return true;
    });
    return arrived ? client->created.back() : nullptr;
  }
  CefRefPtr<CefBrowser> open_page_with_frame(CefRefPtr<recording_client> client) {
    return open(client, page_url(), {"main", "sub"});
  }

  void serve(const std::string& path, const std::string& html) {
    site.server().Get(path, [html](const httplib::Request&, httplib::Response& response) {
      response.set_content(html, "text/html; charset=utf-8");
    });
  }

  test_support::local_http_server site;
};

}  // namespace

namespace engine_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(webkit, engine_contract, ::testing::Types<webkit_backend>);
}  // namespace engine_contract

namespace {

// The web processes of this process that still run (zombies left out).
std::set<pid_t> live_web_processes() {
  const auto found = test_support::live_web_processes(getpid());
  return {found.begin(), found.end()};
}

// The one live web process not among `others`; 0 when there is not exactly one.
pid_t web_process_of_new_page(const std::set<pid_t>& others) {
  std::set<pid_t> started = live_web_processes();
  for (pid_t process : others) started.erase(process);
  return started.size() == 1 ? *started.begin() : 0;
}

class webkit_engine : public webkit_backend {
 protected:
  void TearDown() override {
    client->created.clear();
    webkit_backend::TearDown();
  }
  CefRefPtr<CefFrame> sub_frame_of(CefRefPtr<CefBrowser> browser) {
    const auto* call = client->call_with("sub");
    return call ? browser->GetFrame(call->frame_id) : nullptr;
  }

  // A page open in its web process, and a page beside it in a web process of its own, stopped
  // there (only force ends it).
  struct stopped_beside_kept_t {
    std::set<pid_t> kept;  // the open page's web process
    CefRefPtr<CefBrowser> stopped_page;
    pid_t stopped = 0;  // its web process; 0 when the pages did not open so
  };
  // The second page opens with launch_number_reused when `reuse_launch_number`.
  stopped_beside_kept_t open_a_stopped_page_beside_a_kept_one(bool reuse_launch_number) {
    serve("/kept.html", page(ready("kept")));
    serve("/closing.html", page(ready("closing")));
    start();
    stopped_beside_kept_t pages;
    if (!open(client, site.origin() + "/kept.html", {"kept"})) return pages;
    pages.kept = live_web_processes();
    if (pages.kept.size() != 1) return pages;
    {
      std::optional<test_support::launch_number_reused> reused;
      if (reuse_launch_number) reused.emplace();
      pages.stopped_page = open(client, site.origin() + "/closing.html", {"closing"});
    }
    if (!pages.stopped_page) return pages;
    pages.stopped = web_process_of_new_page(pages.kept);
    if (pages.stopped > 0) kill(pages.stopped, SIGSTOP);
    return pages;
  }

  CefRefPtr<recording_client> client = new recording_client();
};

// Warnings of the engine layer's log domain, for one test.
class layer_warnings {
 public:
  layer_warnings()
      : handler_(g_log_set_handler("cef", G_LOG_LEVEL_WARNING,
                                   [](const gchar*, GLogLevelFlags, const gchar* text, gpointer lines) {
                                     static_cast<std::vector<std::string>*>(lines)->push_back(text);
                                   },
                                   &lines)) {}
  ~layer_warnings() { g_log_remove_handler("cef", handler_); }
  std::vector<std::string> lines;

 private:
  guint handler_;
};

// Code-page-936 "中文" as it comes from a file or the registry.
const std::string cp936_text = "x\xd6\xd0\xce\xc4y";

TEST_F(webkit_engine, text_that_is_not_utf8_reaches_the_page_with_replacement_characters_and_is_logged) {
  start();
  CefRefPtr<CefBrowser> browser = open_page_with_frame(client);
  ASSERT_TRUE(browser);
  struct target {
    const char* name;
    CefRefPtr<CefFrame> frame;
  };
  for (const auto& [name, frame] : {target{"main", browser->GetMainFrame()}, target{"sub", sub_frame_of(browser)}}) {
    ASSERT_TRUE(frame) << name;
    layer_warnings warnings;
    client->calls.clear();
    frame->ExecuteJavaScript("ExcuteCpp('pushed', '" + cp936_text + "', '" + name + "');", "", 0);
    ASSERT_TRUE(pump_until([&] { return !client->calls.empty(); })) << name;
    const std::string& arrived = client->calls[0].param;
    EXPECT_TRUE(g_utf8_validate(arrived.data(), static_cast<gssize>(arrived.size()), nullptr)) << name;
    EXPECT_EQ(arrived.front(), 'x');
    EXPECT_EQ(arrived.back(), 'y');
    EXPECT_NE(arrived.find("\xef\xbf\xbd"), std::string::npos) << name << ": " << arrived;
    EXPECT_EQ(warnings.lines.size(), 1u) << name;
  }
}

TEST_F(webkit_engine, frames_read_and_pushed_to_from_another_thread_make_no_webkit_call_there) {
  start();
  CefRefPtr<CefBrowser> browser = open_page_with_frame(client);
  ASSERT_TRUE(browser);
  uri_reads_off_gui_thread = 0;
  client->calls.clear();
  std::thread([&] {
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    main->ExecuteJavaScript("ExcuteCpp('pushed', 'from a worker', '');", main->GetURL(), 0);
  }).join();
  EXPECT_TRUE(pump_until([&] { return client->call_with("from a worker"); }));
  EXPECT_EQ(uri_reads_off_gui_thread, 0);
}

// Does what the shell does without [web] wnd_pop: the asking frame loads the target.
class popup_refusing_client : public recording_client {
 public:
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& target_url, const CefString&,
                     cef_window_open_disposition_t, bool, CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
    opener = frame;
    frame->LoadURL(target_url);
    return true;
  }
  CefRefPtr<CefFrame> opener;
};

TEST_F(webkit_engine, a_window_opened_by_a_frame_is_asked_for_that_frame) {
  serve("/target.html", page("<script>ExcuteCpp('ready', window === top ? 'target in main' : 'target in sub', '');</script>"));
  start();
  struct row {
    bool from_sub;
    const char* arrival;
  };
  for (const auto& [from_sub, arrival] : {row{false, "target in main"}, row{true, "target in sub"}}) {
    CefRefPtr<popup_refusing_client> popups = new popup_refusing_client();
    CefRefPtr<CefBrowser> browser = open(popups, page_url(), {"main", "sub"});
    ASSERT_TRUE(browser);
    // A script with no user gesture behind it, as in a page call's callback.
    const int sub_id = popups->call_with("sub")->frame_id;
    CefRefPtr<CefFrame> asking = from_sub ? browser->GetFrame(sub_id) : browser->GetMainFrame();
    asking->ExecuteJavaScript("window.open('/target.html');", "", 0);

    EXPECT_TRUE(pump_until([&] { return popups->call_with(arrival); })) << arrival;
    EXPECT_TRUE(same_frame(popups->opener, asking)) << arrival;
    EXPECT_EQ(popups->created.size(), 1u) << "no window of its own";
    popups->created.clear();
    popups->opener = nullptr;
  }
}

// The window manager's frame around a window of the layer: the width of each side, from the
// window's _NET_FRAME_EXTENTS; none before the window manager has framed it.
std::optional<RECT> frame_extents(HWND window) {
  GtkWindow* top = win::gtk_window_of(window);
  GdkWindow* surface = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
  if (!surface) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::optional<RECT> frame;
  if (XGetWindowProperty(display, GDK_WINDOW_XID(surface), XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      format == 32 && count == 4) {
    const auto* sides = reinterpret_cast<const long*>(data);  // left, right, top, bottom
    frame = RECT{static_cast<LONG>(sides[0]), static_cast<LONG>(sides[2]), static_cast<LONG>(sides[1]),
                 static_cast<LONG>(sides[3])};
  }
  if (data) XFree(data);
  return frame;
}

// window.open's size and place reach the pop-up's own window, such that the window with the
// window manager's frame around it lies within the work area.
TEST_F(webkit_engine, a_pop_up_window_takes_the_size_and_place_its_page_asks_for_within_the_work_area) {
  serve("/target.html", page("<script>ExcuteCpp('ready', 'popped', '');</script>"));
  start();
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  const LONG area_width = area.right - area.left;
  const LONG area_height = area.bottom - area.top;
  struct row {
    std::string features;
    std::optional<RECT> expected;  // none: only the size is checked
    std::optional<SIZE> size;      // none: the work area's less the frame
  };
  const row rows[] = {
      {"left=" + std::to_string(area.left + 100) + ",top=" + std::to_string(area.top + 80) + ",width=500,height=300",
       RECT{area.left + 100, area.top + 80, area.left + 600, area.top + 380}, SIZE{500, 300}},
      {"width=420,height=260", std::nullopt, SIZE{420, 260}},
      // Larger than the work area and past its right edge: capped and moved in, its frame too.
      {"left=" + std::to_string(area.right - 10) + ",top=" + std::to_string(area.top + 5) + ",width=" +
           std::to_string(area_width + 500) + ",height=" + std::to_string(area_height + 500),
       std::nullopt, std::nullopt},
  };
  for (const auto& [features, expected, size] : rows) {
    CefRefPtr<recording_client> popups = new recording_client();
    ASSERT_TRUE(open(popups, page_url(), {"main"})) << features;
    popups->created.front()->GetMainFrame()->ExecuteJavaScript(
        "window.open('/target.html', '', '" + features + "');", "", 0);
    ASSERT_TRUE(pump_until([&] { return popups->call_with("popped") && popups->created.size() == 2; })) << features;
    const HWND window = popups->created.back()->GetHost()->GetWindowHandle();
    RECT placed{};
    RECT frame{};
    EXPECT_TRUE(pump_until([&] {
      GetWindowRect(window, &placed);
      const auto extents = frame_extents(window);
      if (!extents) return false;
      frame = *extents;
      const SIZE wanted = size.value_or(SIZE{area_width - frame.left - frame.right, area_height - frame.top - frame.bottom});
      return placed.right - placed.left == wanted.cx && placed.bottom - placed.top == wanted.cy;
    })) << features << ": " << placed.right - placed.left << " x " << placed.bottom - placed.top;
    if (expected) {
      EXPECT_EQ(placed.left, expected->left) << features;
      EXPECT_EQ(placed.top, expected->top) << features;
    }
    EXPECT_GE(placed.left - frame.left, area.left) << features;
    EXPECT_GE(placed.top - frame.top, area.top) << features;
    EXPECT_LE(placed.right + frame.right, area.right) << features;
    EXPECT_LE(placed.bottom + frame.bottom, area.bottom) << features;
    for (const auto& browser : popups->created) browser->GetHost()->CloseBrowser(true);
    drain();
  }
}

// A property of the root window that lists windows.
std::vector<Window> root_windows(Display* display, const char* property) {
  std::vector<Window> windows;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
      format == 32) {
    const auto* listed = reinterpret_cast<const long*>(data);
    windows.assign(listed, listed + count);
  }
  if (data) XFree(data);
  return windows;
}

Window x_window_of(CefRefPtr<CefBrowser> browser) {
  GtkWindow* top = win::gtk_window_of(browser->GetHost()->GetWindowHandle());
  GdkWindow* surface = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
  return surface ? GDK_WINDOW_XID(surface) : None;
}

bool is_active(Display* display, Window window) {
  const std::vector<Window> active = root_windows(display, "_NET_ACTIVE_WINDOW");
  return active.size() == 1 && active.front() == window;
}

// Whether the window manager stacks `upper` above `lower`.
bool stacked_above(Display* display, Window upper, Window lower) {
  const std::vector<Window> order = root_windows(display, "_NET_CLIENT_LIST_STACKING");  // bottom to top
  const auto upper_at = std::find(order.begin(), order.end(), upper);
  const auto lower_at = std::find(order.begin(), order.end(), lower);
  return upper_at != order.end() && lower_at != order.end() && upper_at > lower_at;
}

// A page's new pop-up comes up on top of the window shown before and takes the focus, whatever
// that window's size and whether another window owns it.
TEST_F(webkit_engine, a_new_pop_up_window_comes_up_on_top_and_takes_the_focus) {
  serve("/first.html", page("<script>ExcuteCpp('ready', 'first', '');</script>"));
  serve("/second.html", page("<script>ExcuteCpp('ready', 'second', '');</script>"));
  start();
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  const std::string screen_sized =
      "width=" + std::to_string(area.right - area.left) + ",height=" + std::to_string(area.bottom - area.top);
  Display* display = gdk_x11_get_default_xdisplay();
  struct row {
    std::string first_features;
    bool first_owned;  // by the opener's window, as a dialog of the page is
  };
  for (const auto& [first_features, first_owned] :
       {row{screen_sized, false}, row{screen_sized, true}, row{"width=400,height=300", true}}) {
    const std::string name = first_features + (first_owned ? ", owned" : "");
    CefRefPtr<recording_client> popups = new recording_client();
    ASSERT_TRUE(open(popups, page_url(), {"main"})) << name;
    CefRefPtr<CefBrowser> opener = popups->created.front();
    opener->GetMainFrame()->ExecuteJavaScript("window.open('/first.html', '', '" + first_features + "');", "", 0);
    ASSERT_TRUE(pump_until([&] { return popups->call_with("first") && popups->created.size() == 2; })) << name;
    CefRefPtr<CefBrowser> first = popups->created.back();
    if (first_owned) {
      SetWindowLongPtrW(first->GetHost()->GetWindowHandle(), GWLP_HWNDPARENT,
                        reinterpret_cast<LONG_PTR>(opener->GetHost()->GetWindowHandle()));
    }
    ASSERT_TRUE(pump_until([&] { return is_active(display, x_window_of(first)); })) << name;
    opener->GetMainFrame()->ExecuteJavaScript("window.open('/second.html');", "", 0);
    ASSERT_TRUE(pump_until([&] { return popups->call_with("second") && popups->created.size() == 3; })) << name;
    CefRefPtr<CefBrowser> second = popups->created.back();
    EXPECT_TRUE(pump_until([&] {
      return stacked_above(display, x_window_of(second), x_window_of(first)) && is_active(display, x_window_of(second));
    })) << name << ": above " << stacked_above(display, x_window_of(second), x_window_of(first)) << ", focused "
        << is_active(display, x_window_of(second));
    for (const auto& browser : popups->created) browser->GetHost()->CloseBrowser(true);
    drain();
  }
}

TEST_F(webkit_engine, pages_see_the_locale_and_the_accepted_languages) {
  std::mutex mutex;
  std::vector<std::string> accept_language;
  site.server().Get("/languages.html", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    accept_language.push_back(request.get_header_value("Accept-Language"));
    response.set_content(page("<script>ExcuteCpp('ready', navigator.language, '');"
                              "</script>"),
                         "text/html; charset=utf-8");
  });
  CefSettings settings;
  settings.locale = "zh-CN";
  settings.accept_language_list = "zh-CN, en-US";
  start(new zorvik::cef::app_t(), settings);
  EXPECT_TRUE(open(client, page_origin() + "/languages.html", {"zh-CN"}))
      << (client->calls.empty() ? "no call" : client->calls.back().param);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(accept_language.empty());
  EXPECT_EQ(accept_language.front().rfind("zh-CN", 0), 0u) << accept_language.front();
  EXPECT_NE(accept_language.front().find("en-US"), std::string::npos) << accept_language.front();
}

TEST_F(webkit_engine, a_removed_sub_frame_is_forgotten) {
  start();
  CefRefPtr<CefBrowser> browser = open_page_with_frame(client);
  ASSERT_TRUE(browser);
  const int sub_id = client->call_with("sub")->frame_id;
  ASSERT_TRUE(browser->GetFrame(sub_id));
  browser->GetMainFrame()->ExecuteJavaScript("document.querySelector('iframe').remove();", "", 0);
  EXPECT_TRUE(pump_until([&] { return !browser->GetFrame(sub_id); }));
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
}

std::wstring title_of(HWND window) {
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

// A windowless page's window is its parent's, which the page never names.
TEST_F(webkit_engine, a_window_made_without_a_title_shows_its_pages_title) {
  serve("/titled.html", "<!doctype html><html><head><meta charset=\"utf-8\"><title>收银 page</title></head>"
                        "<body><script>ExcuteCpp('ready', 'titled', '');</script></body></html>");
  WNDCLASSEXW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"UntitledParentTest";
  RegisterClassExW(&window_class);
  start();
  struct row {
    std::string given;
    bool windowless;
    std::wstring shown;
  };
  for (const auto& [given, windowless, shown] :
       {row{"", false, L"收银 page"}, row{"Given", false, L"Given"}, row{"", true, L""}}) {
    CefWindowInfo info;
    info.window_name = given;
    HWND parent = nullptr;
    if (windowless) {
      parent = CreateWindowExW(0, L"UntitledParentTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
      info.SetAsWindowless(parent);
    }
    client->calls.clear();
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, site.origin() + "/titled.html", CefBrowserSettings(), nullptr));
    ASSERT_TRUE(pump_until([&] { return client->call_with("titled") != nullptr; })) << given;
    const HWND window = windowless ? parent : client->created.back()->GetHost()->GetWindowHandle();
    if (windowless) {
      drain();  // the title's change arrives after the page's call
    } else {
      pump_until([&] { return title_of(window) == shown; });
    }
    EXPECT_EQ(title_of(window), shown) << given << (windowless ? " (windowless)" : "");
  }
}

// A dialog that closes takes its page's window down with it; a pop-up closed by the window
// manager goes the same way. Either way the browser closes with its view, and the engine's later
// shutdown finds nothing of it.
TEST_F(webkit_engine, a_browser_closes_with_the_window_its_view_goes_with) {
  WNDCLASSEXW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"ClosingDialogTest";
  RegisterClassExW(&window_class);
  start();
  struct row {
    const char* what;
    bool in_a_dialog;
  };
  for (const auto& [what, in_a_dialog] : {row{"a page in a dialog", true}, row{"a page in its own window", false}}) {
    HWND dialog = nullptr;
    CefWindowInfo info;
    if (in_a_dialog) {
      dialog = CreateWindowExW(WS_EX_TOOLWINDOW, L"ClosingDialogTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
      info.SetAsChild(dialog, {0, 0, 200, 200});
      info.style = WS_CHILD | WS_VISIBLE;
    }
    client->created.clear();
    client->closed.clear();
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, "about:blank", CefBrowserSettings(), nullptr)) << what;
    ASSERT_TRUE(pump_until([&] { return client->created.size() == 1; })) << what;
    CefRefPtr<CefBrowser> browser = client->created[0];
    DestroyWindow(in_a_dialog ? dialog : browser->GetHost()->GetWindowHandle());
    EXPECT_EQ(client->closed, std::vector<int>{browser->GetIdentifier()}) << what;
    EXPECT_FALSE(browser->GetHost()->GetClient()) << what << ": a closed browser lets go of its client";
  }
  client->closed.clear();
  stop();
  EXPECT_TRUE(client->closed.empty()) << "closed browsers were closed again at shutdown";
}

// A closed page's web process that does not end (stopped here, so only force ends it) is ended
// all the same; an open page's is left alone.
TEST_F(webkit_engine, the_web_process_of_a_closed_page_ends_even_when_it_stays) {
  const stopped_beside_kept_t pages = open_a_stopped_page_beside_a_kept_one(false);
  ASSERT_GT(pages.stopped, 0);
  pages.stopped_page->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(pump_until([&] { return !live_web_processes().count(pages.stopped); }, std::chrono::seconds(30)));
  EXPECT_EQ(live_web_processes(), pages.kept);
  kill(pages.stopped, SIGKILL);
}

// However a page closes while it starts (by itself 50 ms after its script starts, closed by the
// program or its window destroyed as soon as it was made), none of its web processes is left.
TEST_F(webkit_engine, pages_closed_while_they_start_leave_no_web_process) {
  serve("/self_closing.html", page("<script>setTimeout(() => window.close(), 50);</script>"));
  start();
  enum class close_by { page, program, window };
  struct row {
    const char* what;
    close_by how;
  };
  for (const auto& [what, how] : {row{"closed by its page", close_by::page}, row{"closed by the program", close_by::program},
                                  row{"its window destroyed", close_by::window}}) {
    for (int page_number = 0; page_number < 3; ++page_number) {
      client->created.clear();
      client->closed.clear();
      const std::string url = site.origin() + (how == close_by::page ? "/self_closing.html" : "/framed.html");
      ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client, url, CefBrowserSettings(), nullptr)) << what;
      ASSERT_TRUE(pump_until([&] { return client->created.size() == 1; })) << what;
      CefRefPtr<CefBrowser> browser = client->created[0];
      if (how == close_by::program) browser->GetHost()->CloseBrowser(true);
      if (how == close_by::window) DestroyWindow(browser->GetHost()->GetWindowHandle());
      EXPECT_TRUE(pump_until([&] { return client->closed.size() == 1; })) << what;
    }
  }
  EXPECT_TRUE(pump_until([] { return live_web_processes().empty(); }, std::chrono::seconds(30)))
      << live_web_processes().size() << " web processes left";
}

// A page closed after its web process sent WebKit its id but before the page reported the process
// (held there, so that WebKit cannot end it itself, as on a busy PC): the process is ended.
// WebKit kept such processes running, each with its descriptors here and a client of the display.
TEST_F(webkit_engine, the_process_of_a_page_closed_before_it_reported_it_ends) {
  serve("/closing.html", page(ready("closing")));
  start();
  std::optional<pid_t> held;
  {
    test_support::held_engine_process holding(test_support::held_engine_process::moment::page);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client, site.origin() + "/closing.html", CefBrowserSettings(), nullptr));
    ASSERT_TRUE(pump_until([&] { return (held = holding.held()).has_value() && client->created.size() == 1; }, std::chrono::seconds(60)));
  }
  client->created[0]->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(pump_until([&] { return !live_web_processes().count(*held); }, std::chrono::seconds(30)));
  kill(*held, SIGKILL);
}

// A closed page's web process ended by force leaves none of its sockets held here (a copy would
// keep its connection to this process open, so that WebKit never sees it end), also where the
// number of the socket it sent WebKit its id on names its connection by then.
TEST_F(webkit_engine, a_closed_pages_process_ended_by_force_leaves_nothing_of_it_held) {
  const stopped_beside_kept_t pages = open_a_stopped_page_beside_a_kept_one(true);
  ASSERT_GT(pages.stopped, 0);
  const std::set<std::string> its_sockets = test_support::open_sockets(pages.stopped);
  ASSERT_FALSE(its_sockets.empty());
  pages.stopped_page->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(pump_until([&] { return !live_web_processes().count(pages.stopped); }, std::chrono::seconds(30)));
  // WebKit lets go of what it shared with the process once it has seen the process end.
  std::vector<std::string> held;
  pump_until([&] {
    held.clear();
    std::ranges::set_intersection(test_support::open_sockets(getpid()), its_sockets, std::back_inserter(held));
    return held.empty();
  }, std::chrono::seconds(10));
  EXPECT_EQ(held, std::vector<std::string>{}) << "sockets of the ended process held here";
  kill(pages.stopped, SIGKILL);
}

// The engine shut down with one of its processes held at a moment of its start: before it sent
// WebKit its id (WebKit stops the program when such a process ends unseen), after it, or while
// its page loads. Nothing the engine started may be left running.
class webkit_engine_held : public webkit_engine {
 protected:
  enum class hold { start, page, loading };
  struct row {
    const char* moment;
    hold at;
    const char* executable;
  };

  void SetUp() override {
    webkit_engine::SetUp();
    serve("/held.html", page(ready("held")));
    site.server().Get("/loading.html", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(loading_mutex_);
      page_requested_ = true;
      loading_changed_.wait(lock, [&] { return page_released_; });
      response.set_content(page(ready("loaded")), "text/html");
    });
  }

  void shut_down_with_held(const row& held_at) {
    const auto& [moment, at, executable] = held_at;
    std::optional<test_support::held_engine_process> holding;
    if (at != hold::loading)
      holding.emplace(at == hold::start ? test_support::held_engine_process::moment::start
                                        : test_support::held_engine_process::moment::page,
                      executable);
    set_page_released(false);
    start();
    const std::string path = at == hold::loading ? "/loading.html" : "/held.html";
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client, site.origin() + path, CefBrowserSettings(), nullptr));
    std::optional<pid_t> held;
    if (holding) {
      pump_until([&] { return (held = holding->held()).has_value(); }, std::chrono::seconds(60));
    } else if (pump_until([&] {
                 std::lock_guard lock(loading_mutex_);
                 return page_requested_ && web_process_of_new_page({});
               })) {
      held = web_process_of_new_page({});
      kill(*held, SIGSTOP);
    }
    ASSERT_TRUE(held && *held > 0) << moment << ": nothing held";
    stop();
    set_page_released(true);
    EXPECT_TRUE(test_support::stat_fields(*held).empty() || test_support::stat_fields(*held)[0] == "Z") << moment;
    EXPECT_TRUE(pump_until([] {
      const auto children = win::child_processes(static_cast<std::uint32_t>(getpid()));
      return std::none_of(children.begin(), children.end(), [](const auto& child) { return child.exe_file.starts_with("WebKit"); });
    })) << moment << ": an engine process is left";
    client->created.clear();
  }

  void TearDown() override {
    set_page_released(true);
    webkit_engine::TearDown();
  }

 private:
  void set_page_released(bool released) {
    std::lock_guard lock(loading_mutex_);
    page_released_ = released;
    if (!released) page_requested_ = false;
    loading_changed_.notify_all();
  }

  std::mutex loading_mutex_;
  std::condition_variable loading_changed_;
  bool page_requested_ = false;
  bool page_released_ = false;
};

TEST_F(webkit_engine_held, the_engine_shuts_down_with_a_process_held_before_it_sent_its_id) {
  for (const char* executable : {"WebKitWebProcess", "WebKitNetworkProcess"})
    shut_down_with_held({executable, hold::start, executable});
}

TEST_F(webkit_engine_held, the_engine_shuts_down_with_a_web_process_held_after_it_sent_its_id) {
  for (const row& held_at : {row{"its page made", hold::page, "WebKitWebProcess"},
                             row{"while its page loads", hold::loading, "WebKitWebProcess"}})
    shut_down_with_held(held_at);
}

// A page whose web process ends under it is loaded again, in a new process, each time the
// process ends after the page loaded.
TEST_F(webkit_engine, a_page_whose_web_process_is_killed_is_loaded_again) {
  serve("/kept.html", page(ready("kept")));
  start();
  ASSERT_TRUE(open(client, site.origin() + "/kept.html", {"kept"}));
  for (int round = 1; round <= 2; ++round) {
    const pid_t killed = web_process_of_new_page({});
    ASSERT_GT(killed, 0) << "round " << round;
    client->calls.clear();
    kill(killed, SIGKILL);
    EXPECT_TRUE(pump_until([&] { return client->call_with("kept"); })) << "round " << round << ": not loaded again";
    EXPECT_FALSE(live_web_processes().count(killed));
  }
}

// Web processes that end before they sent WebKit its id (WebKit stopped the program on such a
// socket closing unread) cost their pages a load: the pages that waited for a process are told
// once and load again in a new one, with a line for each process ended; a page whose next process
// ends so too is left with a line. Pages opened afterwards load.
TEST_F(webkit_engine, web_processes_that_end_while_they_start_cost_their_pages_a_load_not_the_program) {
  serve("/started.html", page("<script>ExcuteCpp('ready', 'started ' + location.search, '');</script>"));
  start();
  struct row {
    const char* what;
    int pages;
    int ended;
    bool loaded;
  };
  for (const auto& [what, pages, ended, loaded] :
       {row{"one page, its process ended", 1, 1, true}, row{"three pages opened at once, the first process ended", 3, 1, true},
        row{"one page, its process and the next one ended", 1, 2, false}}) {
    client->calls.clear();
    client->created.clear();
    layer_warnings warnings;
    {
      test_support::web_processes_ended_at_start ending(ended);
      for (int number = 0; number < pages; ++number)
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client, site.origin() + "/started.html?" + std::to_string(number),
                                                  CefBrowserSettings(), nullptr));
      EXPECT_TRUE(pump_until([&] { return ending.ended() == ended; }, std::chrono::seconds(60))) << what;
      if (loaded) {
        EXPECT_TRUE(pump_until([&] {
          for (int number = 0; number < pages; ++number)
            if (!client->call_with("started ?" + std::to_string(number))) return false;
          return true;
        }, std::chrono::seconds(60))) << what << ": not loaded again; " << testing::PrintToString(warnings.lines);
      } else {
        EXPECT_TRUE(pump_until([&] {
          return std::ranges::any_of(warnings.lines, [](const std::string& line) { return line.find("not reloaded") != std::string::npos; });
        }, std::chrono::seconds(60))) << what;
      }
    }
    EXPECT_EQ(std::ranges::count_if(warnings.lines, [](const std::string& line) { return line.find("ended while it started") != std::string::npos; }),
              ended) << what;
    ASSERT_EQ(client->created.size(), static_cast<std::size_t>(pages)) << what;
    for (const auto& browser : client->created) browser->GetHost()->CloseBrowser(true);
  }
  client->calls.clear();
  EXPECT_TRUE(open(client, site.origin() + "/started.html?after", {"started ?after"}));
}

// A process WebKit starts for an open page that has not reported it yet (here: the one for the
// page's reload after its process was killed, held before the page reports it) is left running
// when another page closes and that page's process is ended by force; the page then loads there.
TEST_F(webkit_engine, a_web_process_an_open_page_has_not_reported_yet_outlives_another_pages_close) {
  serve("/kept.html", page(ready("kept")));
  serve("/closing.html", page(ready("closing")));
  start();
  CefRefPtr<CefBrowser> kept = open(client, site.origin() + "/kept.html", {"kept"});
  ASSERT_TRUE(kept);
  const pid_t first = web_process_of_new_page({});
  ASSERT_GT(first, 0);
  CefRefPtr<CefBrowser> closing = open(client, site.origin() + "/closing.html", {"closing"});
  ASSERT_TRUE(closing);
  const pid_t stuck = web_process_of_new_page({first});
  ASSERT_GT(stuck, 0);
  kill(stuck, SIGSTOP);  // ends only when ended by force

  std::optional<pid_t> restarted;
  client->calls.clear();
  {
    test_support::held_engine_process holding(test_support::held_engine_process::moment::page);
    bool noticed = false;
    const gulong handler = g_signal_connect_swapped(cef_webkit::web_view_of(kept), "web-process-terminated",
                                                    G_CALLBACK(+[](bool* seen) { *seen = true; }), &noticed);
    kill(first, SIGKILL);
    ASSERT_TRUE(pump_until([&] { return noticed; })) << "WebKit did not notice the end";
    g_signal_handler_disconnect(cef_webkit::web_view_of(kept), handler);
    kept->Reload();  // the page is loaded again whether or not the engine did so itself
    pump_until([&] { return (restarted = holding.held()).has_value(); }, std::chrono::seconds(60));
  }
  ASSERT_TRUE(restarted) << "no new process for the page";
  closing->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(pump_until([&] { return !live_web_processes().count(stuck); }, std::chrono::seconds(30)));
  EXPECT_TRUE(live_web_processes().count(*restarted)) << "the open page's new process was ended";
  kill(*restarted, SIGCONT);
  EXPECT_TRUE(pump_until([&] { return client->call_with("kept"); }));
  kill(stuck, SIGKILL);
}

// A web process of another context of this program (as the inspector's) is no page's of the
// engine: the engine's pages opening and loading after its start leave it running.
TEST_F(webkit_engine, a_web_process_another_context_starts_is_left_alone) {
  serve("/kept.html", page(ready("kept")));
  serve("/other.html", page("<p>other</p>"));
  start();
  WebKitWebContext* other_context = webkit_web_context_new_ephemeral();
  GtkWidget* other_view = GTK_WIDGET(g_object_ref_sink(webkit_web_view_new_with_context(other_context)));
  bool loaded = false;
  g_signal_connect_swapped(other_view, "load-changed", G_CALLBACK(+[](bool* done, WebKitLoadEvent event) {
                             if (event == WEBKIT_LOAD_FINISHED) *done = true;
                           }),
                           &loaded);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(other_view), (site.origin() + "/other.html").c_str());
  ASSERT_TRUE(pump_until([&] { return loaded; }, std::chrono::seconds(60)));
  const pid_t other = web_process_of_new_page({});
  ASSERT_GT(other, 0);

  CefRefPtr<CefBrowser> kept = open(client, site.origin() + "/kept.html", {"kept"});
  ASSERT_TRUE(kept);
  pump_until([] { return false; }, std::chrono::seconds(1));  // the watch looks every 100 ms
  EXPECT_TRUE(live_web_processes().count(other)) << "the other context's web process was ended";
  g_object_unref(other_view);
  g_object_unref(other_context);
}

// The soft open-file limit lowered to `soft_limit` for one test, and its descriptors taken
// (duplicates of /dev/null) until only `left` are free.
class descriptors_used_up {
 public:
  descriptors_used_up(rlim_t soft_limit, std::size_t left) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft_limit, saved_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
    const int null_file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    taken_.push_back(null_file);
    for (std::size_t free = win::free_descriptors(); free > left; --free) {
      const int copy = fcntl(null_file, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) break;
      taken_.push_back(copy);
    }
  }
  ~descriptors_used_up() {
    for (int descriptor : taken_) close(descriptor);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A page asked for when the process has only a few descriptors left is refused with a warning
// (WebKit would abort the process when the page's web process starts); the open page and the
// process go on, and once descriptors are free again a page opens.
TEST_F(webkit_engine, a_page_short_of_descriptors_is_refused_alone_and_pages_open_again_once_they_are_free) {
  start();
  ASSERT_TRUE(open_page_with_frame(client));
  {
    layer_warnings warnings;
    descriptors_used_up used_up(1024, 8);
    ASSERT_LE(win::free_descriptors(), 8u);
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client, page_url(), CefBrowserSettings(), nullptr));
    drain();
    EXPECT_EQ(client->created.size(), 1u);
    EXPECT_EQ(warnings.lines.size(), 1u);
  }
  client->calls.clear();
  EXPECT_TRUE(open_page_with_frame(client));
  EXPECT_EQ(client->created.size(), 2u);
}

}  // namespace

namespace {

int root_window_scale() { return gdk_window_get_scale_factor(gdk_get_default_root_window()); }

TEST_F(webkit_engine, the_device_scale_switch_sets_the_display_scale) {
  GdkDisplay* display = gdk_display_get_default();
  const int system_scale = root_window_scale();
  struct row {
    std::vector<std::pair<std::string, std::string>> switches;
    int scale;
  };
  for (const auto& [switches, scale] : {row{{}, 2}, row{{{"--force-device-scale-factor", "1"}}, 1}}) {
    gdk_x11_display_set_window_scale(display, 2);
    start(new switches_app(switches));
    EXPECT_EQ(root_window_scale(), scale) << switches.size();
    stop();
  }
  gdk_x11_display_set_window_scale(display, system_scale);
}

TEST_F(webkit_engine, the_no_proxy_switch_keeps_pages_off_the_system_proxy) {
  test_support::local_http_server proxy;
  std::atomic<int> proxied{0};
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++proxied;
    response.set_content(page(ready("main")), "text/html; charset=utf-8");
  });
  scoped_env http_proxy("http_proxy", proxy.origin());
  scoped_env no_proxy("no_proxy", "");
  struct row {
    std::vector<std::pair<std::string, std::string>> switches;
    bool through_proxy;
  };
  for (const auto& [switches, through_proxy] : {row{{}, true}, row{{{"no-proxy-server", ""}}, false}}) {
    proxied = 0;
    start(new switches_app(switches));
    EXPECT_TRUE(open(client, page_url(), {"main"}));
    EXPECT_EQ(proxied > 0, through_proxy) << switches.size();
    client->created.clear();
    client->calls.clear();
    stop();
  }
}

}  // namespace
