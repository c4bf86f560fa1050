// The page-call bridge: render-side binding, the message it sends, dispatch on the
// browser side and the reply into the calling frame.
#include <algorithm>
#include <stdexcept>

#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/cef/tests/fixture.h"
#include "platform/win/gui_thread.h"

namespace zorvik::cef::testing {
namespace {

// Records the messages the render side sends instead of dispatching them.
class recording_client : public CefClient {
 public:
  // Returning true claims the message; it is kept here so the test can read its name and
  // arguments.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    messages.push_back(message);
    return true;
  }
  std::vector<CefRefPtr<CefProcessMessage>> messages;
};

// The browser must be made with the recording client and then announced to the app, which binds
// the page functions only for browsers it was told of.
class render_side : public shell_test {
 protected:
  void SetUp() override {
    shell_test::SetUp();
    app = new app_t();
    // The app is passed to the fake engine's initialization before any browser exists, as the
    // engine's own start-up does.
    CefInitialize(CefMainArgs(), CefSettings(), app, nullptr);
    client = new recording_client();
    browser = cef_fake::make_browser(client);
    app->OnBrowserCreated(browser);
  }

  CefRefPtr<app_t> app;
  CefRefPtr<recording_client> client;
  CefRefPtr<cef_fake::fake_browser> browser;
};

// arguments is a plain function pointer, so each case builds fresh V8 values from a capture-less
// lambda.
struct binding_case {
  const char* name;
  const char* function;
  std::vector<CefRefPtr<CefV8Value>> (*arguments)();
  // Expected type of each index from 2 on; VTYPE_NULL is an unwritten slot.
  std::vector<std::pair<cef_value_type_t, std::string>> expected;
};

TEST_F(render_side, writes_only_the_string_arguments_at_their_indices) {
  // Index 0 holds the browser id and index 1 the frame id. ExcuteCpp writes up to three string
  // arguments at 2, 3 and 4, each at its own index: a number leaves slot 2 unwritten, and a fourth
  // argument is dropped. UIInt puts its own name at 2 and its text, when that text is a string, at
  // 3.
  const binding_case cases[] = {
      {"three strings", "ExcuteCpp", [] { return strings({"fn", "{}", "cb"}); },
       {{VTYPE_STRING, "fn"}, {VTYPE_STRING, "{}"}, {VTYPE_STRING, "cb"}}},
      {"one string", "ExcuteCpp", [] { return strings({"fn"}); }, {{VTYPE_STRING, "fn"}}},
      {"number then string", "ExcuteCpp",
       [] { return CefV8ValueList{cef_fake::number(5), cef_fake::string("x")}; },
       {{VTYPE_NULL, ""}, {VTYPE_STRING, "x"}}},
      {"fourth ignored", "ExcuteCpp", [] { return strings({"a", "b", "c", "d"}); },
       {{VTYPE_STRING, "a"}, {VTYPE_STRING, "b"}, {VTYPE_STRING, "c"}}},
      {"UIInt bare", "UIInt", [] { return CefV8ValueList{}; }, {{VTYPE_STRING, "UIInt"}}},
      {"UIInt object", "UIInt", [] { return CefV8ValueList{cef_fake::object()}; }, {{VTYPE_STRING, "UIInt"}}},
      {"UIInt text", "UIInt", [] { return strings({"{\"oper\":\"show\"}"}); },
       {{VTYPE_STRING, "UIInt"}, {VTYPE_STRING, "{\"oper\":\"show\"}"}}},
  };
  // Frame 7 comes from the fixture's trusted origin, so the call is not dropped by the origin
  // check.
  auto window = window_of(browser, browser->add_frame(7, trusted + "/a.html", trusted));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client->messages.clear();
    auto result = cef_fake::call(window, c.function, c.arguments());
    EXPECT_TRUE(result.handled);
    EXPECT_FALSE(result.retval);  // evaluates to undefined in the page
    ASSERT_EQ(client->messages.size(), 1u);
    auto message = client->messages[0];
    EXPECT_EQ(message->GetName().ToString(), "js_call_cpp_msg");
    auto args = message->GetArgumentList();
    // Example "number then string": 2 + 2 = 4 arguments, with index 2 of type VTYPE_NULL and index
    // 3 holding "x".
    ASSERT_EQ(args->GetSize(), 2 + c.expected.size());
    EXPECT_EQ(args->GetInt(0), browser->GetIdentifier());
    EXPECT_EQ(args->GetInt(1), 7);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(args->GetType(2 + i), c.expected[i].first) << "index " << 2 + i;
      EXPECT_EQ(args->GetString(2 + i).ToString(), c.expected[i].second) << "index " << 2 + i;
    }
  }
}

TEST_F(render_side, binds_only_excutecpp_and_uiint) {
  auto window = window_of(browser, browser->main_frame);
  EXPECT_TRUE(window->GetValue("ExcuteCpp")->IsFunction());
  EXPECT_TRUE(window->GetValue("UIInt")->IsFunction());
  // RegisterBrowser is not a page function of its own; it is reachable only as a name passed to
  // ExcuteCpp, as the dispatch tests show.
  EXPECT_TRUE(window->GetValue("RegisterBrowser")->IsUndefined());
  EXPECT_FALSE(cef_fake::call(window, "RegisterBrowser", strings({"x"})).handled);
}

TEST_F(render_side, frame_identifier_travels_as_its_low_32_bits) {
  // 0x1234'0000'0005 keeps only its low 32 bits, 5. 0xFFFF'FFFF read as a signed 32-bit int is -1.
  auto window = window_of(browser, browser->add_frame(0x1234'0000'0005LL, "", ""));
  cef_fake::call(window, "ExcuteCpp", strings({"fn"}));
  ASSERT_EQ(client->messages.size(), 1u);
  EXPECT_EQ(client->messages[0]->GetArgumentList()->GetInt(1), 5);

  client->messages.clear();
  window = window_of(browser, browser->add_frame(0xFFFF'FFFFLL, "", ""));
  cef_fake::call(window, "ExcuteCpp", strings({"fn"}));
  EXPECT_EQ(client->messages[0]->GetArgumentList()->GetInt(1), -1);
}

TEST_F(render_side, call_from_a_destroyed_browser_is_not_handled_and_sends_nothing) {
  auto window = window_of(browser, browser->main_frame);
  // After OnBrowserDestroyed the app no longer serves calls from that browser's frames.
  app->OnBrowserDestroyed(browser);
  EXPECT_FALSE(cef_fake::call(window, "ExcuteCpp", strings({"fn", "{}", "cb"})).handled);
  EXPECT_TRUE(client->messages.empty());
}

TEST_F(render_side, device_scale_switch_follows_web_scale_setting) {
  const struct {
    const char* ini;
    bool switch_expected;
  } cases[] = {{"", true}, {"[web]\nscale=off\n", true}, {"[web]\nscale=on\n", false}, {"[web]\nscale=OFF\n", false},
               {"[web]\nscale=\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    dir.write_file("config/config.ini", c.ini);
    auto command_line = CefCommandLine::CreateCommandLine();
    app->OnBeforeCommandLineProcessing("", command_line);
    // These two switches are set whatever the scale setting is.
    EXPECT_TRUE(command_line->HasSwitch("no-proxy-server"));
    EXPECT_TRUE(command_line->HasSwitch("--disable-web-security"));
    EXPECT_EQ(command_line->HasSwitch("--force-device-scale-factor"), c.switch_expected);
    if (c.switch_expected) { EXPECT_EQ(command_line->GetSwitchValue("--force-device-scale-factor").ToString(), "1"); }
  }
}

// ---- browser side ----

class dispatch : public shell_test {
 protected:
  // The browser opened as "page" is also filed under that name. Frame 9 has the fixture's trusted
  // origin.
  void SetUp() override {
    shell_test::SetUp();
    make_shell();
    browser = open("page");
    frame = browser->add_frame(9, trusted + "/frame.html", trusted);
    window = window_of(browser, frame);
  }

  // A page call from the frame, then everything it posted.
  void page_call(std::initializer_list<std::string> args) {
    cef_fake::call(window, "ExcuteCpp", strings(args));
    // Runs the tasks the call posted, so the dispatch and the reply have happened by the time this
    // returns.
    cef_fake::run_pending();
  }

  CefRefPtr<cef_fake::fake_browser> browser;
  CefRefPtr<cef_fake::fake_frame> frame;
  CefRefPtr<CefV8Value> window;
};

TEST_F(dispatch, registered_function_answers_the_callback_in_the_calling_frame) {
  web->register_function("add", [](const std::string& param) { return param == "7" ? "3" : "?"; });
  page_call({"add", "7", "cb"});
  ASSERT_EQ(frame->executed.size(), 1u);
  EXPECT_EQ(frame->executed[0].code, "cb('3')");
  EXPECT_EQ(frame->executed[0].script_url, frame->url);
  EXPECT_EQ(frame->executed[0].start_line, 0);
  EXPECT_TRUE(browser->main_frame->executed.empty());
  // The trace line records the function name, the parameter, the callback name and the result.
  EXPECT_TRUE(log_has("ExcuteCpp:cpp_func_name[add]param_from_js[7]js_call_back_func[cb]call_back_param[3]"));
}

TEST_F(dispatch, reply_text_reaches_the_page_escaped_completely) {
  // The reply holds single quotes, escaped double quotes, a backslash, a newline, a carriage
  // return, two three-byte sequences, and other multibyte text.
  const std::string reply = "{\"msg\":\"it's \\\"q\\\" C:\\\\dir\nline\r\xe2\x80\xa8\xe2\x80\xa9 \xe4\xb8\xad\"}";
  web->register_function("f", [&](const std::string&) { return reply; });
  page_call({"f", "", "cb"});
  ASSERT_EQ(frame->executed.size(), 1u);
  EXPECT_EQ(frame->executed[0].code,
            "cb('{\"msg\":\"it\\'s \\\\\"q\\\\\" C:\\\\\\\\dir\\nline\\r\\u2028\\u2029 \xe4\xb8\xad\"}')");
}

TEST(escape_js_string, escapes_every_character_that_ends_or_changes_a_single_quoted_literal) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \"double\" text", "plain \"double\" text"},
      {"'", "\\'"},
      {"\\", "\\\\"},
      {"\\'", "\\\\\\'"},
      {"a\nb\rc", "a\\nb\\rc"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xa7", "\\u2028|\\u2029|\xe2\x80\xa7"},
      {"\xe6\x94\xb6\xe9\x93\xb6", "\xe6\x94\xb6\xe9\x93\xb6"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_js_string(c.in), c.out) << c.in;
  // js_call_code wraps the escaped text as the single-quoted argument of the named function.
  EXPECT_EQ(js_call_code("AppCallback", "{'a':1}"), "AppCallback('{\\'a\\':1}')");
}

TEST_F(dispatch, unregistered_name_is_dropped_without_trace) {
  // The log is cleared first, so any line at all would show that the unknown name left a trace.
  log.clear();
  page_call({"nobody", "{}", "cb"});
  EXPECT_TRUE(frame->executed.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(dispatch, message_handler_claims_only_its_two_messages) {
  auto call = CefProcessMessage::Create("js_call_cpp_msg");
  call->GetArgumentList()->SetInt(1, 9);
  // Both of the bridge's message names are claimed even with missing arguments. Any other name is
  // left unclaimed.
  EXPECT_TRUE(handler().OnProcessMessageReceived(browser, PID_RENDERER, call));
  EXPECT_TRUE(handler().OnProcessMessageReceived(browser, PID_RENDERER, CefProcessMessage::Create("visit_dom_msg")));
  EXPECT_FALSE(handler().OnProcessMessageReceived(browser, PID_RENDERER, CefProcessMessage::Create("other")));
}

TEST_F(dispatch, function_runs_without_page_code_when_callback_is_empty_or_frame_is_gone) {
  int calls = 0;
  web->register_function("f", [&](const std::string&) { return std::to_string(++calls); });
  // With no callback name the function still runs and is traced with an empty callback, but no
  // page code runs.
  page_call({"f", "p"});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log_has("ExcuteCpp:cpp_func_name[f]param_from_js[p]js_call_back_func[]call_back_param[1]"));

  // Off the UI thread the dispatch is posted rather than run. Erasing frame 9 before the posted
  // task runs means the function still runs (calls becomes 2) but has no frame to answer.
  cef_fake::state().on_ui_thread = false;  // the call arrives on another thread: it is posted
  cef_fake::call(window, "ExcuteCpp", strings({"f", "p", "cb"}));
  browser->frames.erase(9);  // the frame navigated away before the task ran
  cef_fake::state().on_ui_thread = true;
  cef_fake::run_pending();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(frame->executed.empty());
  EXPECT_TRUE(log_has("call_back_param[2]"));
}

TEST_F(dispatch, app_log_calls_leave_no_trace_line_and_secrets_are_masked) {
  web->register_function("app_log", [](const std::string&) { return ""; });
  // .parameter masks the parameter in the log and .result masks the result; the app_log call
  // leaves no line at all.
  web->register_function("bind_staff_ticket", [](const std::string&) { return "ok"; }, {.parameter = true});
  web->register_function("get_clipboard_text", [](const std::string&) { return "secret-clip-1234"; }, {.result = true});
  log.clear();
  page_call({"app_log", "hello", "cb"});
  EXPECT_TRUE(log.empty());
  page_call({"bind_staff_ticket", "{\"ticket\":\"T0PSECRETabcd\"}", "cb"});
  page_call({"get_clipboard_text", "", "cb"});
  for (const auto& line : log) {
    EXPECT_EQ(line.find("T0PSECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-clip"), std::string::npos) << line;
  }
  // Part of the masked result, 1234, still appears in the log, while the rest of it does not.
  EXPECT_TRUE(log_has("1234"));
  // The page itself still receives the clipboard text.
  EXPECT_EQ(frame->executed.back().code, "cb('secret-clip-1234')");
}

TEST_F(dispatch, throwing_function_is_logged_and_answers_nothing) {
  web->register_function("bad", [](const std::string&) -> std::string { throw std::runtime_error("boom"); });
  web->register_function("good", [](const std::string&) { return "fine"; });
  // The exception is caught and logged with the function's name and message, and no reply is sent.
  page_call({"bad", "{}", "cb"});
  EXPECT_TRUE(frame->executed.empty());
  EXPECT_TRUE(log_has("error: page function bad threw: boom"));
  page_call({"good", "", "cb"});
  ASSERT_EQ(frame->executed.size(), 1u);  // the bridge still serves
  EXPECT_EQ(frame->executed[0].code, "cb('fine')");
}

TEST_F(dispatch, last_registration_of_a_name_wins) {
  // A second registration under the same name replaces the first.
  web->register_function("f", [](const std::string&) { return "first"; });
  web->register_function("f", [](const std::string&) { return "second"; });
  page_call({"f", "", "cb"});
  EXPECT_EQ(frame->executed.at(0).code, "cb('second')");
}

TEST_F(dispatch, register_browser_files_the_caller_and_reserves_the_name) {
  bool reserved_called = false;
  // Handlers registered under RegisterBrowser or UIInt are never called: the built-in handling of
  // those names wins.
  web->register_function("RegisterBrowser", [&](const std::string&) { reserved_called = true; return "x"; });
  web->register_function("UIInt", [&](const std::string&) { reserved_called = true; return "x"; });
  page_call({"RegisterBrowser", "pay", "cb"});
  EXPECT_TRUE(handler().get_browser("pay")->IsSame(browser));

  auto other = open("other");
  auto other_window = window_of(other, other->main_frame);
  // Filing a second browser under "pay" moves the name to it.
  cef_fake::call(other_window, "ExcuteCpp", strings({"RegisterBrowser", "pay", "cb"}));
  cef_fake::run_pending();
  EXPECT_TRUE(handler().get_browser("pay")->IsSame(other));

  // With no on_ui_init set, a UIInt call reaches nothing and sends no reply to either browser.
  page_call({"UIInt", "{}", "cb"});
  EXPECT_FALSE(reserved_called);
  EXPECT_TRUE(frame->executed.empty());
  EXPECT_TRUE(other->main_frame->executed.empty());
}

TEST_F(dispatch, uiint_reaches_the_ui_init_callback_with_the_last_name_in_order) {
  std::vector<std::string> seen;
  handler().on_ui_init = [&](HWND, const std::string& name, const std::string& request) {
    seen.push_back(name + "|" + request);
    return std::string("ignored");
  };
  // The browser is now filed under "page", "b" and "a". on_ui_init is given the name that sorts
  // last, "page", and its return value is never sent to the page.
  page_call({"RegisterBrowser", "b", ""});
  page_call({"RegisterBrowser", "a", ""});
  cef_fake::call(window, "UIInt", strings({"{\"oper\":\"show\"}"}));
  // Through ExcuteCpp the reserved name UIInt reaches the same callback, with the parameter as the
  // request.
  page_call({"UIInt", "{\"oper\":\"hide\"}"});  // ExcuteCpp under the reserved name
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "page|{\"oper\":\"show\"}");  // "page" sorts after "a" and "b"
  EXPECT_EQ(seen[1], "page|{\"oper\":\"hide\"}");
  EXPECT_TRUE(frame->executed.empty());  // a UIInt call gets no answer

  seen.clear();
  // A browser made with the handler as client but never filed under any name gets an empty name in
  // on_ui_init.
  auto stranger = cef_fake::make_browser(&handler());
  stranger->main_frame->origin = trusted;
  app().OnBrowserCreated(stranger);
  cef_fake::call(window_of(stranger, stranger->main_frame), "UIInt", strings({"{}"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "|{}");
}

// Once the quit has begun nothing a page asks runs: functions, filing and window operations
// alike, with one line for them all.
TEST_F(dispatch, page_calls_once_the_quit_has_begun_are_dropped_with_one_line) {
  int calls = 0;
  web->register_function("f", [&](const std::string&) { ++calls; return "r"; });
  std::vector<std::string> ui_init;
  handler().on_ui_init = [&](HWND, const std::string&, const std::string& request) {
    ui_init.push_back(request);
    return std::string();
  };
  // The quit below needs a GUI thread, so the test stops if it cannot start.
  ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
  // Posting the quit message marks the quit as begun before any of the page calls run.
  PostQuitMessage(0);
  page_call({"f", "{}", "cb"});
  page_call({"RegisterBrowser", "late", "cb"});
  page_call({"f", "{}", "cb"});
  cef_fake::call(window, "UIInt", strings({"{\"oper\":\"show\"}"}));
  cef_fake::run_pending();
  win::shutdown_gui_thread();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(handler().get_browser("late"), nullptr);
  EXPECT_TRUE(ui_init.empty());
  EXPECT_TRUE(frame->executed.empty());
  // Four dropped calls produce exactly one line.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.find("page calls are dropped") != std::string::npos; }),
            1);
}

TEST_F(dispatch, calls_from_untrusted_origins_are_dropped_and_logged) {
  int calls = 0;
  web->register_function("f", [&](const std::string&) { ++calls; return "r"; });
  std::string ui_init;
  handler().on_ui_init = [&](HWND, const std::string&, const std::string& r) { ui_init = r; return r; };
  // These cover another host, a loopback address with a port, the literal "null" origin and an
  // empty origin; none of them is in the trusted list.
  const char* origins[] = {"http://evil.example", "http://127.0.0.1:9981", "null", ""};
  int frame_id = 100;
  for (const char* origin : origins) {
    SCOPED_TRACE(origin);
    auto foreign = browser->add_frame(++frame_id, std::string(origin) + "/x.html", origin);
    auto foreign_window = window_of(browser, foreign);
    cef_fake::call(foreign_window, "ExcuteCpp", strings({"f", "", "cb"}));
    // Filing, function calls and UIInt are all dropped alike for these origins.
    cef_fake::call(foreign_window, "ExcuteCpp", strings({"RegisterBrowser", "stolen", ""}));
    cef_fake::call(foreign_window, "UIInt", strings({"{}"}));
    cef_fake::run_pending();
    EXPECT_TRUE(foreign->executed.empty());
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(handler().get_browser("stolen"));
  EXPECT_TRUE(ui_init.empty());
  // The warning names the origin the call came from.
  EXPECT_TRUE(log_has("warning: page call from untrusted origin dropped[origin=http://evil.example]"));

  // Once its origin is in the list, frame 101 is served and the function runs once.
  handler().set_trusted_origins({"http://evil.example"});
  cef_fake::call(window_of(browser, browser->frames[101]), "ExcuteCpp", strings({"f", "", "cb"}));
  cef_fake::run_pending();
  EXPECT_EQ(calls, 1);
}

TEST_F(dispatch, visit_dom_message_runs_the_named_callback) {
  std::vector<std::string> visits;
  // Visitors are keyed by name; the empty name is a key like any other.
  handler().dom_visitors.set("", [&](const std::string& text) { visits.push_back("empty:" + text); });
  handler().dom_visitors.set("v", [&](const std::string& text) { visits.push_back("v:" + text); });
  auto message = CefProcessMessage::Create("visit_dom_msg");
  message->GetArgumentList()->SetString(0, "v");
  message->GetArgumentList()->SetString(1, "dom");
  // Off the UI thread the visit is posted to it; on the UI thread it runs at once.
  cef_fake::state().on_ui_thread = false;
  // A message with no arguments looks up the empty name with empty text.
  handler().OnProcessMessageReceived(browser, PID_RENDERER, CefProcessMessage::Create("visit_dom_msg"));
  handler().OnProcessMessageReceived(browser, PID_RENDERER, message);
  EXPECT_TRUE(visits.empty());
  cef_fake::state().on_ui_thread = true;
  cef_fake::run_pending();
  // Posted visits run in the order their messages arrived.
  EXPECT_EQ(visits, (std::vector<std::string>{"empty:", "v:dom"}));
  // On the UI thread the same message runs its visitor at once, making three visits.
  handler().OnProcessMessageReceived(browser, PID_RENDERER, message);
  EXPECT_EQ(visits.back(), "v:dom");
  EXPECT_EQ(visits.size(), 3u);
}

TEST_F(dispatch, message_with_only_ids_looks_up_the_empty_name) {
  std::string got = "unset";
  // A message carrying only the two ids dispatches to the empty name with an empty parameter.
  web->register_function("", [&](const std::string& param) { got = param; return "r"; });
  auto message = CefProcessMessage::Create("js_call_cpp_msg");
  message->GetArgumentList()->SetInt(0, browser->id);
  message->GetArgumentList()->SetInt(1, 9);
  EXPECT_TRUE(handler().OnProcessMessageReceived(browser, PID_RENDERER, message));
  cef_fake::run_pending();
  EXPECT_EQ(got, "");
  // With no callback name the result is not sent to the page.
  EXPECT_TRUE(frame->executed.empty());  // no callback name
}

}  // namespace
}  // namespace zorvik::cef::testing
