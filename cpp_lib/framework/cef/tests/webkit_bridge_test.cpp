// The bridge on the real engine: pages served over HTTP on 127.0.0.1 call native
// functions from every kind of frame and get their replies in that frame.
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "cpp_lib/framework/cef/tests/webkit_shell_fixture.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/windows.h"

namespace zorvik::cef {
namespace {

// Holds what a reply script has to escape: an apostrophe, a backslash, double quotes, LF and CRLF
// line breaks, and multibyte UTF-8 sequences. The page must receive it byte for byte.
const std::string odd_reply = "it's \\ \"quoted\"\nline two\r\n \xe4\xb8\xad\xe6\x96\x87 \xe2\x80\xa8 end";

// A local HTTP server on a free port, serving fixed pages.
class page_server {
 public:
  // Binds a free loopback port and listens on its own thread. The constructor waits until the
  // server is running, so a page request made right after construction does not race the listener.
  page_server() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop comes first because listen_after_bind returns only once the server stops; joining before
  // that would block for ever.
  ~page_server() {
    server_.stop();
    thread_.join();
  }
  void page(const std::string& path, std::string html) {
    // The page is captured by value, so the handler owns its copy of the HTML.
    server_.Get(path, [html](const httplib::Request&, httplib::Response& response) {
      response.set_content(html, "text/html; charset=utf-8");
    });
  }
  // Counts requests of path.
  void beacon(const std::string& path) {
    // beacons_ is atomic because this handler runs on the server's threads while the test reads
    // the count on its own thread.
    server_.Get(path, [this](const httplib::Request&, httplib::Response& response) {
      ++beacons_;
      response.set_content("", "text/plain");
    });
  }
  int beacons() const { return beacons_; }
  // The origin carries the bound port. It serves both as the base of page URLs and as the text
  // compared against the trusted origins.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> beacons_{0};
  std::thread thread_;
};

// Only site's origin is trusted. echo records its parameter and replies "echo:" plus it, odd
// replies odd_reply, and report records its parameter with an empty reply. Pages call report to
// hand their results back to the test, so reports is what most checks read.
class webkit_bridge : public webkit_shell_test {
 protected:
  void SetUp() override {
    webkit_shell_test::SetUp();
    // When the base fixture skipped the test, the registrations are not made.
    if (IsSkipped()) return;
    web->set_trusted_origins({site.origin()});
    web->register_function("echo", [this](const std::string& param) {
      echoed.push_back(param);
      return "echo:" + param;
    });
    web->register_function("odd", [](const std::string&) { return odd_reply; });
    web->register_function("report", [this](const std::string& param) {
      reports.push_back(param);
      return std::string();
    });
    handler().on_ui_init = [this](HWND, const std::string& name, const std::string& request) {
      ui_init.push_back(name + "|" + request);
      return std::string();
    };
  }
  void open(const std::string& url) {
    // The naming callback files the new 640 x 480 windowed browser under "a_created".
    ASSERT_TRUE(web->create_browser(nullptr, url, [](CefBrowser*) { return std::string("a_created"); }, RECT{0, 0, 640, 480}));
  }
  bool reported(const std::string& text) { return std::count(reports.begin(), reports.end(), text) > 0; }
  bool reported_prefix(const std::string& prefix) {
    // rfind at position 0 matches only at the start, so this is a prefix test.
    return std::any_of(reports.begin(), reports.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
  }

  // Two servers on distinct ports give two origins, of which only site's is trusted.
  page_server site, foreign;
  std::vector<std::string> echoed, reports, ui_init;
};

// Each page's report calls the native report function with an empty callback name, so no reply
// script is run for it.
const char report_script[] = "function report(t) { ExcuteCpp('report', t, ''); }\n";

// The main frame registers itself as bridge_page, then calls echo, odd, the unregistered nobody
// and UIInt. A same-origin iframe and a srcdoc iframe also call echo. Each reply must run in the
// frame that asked. cbNever must never run, and RegisterBrowser is reachable only as a name passed
// to ExcuteCpp, not as a window property.
TEST_F(webkit_bridge, every_frame_gets_its_reply_and_the_reserved_names_work) {
  site.page("/index.html", std::string("<!doctype html><html><body><script>") + report_script +
                               "function cbMain(r) { report('main=' + r); }\n"
                               "function cbOdd(r) { report('odd=' + r); }\n"
                               "function cbNever(r) { report('never=' + r); }\n"
                               "ExcuteCpp('RegisterBrowser', 'bridge_page', '');\n"
                               "ExcuteCpp('echo', 'main', 'cbMain');\n"
                               "ExcuteCpp('odd', '', 'cbOdd');\n"
                               "ExcuteCpp('nobody', 'x', 'cbNever');\n"
                               "UIInt('{\"oper\":\"show\"}');\n"
                               "report('register_type=' + typeof window.RegisterBrowser);\n"
                               "</script>"
                               "<iframe src=\"/frame.html\"></iframe>"
                               "<iframe srcdoc=\"<script>function cb(r) { ExcuteCpp('report', 'srcdoc=' + r, ''); }"
                               " ExcuteCpp('echo', 'srcdoc', 'cb');</script>\"></iframe>"
                               "</body></html>");
  site.page("/frame.html", std::string("<!doctype html><script>") + report_script +
                               "function cb(r) { report('frame=' + r); }\nExcuteCpp('echo', 'frame', 'cb');</script>");
  open(site.origin() + "/index.html");

  // Replies arrive asynchronously, so the GUI loop is pumped until every expected report is in. On
  // timeout, the reports so far are printed.
  EXPECT_TRUE(pump_until([&] {
    return reported("main=echo:main") && reported("frame=echo:frame") && reported("srcdoc=echo:srcdoc") &&
           reported_prefix("odd=") && reported_prefix("register_type=") && !ui_init.empty();
  })) << ::testing::PrintToString(reports);
  EXPECT_TRUE(reported("odd=" + odd_reply)) << ::testing::PrintToString(reports);
  EXPECT_TRUE(reported("register_type=undefined"));
  CefRefPtr<CefBrowser> page = handler().get_browser("bridge_page");
  ASSERT_TRUE(page);
  // Registering adds a second name for the same browser that open filed as "a_created".
  EXPECT_TRUE(page->IsSame(handler().get_browser("a_created")));
  EXPECT_EQ(page->GetIdentifier(), 1);
  EXPECT_EQ(ui_init, std::vector<std::string>{"bridge_page|{\"oper\":\"show\"}"});
  EXPECT_FALSE(reported_prefix("never="));
}

// A frame from the untrusted origin calls echo and report. Neither call may be answered or even
// recorded, so reports holds only "trusted". The beacon request shows that the foreign script did
// run, so the missing reports are not because it never ran.
TEST_F(webkit_bridge, calls_from_an_untrusted_origin_are_not_answered) {
  foreign.page("/foreign.html", std::string("<!doctype html><script>") + report_script +
                                    "function cb(r) { report('foreign=' + r); }\n"
                                    "ExcuteCpp('echo', 'foreign', 'cb');\nreport('foreign-direct');\n"
                                    "new Image().src = '/ran';</script>");
  foreign.beacon("/ran");
  site.page("/index.html", std::string("<!doctype html><script>") + report_script +
                               "</script><iframe src=\"" + foreign.origin() + "/foreign.html\"></iframe>"
                               "<script>report('trusted');</script>");
  open(site.origin() + "/index.html");

  ASSERT_TRUE(pump_until([&] { return reported("trusted") && foreign.beacons() > 0; }));
  // Whatever the foreign frame sent has arrived by now; give it a moment all the same.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(echoed.empty()) << ::testing::PrintToString(echoed);
  EXPECT_EQ(reports, std::vector<std::string>{"trusted"});
}

// In C++ the page text 'a\\0b' is the JavaScript literal 'a\0b', which holds a NUL. It must arrive
// as three bytes and come back in the reply uncut.
TEST_F(webkit_bridge, a_nul_inside_an_argument_travels_whole_both_ways) {
  site.page("/index.html", std::string("<!doctype html><script>") + report_script +
                               "function cb(r) { report('reply=' + r); }\n"
                               "ExcuteCpp('echo', 'a\\0b', 'cb');</script>");
  open(site.origin() + "/index.html");

  const std::string sent("a\0b", 3);
  ASSERT_TRUE(pump_until([&] { return reported_prefix("reply="); })) << ::testing::PrintToString(reports);
  EXPECT_EQ(echoed, std::vector<std::string>{sent});
  EXPECT_TRUE(reported("reply=echo:" + sent)) << ::testing::PrintToString(reports);
}

// A reply with what the callback script has to escape; its code-page-936 bytes arrive as
// replacement characters, one for each.
const char exact_reply_text[] = "it's \\ \\' \"q\"\n\r\xe2\x80\xa8\xe2\x80\xa9 \0 \xd6\xd0 end";
const char exact_arrival_text[] = "it's \\ \\' \"q\"\n\r\xe2\x80\xa8\xe2\x80\xa9 \0 \xef\xbf\xbd\xef\xbf\xbd end";

// Both frames hold a global function and a let binding of the callback's name: each call is
// answered once, in the frame that made it.
const char exact_callbacks[] =
    "const where = window === top ? 'main' : 'sub';\n"
    "function cb(r) { report(where + ' function ' + r); }\n"
    "let held = function (r) { report(where + ' let ' + r); };\n"
    "ExcuteCpp('exact', '', 'cb');\nExcuteCpp('exact', '', 'held');\n";

TEST_F(webkit_bridge, a_reply_reaches_its_callback_exactly_and_only_in_the_calling_frame) {
  // Subtracting one from sizeof drops only the terminator, so the NUL inside the text is kept;
  // building the string from the pointer alone would stop at that NUL.
  web->register_function("exact", [](const std::string&) { return std::string(exact_reply_text, sizeof exact_reply_text - 1); });
  site.page("/index.html", std::string("<!doctype html><script>") + report_script + exact_callbacks +
                               "</script><iframe src=\"/frame.html\"></iframe>");
  site.page("/frame.html", std::string("<!doctype html><script>") + report_script + exact_callbacks + "</script>");
  open(site.origin() + "/index.html");

  const std::string arrival(exact_arrival_text, sizeof exact_arrival_text - 1);
  std::vector<std::string> expected;
  // Two frames times two callbacks give four expected reports, each tagged with its frame and
  // callback kind.
  for (const std::string where : {"main", "sub"})
    for (const char* callback : {" function ", " let "}) expected.push_back(where + callback + arrival);
  ASSERT_TRUE(pump_until([&] { return reports.size() >= expected.size(); })) << ::testing::PrintToString(reports);
  // After enough reports have arrived, 200 more ms of pumping let any reply delivered twice or to
  // the wrong frame show up as an extra entry.
  pump_until([] { return false; }, std::chrono::milliseconds(200));  // nothing more arrives
  std::vector<std::string> arrived = reports;
  // Both lists are sorted because the order in which the frames answer is not fixed.
  std::sort(arrived.begin(), arrived.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(arrived, expected);
}

// The native functions behave as the engine's own functions do, and what a page sends arrives
// whole as UTF-8 text: a lone surrogate, which UTF-8 cannot hold, as a replacement character.
TEST_F(webkit_bridge, the_native_functions_are_functions_and_page_text_arrives_as_utf8) {
  site.page("/index.html", std::string("<!doctype html><script>") + report_script +
                               "function cb(r) { report('reply=' + r); }\n"
                               "report([typeof ExcuteCpp, ExcuteCpp.name, ExcuteCpp instanceof Function,"
                               " Object.prototype.toString.call(UIInt)].join(' '));\n"
                               "ExcuteCpp.call(null, 'echo', 'by call \\ud83d\\ude00 \\ud800 end', 'cb');</script>");
  open(site.origin() + "/index.html");

  ASSERT_TRUE(pump_until([&] { return reported_prefix("reply="); })) << ::testing::PrintToString(reports);
  EXPECT_TRUE(reported("function ExcuteCpp true [object Function]")) << ::testing::PrintToString(reports);
  EXPECT_EQ(echoed, std::vector<std::string>{"by call \xf0\x9f\x98\x80 \xef\xbf\xbd end"});
}

// Replies and pushes reach a page as calls "name('text')": each runs as that script would,
// whatever the name leads to and whatever the text holds, in the order sent.
TEST_F(webkit_bridge, a_call_of_a_page_function_runs_as_its_script_would) {
  // The page defines callbacks of many kinds: a plain function, a strict function, a method, a
  // const arrow, a non-function, a thrower and objects nested 8 and 10 levels deep. It registers
  // as "calls", so the test can push to it by name once "ready" is reported.
  site.page("/index.html", std::string("<!doctype html><script>") + report_script +
                               "function cb(r) { report('cb ' + r); }\n"
                               "function strict(r) { 'use strict'; report('strict ' + (this === undefined) + ' ' + r); }\n"
                               "var app = { done(r) { report('app.done ' + (this === app) + ' ' + r); } };\n"
                               "const held = r => report('held ' + r);\n"
                               "var notfn = 5;\n"
                               "function thrower(r) { report('thrower ' + r); throw new Error(r); }\n"
                               "function nest(depth, label) { let o = { f(r) { report(label + ' ' + r); } };"
                               " while (depth--) o = { a: o }; return o; }\n"
                               "var eight = nest(6, 'eight'), ten = nest(8, 'ten');\n"
                               "ExcuteCpp('RegisterBrowser', 'calls', '');\n"
                               "report('ready');</script>");
  open(site.origin() + "/index.html");
  ASSERT_TRUE(pump_until([&] { return reported("ready") && web->get_browser("calls"); }));
  // Reports from loading are cleared, so only the pushed calls are compared.
  reports.clear();

  // A null arrival means the code reports nothing. A missing or non-function name, or a callback
  // that throws, must not stop the calls after it. A strict function sees this as undefined, and a
  // method sees its object as this.
  const struct {
    const char* code;
    const char* arrives;  // nullptr: nothing
  } cases[] = {
      {"cb('plain')", "cb plain"},
      {"window.cb('via window')", "cb via window"},
      {"app.done('x')", "app.done true x"},
      {"strict('s')", "strict true s"},
      {"held('lexical')", "held lexical"},
      {"cb('a\\x41\\u4e2d \\'q\\' \\\\ \\r\\n')", "cb aA\xe4\xb8\xad 'q' \\ \r\n"},
      {"cb('tab\\there')", "cb tab\there"},
      {"cb('\\ud83d\\ude00')", "cb \xf0\x9f\x98\x80"},
      {"missing('x')", nullptr},
      {"notfn('x')", nullptr},
      {"thrower('once')", "thrower once"},
      {"eight.a.a.a.a.a.a.f('deep')", "eight deep"},
      {"ten.a.a.a.a.a.a.a.a.f('deeper')", "ten deeper"},
      {"cb('two'); cb('three')", "cb two"},
      {"cb('last')", "cb last"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_TRUE(web->execute_js("calls", c.code)) << c.code;
    if (c.arrives) expected.push_back(c.arrives);
    // "cb('two'); cb('three')" runs both statements, so a second expected entry follows that
    // case's own.
    if (std::string(c.code).find("three") != std::string::npos) expected.push_back("cb three");
  }
  ASSERT_TRUE(pump_until([&] { return reported("cb last"); })) << ::testing::PrintToString(reports);
  // Exact equality, not a sorted one, shows the calls ran in the order they were sent.
  EXPECT_EQ(reports, expected);
}

// Each document has its own way to its callbacks: once a sub-frame and then the main frame have
// loaded new documents, replies and pushes reach the new documents' callbacks only.
TEST_F(webkit_bridge, replies_after_a_navigation_reach_the_new_documents_callbacks) {
  // Builds a page whose cb reports under label and which echoes text on load, followed by any
  // extra markup.
  const auto calling_page = [](const std::string& label, const std::string& text, const std::string& rest) {
    return std::string("<!doctype html><script>") + report_script + "function cb(r) { report('" + label +
           " ' + r); }\nExcuteCpp('echo', '" + text + "', 'cb');</script>" + rest;
  };
  site.page("/one.html", calling_page("one", "first", "<iframe src=\"/sub_one.html\"></iframe>"));
  site.page("/sub_one.html", calling_page("sub one", "sub first", ""));
  site.page("/sub_two.html", calling_page("sub two", "sub second", ""));
  site.page("/two.html", calling_page("two", "second", ""));
  open(site.origin() + "/one.html");
  ASSERT_TRUE(pump_until([&] { return reported("one echo:first") && reported("sub one echo:sub first"); }))
      << ::testing::PrintToString(reports);

  // The sub-frame is navigated from script in the main frame, then the main frame through
  // load_url. After that, a push to cb must reach only two.html's cb.
  ASSERT_TRUE(web->execute_js("a_created", "frames[0].location = '/sub_two.html'"));
  ASSERT_TRUE(pump_until([&] { return reported("sub two echo:sub second"); })) << ::testing::PrintToString(reports);
  handler().load_url("a_created", site.origin() + "/two.html");
  ASSERT_TRUE(pump_until([&] { return reported("two echo:second"); })) << ::testing::PrintToString(reports);
  ASSERT_TRUE(web->execute_js("a_created", "cb('pushed')"));
  ASSERT_TRUE(pump_until([&] { return reported("two pushed"); })) << ::testing::PrintToString(reports);
  // Extra pumping lets a reply or push reaching a stale document's cb show up as an extra entry in
  // the sorted comparison.
  pump_until([] { return false; }, std::chrono::milliseconds(200));  // nothing more arrives

  std::vector<std::string> arrived = reports;
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"one echo:first", "sub one echo:sub first", "sub two echo:sub second",
                                               "two echo:second", "two pushed"}));
}

// Pages with sub-frames close while others stay: WebKit drops a closed page's frames after
// the page, and the render side must survive that. A pop-up shares its opener's web process,
// so a fault there ends the opener's page too.
TEST_F(webkit_bridge, closing_browsers_with_frames_leaves_the_others_working_through_shutdown) {
  folder.write_file("config/config.ini", "[web]\nwnd_pop=on\n");
  // Each browser loads the page with its own name as the query string, so "echo:<name>" reports
  // its arrival.
  site.page("/framed.html", std::string("<!doctype html><script>") + report_script +
                                "function cb(r) { report(r); }\n"
                                "ExcuteCpp('echo', location.search.substring(1), 'cb');</script>"
                                "<iframe src=\"/frame.html\"></iframe><iframe srcdoc=\"<p>inner</p>\"></iframe>");
  site.page("/frame.html", "<!doctype html><p>frame</p>");
  for (const char* name : {"kept", "closed"})
    ASSERT_TRUE(web->create_browser(nullptr, site.origin() + "/framed.html?" + name,
                                    [name](CefBrowser*) { return std::string(name); }, RECT{0, 0, 320, 240}));
  // With a null naming callback, the windowless browser is filed under the empty name, which is
  // how close_browser("") reaches it below.
  ASSERT_TRUE(web->create_osr_browser(nullptr, site.origin() + "/framed.html?windowless", nullptr));
  ASSERT_TRUE(pump_until([&] { return reported("echo:kept") && reported("echo:closed") && reported("echo:windowless"); }))
      << ::testing::PrintToString(reports);
  handler().close_browser("closed");
  handler().close_browser("");  // the windowless one: filed without a name

  CefRefPtr<CefBrowser> kept = handler().get_browser("kept");
  WebKitWebView* kept_view = cef_webkit::web_view_of(kept);
  ASSERT_TRUE(kept_view);
  bool kept_process_ended = false;
  // Sets the flag if kept's web process ends. The unary + turns the captureless lambda into a
  // plain function pointer for G_CALLBACK.
  const gulong watch = g_signal_connect(kept_view, "web-process-terminated",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer ended) {
                                          *static_cast<bool*>(ended) = true;
                                        }),
                                        &kept_process_ended);
  // Lets window.open run from script without a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(kept_view), TRUE);
  kept->GetMainFrame()->ExecuteJavaScript("window.open('/framed.html?popup');", "", 0);
  // The windowless browser is already closed, so the empty name now belongs to the pop-up once it
  // has arrived.
  ASSERT_TRUE(pump_until([&] { return reported("echo:popup") && handler().get_browser(""); }));
  handler().close_browser("");  // the pop-up
  // Gives the closures 500 ms to finish before kept must still answer and its web process must
  // still be alive.
  pump_until([] { return false; }, std::chrono::milliseconds(500));

  reports.clear();
  kept->GetMainFrame()->ExecuteJavaScript("ExcuteCpp('echo', 'again', 'cb');", "", 0);
  EXPECT_TRUE(pump_until([&] { return reported("echo:again"); })) << ::testing::PrintToString(reports);
  EXPECT_FALSE(kept_process_ended);
  // The handler is disconnected before kept_process_ended goes out of scope, so the signal cannot
  // write to it afterwards.
  g_signal_handler_disconnect(kept_view, watch);
}

// A creator on a worker thread waits for the GUI thread; the GUI thread creating a
// browser meanwhile must not wait for the worker in turn.
TEST_F(webkit_bridge, browsers_requested_on_a_worker_and_on_the_gui_thread_at_once_both_arrive_named) {
  site.page("/blank.html", "<!doctype html><p>blank</p>");
  const std::string url = site.origin() + "/blank.html";
  std::atomic<bool> worker_answered{false};
  // A plain bool is enough here because it is read only after join, which orders the worker's
  // write before the read.
  bool worker_accepted = false;
  std::thread worker([&] {
    worker_accepted = web->create_browser(nullptr, url, [](CefBrowser*) { return std::string("worker"); }, RECT{0, 0, 64, 48});
    worker_answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker's request is under way
  // While the worker's creation waits for the GUI thread, this thread creates its own browser.
  // pump_until then runs the GUI loop, which both requests need before they can finish.
  EXPECT_TRUE(web->create_browser(nullptr, url, [](CefBrowser*) { return std::string("gui"); }, RECT{0, 0, 64, 48}));
  EXPECT_TRUE(pump_until([&] { return worker_answered && web->get_browser("worker") && web->get_browser("gui"); }));
  worker.join();
  EXPECT_TRUE(worker_accepted);
  // No browser filed under the empty name shows that each arrival was matched to its own naming
  // callback.
  EXPECT_FALSE(web->get_browser(""));  // no browser arrived unpredicted
}

// Left-button presses a top-level window of the test receives.
std::vector<MSG> presses;

// Records each WM_LBUTTONDOWN as a MSG and still passes every message to DefWindowProcW.
LRESULT record_presses(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) {
    MSG msg;
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    presses.push_back(msg);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A left click at (x, y) of the widget, queued as GDK queues the pointer's events.
void click_at(GtkWidget* widget, int x, int y) {
  // The press and the release are queued with coordinates relative to the widget's GDK window,
  // with the root coordinates as that window's origin plus the offset. The release carries the
  // button-1 mask because the button is held at that moment. The window is referenced because
  // gdk_event_free releases it.
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(surface));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, pointer);
    gdk_event_put(event);
    gdk_event_free(event);
  }
}

// A click on a browser inside a window: the window gets the press
// with the cursor's screen position and the page gets the click as well.
TEST_F(webkit_bridge, a_click_on_a_windowed_browser_reaches_its_top_level_window_and_the_page) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = record_presses;
  window_class.lpszClassName = L"ClickedTop";
  RegisterClassExW(&window_class);
  HWND top = CreateWindowExW(0, L"ClickedTop", L"clicked", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
  site.page("/click.html", std::string("<!doctype html><body style=\"margin:0;height:100%\"><script>") + report_script +
                               "document.addEventListener('mousedown', e => report('down ' + e.clientX + ',' + e.clientY));\n"
                               "report('ready');</script></body>");
  // The browser sits at 50,40 inside a top window at 100,100. A click at 30,20 of the web view is
  // therefore seen by the page as 30,20 and by the top window at 100 + 50 + 30, 100 + 40 + 20.
  ASSERT_TRUE(web->create_browser(top, site.origin() + "/click.html", [](CefBrowser*) { return std::string("click"); },
                                  RECT{50, 40, 350, 240}));
  GtkWindow* shown = win::gtk_window_of(top);
  ASSERT_TRUE(shown);
  // The click waits until the page is ready and the GTK window is mapped, so the event has a
  // window on screen to land in.
  ASSERT_TRUE(pump_until([&] { return reported("ready") && gtk_widget_get_mapped(GTK_WIDGET(shown)); }));

  // Through GDK's queue like a click of the X server, but immune to other tests' windows on the display.
  click_at(GTK_WIDGET(cef_webkit::web_view_of(handler().get_browser("click"))), 30, 20);

  EXPECT_TRUE(pump_until([&] { return reported("down 30,20") && !presses.empty(); })) << ::testing::PrintToString(reports);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].hwnd, top);
  // wParam 0 means no mouse button or modifier key is recorded with the press.
  EXPECT_EQ(presses[0].wParam, 0u);
  EXPECT_EQ(GET_X_LPARAM(presses[0].lParam), 100 + 50 + 30);
  EXPECT_EQ(GET_Y_LPARAM(presses[0].lParam), 100 + 40 + 20);
}

// The before-load callback sees the navigation of every frame (a login result page may load
// in a sub-frame) and stops the ones it refuses.
TEST_F(webkit_bridge, the_before_load_callback_sees_and_may_stop_the_navigations_of_every_frame) {
  std::vector<std::string> asked;
  // Every URL asked about is recorded, and any containing "refused" is stopped. Each of the three
  // frame URLs must be asked about exactly once, and the refused frame's script must never report.
  handler().on_before_load = [&](const std::string& url) {
    asked.push_back(url);
    return url.find("refused") == std::string::npos;
  };
  site.page("/outer.html", std::string("<!doctype html><script>") + report_script +
                               "</script><iframe src=\"/inner.html\"></iframe><iframe src=\"/refused.html\"></iframe>");
  site.page("/inner.html", std::string("<!doctype html><script>") + report_script + "report('inner');</script>");
  site.page("/refused.html", std::string("<!doctype html><script>") + report_script + "report('refused');</script>");
  open(site.origin() + "/outer.html");

  ASSERT_TRUE(pump_until([&] { return reported("inner"); }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(reported("refused"));
  for (const char* path : {"/outer.html", "/inner.html", "/refused.html"})
    EXPECT_EQ(std::count(asked.begin(), asked.end(), site.origin() + path), 1) << path << " " << ::testing::PrintToString(asked);
}

}  // namespace
}  // namespace zorvik::cef
