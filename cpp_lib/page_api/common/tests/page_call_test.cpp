// The one shape of a page function: parse, call, answer every failure with the handler's reply;
// and a table of page functions filed with the shell (fake engine).
#include "cpp_lib/page_api/common/page_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/cef/tests/fixture.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {
namespace {

// Echoes member "a" as text: throws for an "a" that is no text, or when asked to.
std::string echo(const Json::Value& request) {
  // Throws before "a" is read, so the failure reply receives this error.
  if (request.isMember("boom")) throw std::runtime_error("boom");
  return "got " + as_string(request, "a");
}

// What the failure reply was told, as text.
std::string told(const std::string& params, const std::exception* error) {
  // Shows whether page_call passed an exception: none for unparsable or non-object text, the
  // thrown error otherwise.
  return "failed [" + params + "] " + (error ? error->what() : "<no object>");
}

// Text that is not a JSON object, or carries a comment, reaches the failure reply with no error
// object; a missing "a" reads as "", while a number makes as_string throw.
TEST(page_call, answers_the_handler_or_the_failure_reply) {
  const struct {
    std::string params, reply;
  } cases[] = {
      {R"({"a":"x"})", "got x"},
      {R"({})", "got "},
      {"not json", "failed [not json] <no object>"},
      {"[1]", "failed [[1]] <no object>"},
      {"{\"a\":\"x\" // c\n}", "failed [{\"a\":\"x\" // c\n}] <no object>"},
      {R"({"a":1})", R"(failed [{"a":1}] Type is not convertible to string)"},
      {R"({"boom":1})", R"(failed [{"boom":1}] boom)"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_call(c.params, told, echo), c.reply) << c.params;
}

TEST(page_call, failure_replies_of_the_handlers) {
  const std::runtime_error error("Type is not convertible to string");
  const struct {
    const char* name;
    failure_reply_t failure;
    const std::exception* error;
    std::string reply;
  } cases[] = {
      {"params_as_value", failure_with_params("ctx::f", ""), nullptr, R"({"code":-1,"data":"","msg":"ctx::fx"})"},
      {"params_text", failure_with_params("ctx::f", "", true), &error, R"({"code":-1,"data":"\"\"","msg":"ctx::fx"})"},
      {"params_null_text", failure_with_params("ctx::f", Json::Value(), true), nullptr,
       R"({"code":-1,"data":"null","msg":"ctx::fx"})"},
      {"fixed", fixed_failure("parse json fail", "parse json exception"), &error,
       R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})"},
      {"error_text_no_object", failure_with_error_text("f failed"), nullptr, R"({"code":-1,"data":"","msg":"f failed"})"},
      {"error_text_thrown", failure_with_error_text("f failed"), &error,
       R"({"code":-1,"data":"Type is not convertible to string","msg":"f failed"})"},
  };
  // Every failure has code -1. failure_with_params appends the raw params to the context in msg,
  // e.g. "ctx::f" and "x" give "ctx::fx", and with true writes its data as JSON text;
  // fixed_failure ignores params and error; failure_with_error_text puts the error's text in data,
  // or "" when there is none.
  for (const auto& c : cases) EXPECT_EQ(c.failure("x", c.error), c.reply) << c.name;
}

class page_table_test : public cef::testing::shell_test {
 protected:
  // Each test gets a fresh shell with one "main" browser; window is its main frame's global
  // object, through which the page calls in.
  void SetUp() override {
    shell_test::SetUp();
    make_shell();
    browser = open("main");
    window = window_of(browser, browser->main_frame);
  }
  // Calls `name` from the page; the code the page's callback was run with.
  std::string page_calls(const std::string& name, const std::string& params) {
    browser->main_frame->executed.clear();
    // The page side calls ExcuteCpp with the function name, the params and "cb", the name of the
    // callback the answer is sent to.
    cef_fake::call(window, "ExcuteCpp", cef::testing::strings({name, params, "cb"}));
    // Answers are delivered through queued tasks, so those are drained before the executed code is
    // looked at.
    cef_fake::run_pending();
    // Only the last executed code counts; the list was cleared first, so an earlier call's answer
    // cannot be taken for this one.
    return browser->main_frame->executed.empty() ? std::string("<no callback>")
                                                 : browser->main_frame->executed.back().code;
  }

  std::vector<std::pair<logger::level_t, std::string>> app_log;
  logger::log_callback_t log = [this](logger::level_t level, const std::string& text) { app_log.emplace_back(level, text); };
  CefRefPtr<cef_fake::fake_browser> browser;
  CefRefPtr<CefV8Value> window;
};

TEST_F(page_table_test, each_row_logs_its_line_then_answers) {
  // Each row holds a name, a log format with %s for the params, a log level, the function, and an
  // optional masker that rewrites the params for the log only.
  const page_table_t table = {
      {"first", "first(%s)", logger::level_t::info, [](const std::string& params) { return "1:" + params; }},
      {"quiet", "", logger::level_t::info, [](const std::string&) { return std::string("q"); }},
      {"logged", "[interface=logged][params=%s]", logger::level_t::debug,
       [](const std::string& params) { return page_call(params, told, echo); }},
      {"secret", "secret(%s)", logger::level_t::info, [](const std::string& params) { return params; },
       [](const std::string& params) { return "<" + std::to_string(params.size()) + ">"; }},
  };
  register_page_table(*web, log, table);

  EXPECT_EQ(page_calls("first", "it's"), cef::js_call_code("cb", "1:it's"));
  // An empty log format logs nothing for its row.
  EXPECT_EQ(page_calls("quiet", "x"), cef::js_call_code("cb", "q"));
  EXPECT_EQ(page_calls("logged", R"({"a":"b"})"), cef::js_call_code("cb", "got b"));
  EXPECT_EQ(page_calls("logged", "[]"), cef::js_call_code("cb", "failed [[]] <no object>"));
  // The masker changes only the log line, to "secret(<3>)"; the function still gets and answers
  // "abc".
  EXPECT_EQ(page_calls("secret", "abc"), cef::js_call_code("cb", "abc"));
  // An unregistered name runs no callback and logs nothing.
  EXPECT_EQ(page_calls("absent", ""), "<no callback>");
  // The logged row's line is written before page_call runs, so the failing "[]" call still has its
  // line.
  const std::vector<std::pair<logger::level_t, std::string>> expected = {
      {logger::level_t::info, "first(it's)"},
      {logger::level_t::debug, R"([interface=logged][params={"a":"b"}])"},
      {logger::level_t::debug, "[interface=logged][params=[]]"},
      {logger::level_t::info, "secret(<3>)"},
  };
  EXPECT_EQ(app_log, expected);
}

TEST_F(page_table_test, a_row_that_throws_outside_page_call_answers_code_minus_1_with_the_text) {
  struct row {
    const char* name;
    page_function_t function;
    std::string answer;
    std::string line;
  };
  const std::vector<row> rows = {
      {"throws", [](const std::string&) -> std::string { throw std::runtime_error("boom"); }, api_reply(-1, "boom"),
       "page function throws threw: boom"},
      {"throws_other", [](const std::string&) -> std::string { throw 7; }, api_reply(-1, ""),
       "page function throws_other threw an unknown exception"},
  };
  // A std::exception answers -1 with its what() as msg; anything else answers -1 with an empty
  // msg. Each logs one error line, and nothing at the row's own level, because its format is
  // empty.
  for (const auto& [name, function, answer, line] : rows) {
    app_log.clear();
    register_page_table(*web, log, {{name, "", logger::level_t::info, function}});
    EXPECT_EQ(page_calls(name, "x"), cef::js_call_code("cb", answer)) << name;
    const std::vector<std::pair<logger::level_t, std::string>> expected = {{logger::level_t::error, line}};
    EXPECT_EQ(app_log, expected) << name;
  }
  // After both throws a new row still answers, so a throwing function leaves the bridge working.
  register_page_table(*web, log, {{"after", "", logger::level_t::info, [](const std::string&) { return std::string("ok"); }}});
  EXPECT_EQ(page_calls("after", ""), cef::js_call_code("cb", "ok")) << "the bridge still serves";
}

}  // namespace
}  // namespace zorvik
