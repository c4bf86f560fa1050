// The renderer's browser client. Its render state lives on the GUI thread, where the posted
// render requests and every engine callback run; only the browser reference is shared.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "app_cashier/print/psqr.h"
#include "platform/cef/cef_client.h"

namespace zorvik {

class psqr_t::impl : public CefClient, public CefLoadHandler, public CefLifeSpanHandler, public CefRenderHandler {
 public:
  bool init(delivered_t on_delivered, failed_t on_failed);
  bool load(int32_t task_id, const std::string& url, int width, int height);
  void close();
  bool created() const { return created_; }

  // CefClient: print pages get no page calls.
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) override {
    return false;
  }

  // CefLoadHandler
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                   const CefString& error_text, const CefString& failed_url) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                     const CefString& target_frame_name, cef_window_open_disposition_t target_disposition,
                     bool user_gesture, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;

  // CefRenderHandler
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
               const void* buffer, int width, int height) override;

 private:
  // One render: a page requested at a view size for a task.
  struct render_t {
    int32_t task_id = 0;
    CefRect view_rect;
    // Until the main frame starts the requested page, load events are the previous page's.
    bool awaiting_start = true;
    bool load_error = false;
    bool loaded = false;
    bool delivered = false;
    // A callback was made: the render is over.
    bool finished = false;
  };

  CefRefPtr<CefBrowser> browser() const;
  // GUI thread.
  void start_render(int32_t task_id, const std::string& url, int width, int height);
  void refuse_render(int32_t task_id);
  void deliver(const uint8_t* pixels, int width, int height);
  void report_error(int error_code);
  void hide(bool hidden);

  mutable std::mutex mutex_;
  CefRefPtr<CefBrowser> browser_;
  delivered_t on_delivered_;
  failed_t on_failed_;
  std::atomic<bool> created_{false};
  std::atomic<bool> closed_{false};
  std::optional<render_t> render_;
};

}  // namespace zorvik
