// What the application does when its pages load, fail to load or are to be opened.
#include "app_cashier/cashier_app.h"
#include "app_cashier/main_frame.h"

namespace {

// Returns null before create_main_frame. PostMessageW with a null window posts to the calling
// thread's queue instead.
HWND main_window_of(const CpclientApp& app) { return app.m_pMainFrame ? app.m_pMainFrame->GetSafeHwnd() : nullptr; }

}  // namespace

void CpclientApp::load_complete_handler(const std::string& url) {
  m_pAppCore->page_host().load_complete(
      url,
      [this](const std::function<void()>& pushed) {
        // The start-up values are pushed before the page host's continuation runs, so the page
        // already has them.
        push_web_init_info();
        pushed();
      },
      [this](int which) { PostMessageW(main_window_of(*this), WM_PAGE_LOADED, which, 0); });
}

bool CpclientApp::load_before_handler(const std::string& url) {
  m_pAppCore->page_host().load_before(url);
  // Returns true for every url, whatever load_before does with it.
  return true;
}

void CpclientApp::load_error_handler(int code, const std::string& name, const std::string& text,
                                     const std::string& url) {
  m_pAppCore->page_host().load_failed(code, name, text, url, *m_pWeb,
                                      [this](const std::string& page, const std::string& link) {
                                        return m_pMainFrame && m_pMainFrame->open_game_link(page, link);
                                      });
}


void CpclientApp::on_create_page(const std::string& name, const std::string& url, const int&, const int&) {
  // An empty url or "blank" keeps the frame's previous m_strPageUrl. m_pMainFrame is dereferenced
  // unchecked, so this must only be reached after create_main_frame.
  if (!url.empty() && url != "blank") m_pMainFrame->m_strPageUrl = url;
  m_pMainFrame->open_page(name);
}
