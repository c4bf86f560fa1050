// The engine's shutdown on the real engine: the shell lets go of its state, every browser
// closes, and no process the engine started is left once CefShutdown returns.
#include <httplib.h>
#include <unistd.h>

#include <thread>

#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/tests/webkit_shell_fixture.h"
#include "platform/win/core/process.h"

namespace zorvik::cef {
namespace {

// Every process this test process started and has not reaped: the engine's web and network
// processes while it runs.
std::vector<std::string> child_processes() {
  std::vector<std::string> names;
  for (const auto& child : win::child_processes(static_cast<std::uint32_t>(getpid()))) names.push_back(child.exe_file);
  return names;
}

// Adds a local HTTP server on a free loopback port whose /page counts requests, so a test can wait
// until its pages were really fetched.
class webkit_shutdown : public webkit_shell_test {
 protected:
  void SetUp() override {
    webkit_shell_test::SetUp();
    if (IsSkipped()) return;
    port = server.bind_to_any_port("127.0.0.1");
    server.Get("/page", [this](const httplib::Request&, httplib::Response& response) {
      ++pages_served;
      response.set_content("<html><body>page</body></html>", "text/html");
    });
    server_thread = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    // The server is stopped before the shell's teardown. The thread is not joinable when SetUp
    // returned early on a skip.
    if (server_thread.joinable()) {
      server.stop();
      server_thread.join();
    }
    webkit_shell_test::TearDown();
  }

  std::string page_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/page"; }

  httplib::Server server;
  int port = 0;
  std::atomic<int> pages_served{0};
  std::thread server_thread;
};

TEST_F(webkit_shutdown, closes_every_browser_and_leaves_no_webkit_process) {
  ASSERT_TRUE(web->create_browser(nullptr, page_url(), [](CefBrowser*) { return std::string("windowed"); },
                                  RECT{0, 0, 320, 240}));
  ASSERT_NE(create_osr_window(*web, RECT{0, 0, 320, 240}, "offscreen", [] {}, page_url(), false, false, false, RECT{}),
            nullptr);
  // Two pages served means both the windowed and the off-screen browser loaded, and both must be
  // filed under their names.
  ASSERT_TRUE(pump_until([&] {
    return pages_served >= 2 && web->get_browser("windowed") && web->get_browser("offscreen");
  }));
  // Child processes are checked here so that the empty list after shutdown actually shows they
  // went away.
  ASSERT_FALSE(child_processes().empty());
  // An own reference is kept because release_state drops the shell's; the handler can still be
  // asked for browsers after shutdown.
  CefRefPtr<event_handler_t> handler = impl_of(*web)->handler;

  // The state is released before CefShutdown, in the order web.h asks for.
  web->release_state();
  CefShutdown();

  EXPECT_EQ(child_processes(), std::vector<std::string>{});
  EXPECT_FALSE(handler->get_browser("windowed"));
  EXPECT_FALSE(handler->get_browser("offscreen"));
}

TEST_F(webkit_shutdown, late_pushes_and_page_windows_after_the_shutdown_do_nothing) {
  ASSERT_TRUE(web->create_browser(nullptr, page_url(), [](CefBrowser*) { return std::string("main"); },
                                  RECT{0, 0, 320, 240}));
  ASSERT_TRUE(pump_until([&] { return web->get_browser("main") != nullptr; }));
  web->release_state();
  CefShutdown();

  // Called from another thread; it answers false because the shell's state is already null.
  std::thread server_side([&] { EXPECT_FALSE(web->execute_js("main", "AppCallback('late')")); });
  server_side.join();
  EXPECT_EQ(create_osr_window(*web, RECT{0, 0, 10, 10}, "late", [] {}, page_url(), false, false, false, RECT{}),
            nullptr);
  // After shutdown the engine itself refuses a browser, not only the shell.
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), nullptr, page_url(), CefBrowserSettings(), nullptr));
  EXPECT_EQ(child_processes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvik::cef
