// The shell after its state is released for the engine's shutdown: it holds nothing of the
// engine any more, and late calls (a push from a server thread, a page call) do nothing.
#include "cpp_lib/framework/cef/tests/fixture.h"
#include "cpp_lib/framework/cef/web_impl.h"

namespace zorvik::cef::testing {
namespace {

using shell_release = shell_test;

TEST_F(shell_release, released_state_lets_go_of_the_engine_objects) {
  make_shell();
  CefRefPtr<event_handler_t> handler = &this->handler();
  CefRefPtr<app_t> app = &this->app();
  open("main");

  web->release_state();
  EXPECT_EQ(impl_of(*web), nullptr);
  CefShutdown();

  EXPECT_TRUE(handler->HasOneRef()) << "only this test still holds the event handler";
  EXPECT_TRUE(app->HasOneRef()) << "only this test still holds the application object";
}

TEST_F(shell_release, calls_after_the_release_do_nothing) {
  make_shell();
  auto browser = open("main");
  cef_fake::state().initialized = true;  // an engine still up: only the shell refuses
  web->release_state();

  EXPECT_FALSE(web->execute_js("main", "AppCallback('late')"));
  EXPECT_FALSE(web->reload("main"));
  EXPECT_FALSE(web->get_browser("main"));
  EXPECT_FALSE(web->create_browser(nullptr, trusted, [](CefBrowser*) { return std::string("late"); }, RECT{}));
  EXPECT_FALSE(web->create_osr_browser(nullptr, trusted, [](CefBrowser*) { return std::string("late"); }));
  EXPECT_FALSE(web->initialize(nullptr));
  web->register_function("late", [](const std::string&) { return std::string(); });
  web->set_trusted_origins({trusted});
  web->release_state();

  EXPECT_TRUE(browser->main_frame->executed.empty());
  EXPECT_EQ(browser->reloads, 0);
  EXPECT_EQ(cef_fake::state().browsers.size(), 1u) << "no browser was asked for";
}

}  // namespace
}  // namespace zorvik::cef::testing
