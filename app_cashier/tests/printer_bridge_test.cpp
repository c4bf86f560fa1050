// The printer page calls as a page makes them (the shell's bridge on the fake engine) and the
// print manager's failure notices through the real main window to "mainIndex", against a print
// server of the test's own (a private cupsd). Receipts are never rendered: a renderer that only
// records stands in for the engine's off-screen page.
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "app_cashier/print/invoice_manager.h"
#include "app_cashier/print/tests/fake_renderer.h"
#include "app_cashier/tests/main_frame_fixture.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/print/spooler.h"
#include "tests/support/test_print_server.h"
#include "tests/support/wait_until.h"

namespace cashier_testing {
namespace {

using test_support::test_print_server;

struct listed_printer {
  std::string name;
  bool is_default = false;
  bool is_offline = false;
};

// The answer enumate_printers gives for local queues in this order.
std::string printers_reply(const std::vector<listed_printer>& printers) {
  Json::Value data(Json::arrayValue);
  for (const auto& printer : printers) {
    Json::Value record;
    record["name"] = printer.name;
    record["is_local"] = true;
    record["is_default"] = printer.is_default;
    record["is_offline"] = printer.is_offline;
    data.append(record);
  }
  return zorvik::api_reply(0, "", data);
}

class printer_bridge_test : public main_frame_test {
 protected:
  static void SetUpTestSuite() { server.start(); }
  static void TearDownTestSuite() { server.stop(); }

  void SetUp() override {
    main_frame_test::SetUp();
    ASSERT_TRUE(server->started()) << "cupsd did not start; see " << server->folder() / "log";
    print::set_print_server(server->socket_path());
    app->m_pMainFrame = frame.get();
    app->register_js_api();
    core->set_main_window(window);  // as start-up does
    manager->set_renderer_factory([] { return std::make_shared<print_test::fake_renderer>(); });
    manager->start();
    open_bridge_page();
  }
  void TearDown() override {
    manager->stop();
    manager->set_renderer_factory(nullptr);
    core->set_main_window(nullptr);
    page = nullptr;
    bridge = nullptr;
    app->m_pMainFrame = nullptr;
    print::set_print_server("");
    main_frame_test::TearDown();
  }

  // The page "main", whose main frame holds the bridge.
  void open_bridge_page() {
    page = open_browser("main");
    page->main_frame->origin = page_origin;
    bridge = cef_fake::create_context(page, page->main_frame);
  }

  // What the page's callback receives for a call of `name`.
  std::string page_calls(const std::string& name, const std::string& params) {
    page->main_frame->executed.clear();
    CefV8ValueList arguments{cef_fake::string(name), cef_fake::string(params), cef_fake::string("cb")};
    cef_fake::call(bridge, "ExcuteCpp", arguments);
    cef_fake::run_pending();
    return page->main_frame->executed.empty() ? "<no callback>" : page->main_frame->executed.back().code;
  }
  static std::string answered(const std::string& answer) { return zorvik::cef::js_call_code("cb", answer); }

  static std::string receipt_params(const std::string& printer, const std::string& addon) {
    Json::Value request;
    request["name"] = printer;
    request["code"] = "<p>receipt</p>";
    request["addon"] = addon;
    return Json::writeString(Json::StreamWriterBuilder(), request);
  }

  // Runs the GUI thread (where the worker's notices arrive) until `done` holds.
  template <class Predicate>
  bool pump_until(Predicate done) {
    return test_support::wait_until([&] {
      pump();
      return done();
    });
  }

  static inline test_support::suite_print_server server;
  invoice_manager_t* const manager = invoice_manager_t::instance();
  CefRefPtr<cef_fake::fake_browser> page;
  CefRefPtr<CefV8Value> bridge;
};

TEST_F(printer_bridge_test, enumate_printers_lists_the_servers_queues_in_its_order_with_their_state) {
  test_print_server own;
  ASSERT_TRUE(own.started());
  ASSERT_TRUE(own.add_queue("list_b") && own.add_queue("list_a") && own.set_default("list_b"));
  print::set_print_server(own.socket_path());
  EXPECT_EQ(page_calls("enumate_printers", ""), answered(printers_reply({{"list_a"}, {"list_b", true}})));

  ASSERT_TRUE(own.disable("list_a"));
  EXPECT_EQ(page_calls("enumate_printers", ""), answered(printers_reply({{"list_a", false, true}, {"list_b", true}})))
      << "disabled";
  ASSERT_TRUE(own.enable("list_a") && own.reject("list_a"));
  EXPECT_EQ(page_calls("enumate_printers", ""), answered(printers_reply({{"list_a", false, true}, {"list_b", true}})))
      << "rejecting jobs";

  test_print_server empty;
  ASSERT_TRUE(empty.started());
  print::set_print_server(empty.socket_path());
  EXPECT_EQ(page_calls("enumate_printers", ""), answered(printers_reply({}))) << "a server without queues";
}

// A receipt committed through the bridge for a printer that cannot print: the print manager's
// 2029 reaches the main window, which pushes one notice to "mainIndex" (and nothing to the
// page that committed).
TEST_F(printer_bridge_test, printer_trouble_reaches_main_index_as_a_printer_failure_push) {
  struct trouble_case {
    const char* printer;
    bool disabled_queue;  // else the server has no queue of that name (the server refuses quotes)
    const char* addon;
    const char* pushed;
  };
  const trouble_case cases[] = {
      {"bridge_disabled", true, "r1",
       R"({"addon":"r1","name":"bridge_disabled","type":"printer_failure","value":2})"},
      {"it's \"quoted\"", false, "addon 'a' \"b\"",
       R"({"addon":"addon 'a' \"b\"","name":"it's \"quoted\"","type":"printer_failure","value":1})"},
  };
  auto main_index = open_browser("mainIndex");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    if (c.disabled_queue) {
      ASSERT_TRUE(server->add_queue(c.printer) && server->disable(c.printer));
    }
    main_index->main_frame->executed.clear();
    EXPECT_EQ(page_calls("printer_receipt_commit", receipt_params(c.printer, c.addon)), answered(""));
    ASSERT_TRUE(pump_until([&] { return !main_index->main_frame->executed.empty(); }));
    EXPECT_EQ(scripts(main_index), std::vector<std::string>{app_callback(c.pushed)});
    EXPECT_EQ(scripts(page), std::vector<std::string>{answered("")});
  }
}

}  // namespace
}  // namespace cashier_testing
