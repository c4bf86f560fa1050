// The engine contract on the fake backend.
#include "cpp_lib/framework/cef/app.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/cef/tests/engine_contract.h"

namespace {

// Gives the engine contract the hooks it asks of a backend, each driving the fake engine's queue
// by hand.
class fake_backend : public ::testing::Test {
 protected:
  // Resetting on both sides keeps browser numbering and queued tasks from leaking between tests.
  void SetUp() override { cef_fake::reset(); }
  void TearDown() override { cef_fake::reset(); }

  void start() { ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr)); }
  void stop() { CefShutdown(); }
  std::string page_origin() const { return "http://127.0.0.1:9980"; }
  std::string page_url() const { return page_origin() + "/framed.html"; }

  template <class Predicate>
  bool settle(Predicate done) {
    // One run suffices: run_pending keeps going until the queue is empty, so no later work can
    // make done true.
    cef_fake::run_pending();
    return done();
  }
  void drain() { cef_fake::run_pending(); }
  void paint_pending(CefRefPtr<CefBrowser> browser) {
    cef_fake::paint(static_cast<cef_fake::fake_browser*>(browser.get()), 0xff0000ff);
  }

  // The sub-frame's identifier does not fit in 32 bits, as the real engine's do not.
  CefRefPtr<CefBrowser> open_page_with_frame(CefRefPtr<engine_contract::recording_client> client) {
    if (!CefBrowserHost::CreateBrowser(CefWindowInfo(), client, page_url(), CefBrowserSettings(), nullptr)) return nullptr;
    cef_fake::run_pending();
    // The report just run was the newest browser, so back() is the one just created.
    CefRefPtr<cef_fake::fake_browser> browser = cef_fake::state().browsers.back();
    browser->main_frame->origin = page_origin();
    // Page calls carry only the low 32 bits, here 3, and GetFrame must still find the frame from
    // them.
    CefRefPtr<cef_fake::fake_frame> sub = browser->add_frame(0x700000003, page_origin() + "/frame.html", page_origin());
    // Each frame gets a context and calls ExcuteCpp('ready', name, '') as the served page's script
    // would.
    for (const auto& [frame, name] : {std::pair{browser->main_frame, "main"}, std::pair{sub, "sub"}}) {
      CefRefPtr<CefV8Value> window = cef_fake::create_context(browser, frame);
      cef_fake::call(window, "ExcuteCpp", {cef_fake::string("ready"), cef_fake::string(name), cef_fake::string("")});
    }
    return browser;
  }
};

}  // namespace

namespace engine_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(fake, engine_contract, ::testing::Types<fake_backend>);
}  // namespace engine_contract
