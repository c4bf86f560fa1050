// Cases every engine backend passes alike. A backend's fixture provides:
//   start() / stop()        the engine's start-up (with the shell's application object) and shutdown;
//   page_origin(), page_url() where the test page lives;
//   open_page_with_frame(c) a browser of recording client c showing the test page, once its main frame and
//                           its one sub-frame have each made the page call "ready" ("main" / "sub");
//   settle(done)            runs the engine's work until done holds; false when it never does;
//   drain()                 runs the engine's pending work;
//   paint_pending(b)        lets windowless browser b paint what changed (the real engine paints by itself).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"

namespace engine_contract {

// A page call as the browser side receives it: the calling frame and the parameter text.
struct page_call {
  int frame_id = 0;
  std::string param;
};

class recording_client : public CefClient, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { created.push_back(browser); }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { closed.push_back(browser->GetIdentifier()); }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    calls.push_back({args->GetInt(1), args->GetString(3)});
    return true;
  }
  // The first call that passed param; null when none did.
  const page_call* call_with(const std::string& param) const {
    for (const auto& call : calls)
      if (call.param == param) return &call;
    return nullptr;
  }

  std::vector<CefRefPtr<CefBrowser>> created;
  std::vector<int> closed;
  std::vector<page_call> calls;
};

// A client of windowless browsers: gives the view size and keeps the size of the last frame.
class painting_client : public recording_client, public CefRenderHandler {
 public:
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = view;
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>&, const void*, int width,
               int height) override {
    painted = {width, height};
  }

  CefRect view{0, 0, 320, 200};
  CefSize painted;
};

// A painting client that, like a window drawing for one browser, gives the view size only for a
// browser it has been told about.
class own_browser_painting_client : public painting_client {
 public:
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override {
    for (const auto& own : created)
      if (own->IsSame(browser)) return painting_client::GetViewRect(browser, rect);
    return false;
  }
};

inline bool same_frame(CefRefPtr<CefFrame> a, CefRefPtr<CefFrame> b) { return a && b && a.get() == b.get(); }

template <class Backend>
class engine_contract : public Backend {
 protected:
  void TearDown() override {
    if (client) client->created.clear();  // the browsers hold the client
    Backend::TearDown();
  }
  // A windowless browser as printing uses it (frames taken from the whole view, 5 a second)
  // on about:blank; null when it was not made.
  CefRefPtr<CefBrowser> print_browser(CefRefPtr<painting_client> painter) {
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 5;
    if (!CefBrowserHost::CreateBrowser(info, painter, "about:blank", settings, nullptr) ||
        !this->settle([&] { return !painter->created.empty(); }))
      return nullptr;
    CefRefPtr<CefBrowser> browser = painter->created[0];
    painter->created.clear();  // the browser holds the client
    return browser;
  }

  CefRefPtr<recording_client> client = new recording_client();
};

TYPED_TEST_SUITE_P(engine_contract);

TYPED_TEST_P(engine_contract, browsers_are_numbered_from_one_in_creation_order_after_every_start) {
  for (int start = 0; start < 2; ++start) {
    this->start();
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), this->client, "about:blank", CefBrowserSettings(), nullptr));
    ASSERT_TRUE(this->settle([&] { return this->client->created.size() == 3; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(this->client->created[i]->GetIdentifier(), i + 1) << "start " << start;
    this->client->created.clear();
    this->stop();
  }
}

TYPED_TEST_P(engine_contract, browsers_are_refused_before_the_engine_starts_and_after_it_stops) {
  auto create = [&] { return CefBrowserHost::CreateBrowser(CefWindowInfo(), this->client, "about:blank", CefBrowserSettings(), nullptr); };
  EXPECT_FALSE(create());
  this->start();
  EXPECT_TRUE(create());
  this->stop();
  EXPECT_FALSE(create());
  this->drain();
  EXPECT_TRUE(this->client->created.empty()) << "a browser shut down before it was reported";
}

TYPED_TEST_P(engine_contract, stopping_closes_every_browser_and_the_process_stays_the_browser_process) {
  EXPECT_EQ(CefExecuteProcess(CefMainArgs(), nullptr, nullptr), -1);
  this->start();
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), this->client, "about:blank", CefBrowserSettings(), nullptr));
  ASSERT_TRUE(this->settle([&] { return this->client->created.size() == 2; }));
  this->stop();
  EXPECT_EQ(this->client->closed, (std::vector<int>{1, 2}));
}

TYPED_TEST_P(engine_contract, a_closed_browser_lets_go_of_its_client_which_may_still_hold_it) {
  this->start();
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), this->client, "about:blank", CefBrowserSettings(), nullptr));
  ASSERT_TRUE(this->settle([&] { return this->client->created.size() == 1; }));
  this->stop();
  EXPECT_TRUE(this->client->HasOneRef()) << "the closed browser and its client would keep each other alive";
}

TYPED_TEST_P(engine_contract, frames_are_found_by_their_identifier_and_by_the_low_half_that_page_calls_carry) {
  this->start();
  CefRefPtr<CefBrowser> browser = this->open_page_with_frame(this->client);
  ASSERT_TRUE(browser);
  const page_call* from_main = this->client->call_with("main");
  const page_call* from_sub = this->client->call_with("sub");
  ASSERT_TRUE(from_main && from_sub);

  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->IsMain());
  EXPECT_TRUE(same_frame(browser->GetFrame(from_main->frame_id), main));
  EXPECT_TRUE(same_frame(browser->GetFrame(main->GetIdentifier()), main));

  CefRefPtr<CefFrame> sub = browser->GetFrame(from_sub->frame_id);
  ASSERT_TRUE(sub);
  EXPECT_FALSE(sub->IsMain());
  EXPECT_TRUE(same_frame(browser->GetFrame(sub->GetIdentifier()), sub));
  EXPECT_TRUE(sub->GetBrowser()->IsSame(browser));
  EXPECT_FALSE(browser->GetFrame(0x7ffe0000));
}

// Pushes from worker threads read the frame they run in.
TYPED_TEST_P(engine_contract, a_frame_reads_its_address_and_origin_on_any_thread) {
  this->start();
  CefRefPtr<CefBrowser> browser = this->open_page_with_frame(this->client);
  ASSERT_TRUE(browser);
  CefRefPtr<CefFrame> sub = browser->GetFrame(this->client->call_with("sub")->frame_id);
  ASSERT_TRUE(sub);
  std::string main_url, main_origin, sub_origin;
  std::thread([&] {
    main_url = browser->GetMainFrame()->GetURL();
    main_origin = browser->GetMainFrame()->GetSecurityOrigin();
    sub_origin = sub->GetSecurityOrigin();
  }).join();
  EXPECT_EQ(main_url, this->page_url());
  EXPECT_EQ(main_origin, this->page_origin());
  EXPECT_EQ(sub_origin, this->page_origin());
}

TYPED_TEST_P(engine_contract, a_windowless_browser_paints_frames_of_the_size_its_render_handler_gives) {
  this->start();
  CefRefPtr<painting_client> painter = new painting_client();
  CefWindowInfo info;
  info.SetAsWindowless(nullptr);
  info.transparent_painting_enabled = 1;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, painter, "about:blank", CefBrowserSettings(), nullptr));
  ASSERT_TRUE(this->settle([&] { return !painter->created.empty(); }));
  CefRefPtr<CefBrowser> browser = painter->created[0];
  painter->created.clear();  // the browser holds the client
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  EXPECT_TRUE(host->IsWindowRenderingDisabled());
  EXPECT_EQ(host->GetClient().get(), static_cast<CefClient*>(painter.get()));
  auto painted = [&](int width, int height) {
    this->paint_pending(browser);
    return painter->painted.width == width && painter->painted.height == height;
  };
  EXPECT_TRUE(this->settle([&] { return painted(320, 200); }));
  painter->view = {0, 0, 160, 120};
  host->WasResized();
  EXPECT_TRUE(this->settle([&] { return painted(160, 120); }));
}

TYPED_TEST_P(engine_contract, a_windowless_browser_asks_its_view_size_again_once_its_client_knows_it) {
  this->start();
  CefRefPtr<own_browser_painting_client> painter = new own_browser_painting_client();
  painter->view = {0, 0, 1000, 700};  // larger than any default
  CefWindowInfo info;
  info.SetAsWindowless(nullptr);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, painter, "about:blank", CefBrowserSettings(), nullptr));
  ASSERT_TRUE(this->settle([&] { return !painter->created.empty(); }));
  CefRefPtr<CefBrowser> browser = painter->created[0];
  EXPECT_TRUE(this->settle([&] {
    this->paint_pending(browser);
    return painter->painted.width == 1000 && painter->painted.height == 700;
  })) << "painted " << painter->painted.width << "x" << painter->painted.height;
  painter->created.clear();  // the browser holds the client
}

TYPED_TEST_P(engine_contract, a_hidden_windowless_browser_paints_nothing_until_it_is_shown) {
  this->start();
  CefRefPtr<painting_client> painter = new painting_client();
  CefRefPtr<CefBrowser> browser = this->print_browser(painter);
  ASSERT_TRUE(browser);
  browser->GetHost()->WasHidden(true);
  this->drain();
  painter->painted = {};
  this->paint_pending(browser);
  this->drain();
  EXPECT_EQ(painter->painted.width, 0) << "painted while hidden";
  browser->GetHost()->WasHidden(false);
  EXPECT_TRUE(this->settle([&] {
    this->paint_pending(browser);
    return painter->painted.width == 320 && painter->painted.height == 200;
  }));
}

// A printer's worker drives its browser while the GUI thread may be waiting for the worker's lock.
TYPED_TEST_P(engine_contract, a_windowless_browser_is_driven_from_another_thread_without_waiting_for_the_gui_thread) {
  this->start();
  CefRefPtr<painting_client> painter = new painting_client();
  CefRefPtr<CefBrowser> browser = this->print_browser(painter);
  ASSERT_TRUE(browser);
  painter->view = {0, 0, 200, 100};
  std::thread worker([&] {
    browser->GetHost()->WasResized();
    browser->GetHost()->WasHidden(true);
    browser->GetMainFrame()->LoadURL(this->page_url());
    browser->GetHost()->WasHidden(false);
  });
  worker.join();  // the GUI thread runs nothing meanwhile: a waiting call would never return
  EXPECT_TRUE(this->settle([&] {
    this->paint_pending(browser);
    return painter->painted.width == 200 && painter->painted.height == 100;
  }));
}

REGISTER_TYPED_TEST_SUITE_P(engine_contract, browsers_are_numbered_from_one_in_creation_order_after_every_start,
                            browsers_are_refused_before_the_engine_starts_and_after_it_stops,
                            stopping_closes_every_browser_and_the_process_stays_the_browser_process,
                            a_closed_browser_lets_go_of_its_client_which_may_still_hold_it,
                            frames_are_found_by_their_identifier_and_by_the_low_half_that_page_calls_carry,
                            a_frame_reads_its_address_and_origin_on_any_thread,
                            a_windowless_browser_paints_frames_of_the_size_its_render_handler_gives,
                            a_windowless_browser_asks_its_view_size_again_once_its_client_knows_it,
                            a_hidden_windowless_browser_paints_nothing_until_it_is_shown,
                            a_windowless_browser_is_driven_from_another_thread_without_waiting_for_the_gui_thread);

}  // namespace engine_contract
