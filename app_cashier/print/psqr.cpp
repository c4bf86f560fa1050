/*
 * Renders a print page off screen in one windowless browser and hands its pixels back. psqr_t
 * forwards to a reference-counted impl. load turns the page path into a file URL, and impl posts
 * the render to the GUI thread. start_render sizes the view and loads the page while the browser
 * stays hidden. The load events mark the page loaded and unhide the browser, and OnPaint delivers
 * the first full-size frame whose last pixel shows a marker. Load errors or an unpaintable size
 * end the render through the failure callback instead.
 */
#include "app_cashier/print/psqr.h"

#include <string>
#include <utility>

#include "app_cashier/print/psqr_impl.h"
#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_url.h"
#include "platform/win/core/debug_output.h"

namespace zorvik {
namespace {

// The page's marker in the bottom-right pixel, read as a little-endian 32-bit BGRA value.
constexpr uint32_t red_marker = 0xFFFF0000;
// Either marker value ends the render in OnPaint; any other corner value keeps the render waiting
// for a later frame.
constexpr uint32_t grey_marker = 0xFFDCDCDC;
// Views run at this rate; a render wakes it only from the load end on.
constexpr int print_frame_rate = 5;

// True only says the UI thread accepted the task; the caller never learns when it ran.
bool on_gui_thread(std::function<void()> task) {
  return CefPostTask(TID_UI, new cef::post_task_t(std::move(task)));
}

// A pixel's bytes (blue, green, red, alpha) as 0xAARRGGBB.
uint32_t bgra_value(const uint8_t* pixel) {
  // Example: the bytes 00 00 FF FF give 0xFFFF0000, which is red_marker.
  return uint32_t{pixel[0]} | uint32_t{pixel[1]} << 8 | uint32_t{pixel[2]} << 16 | uint32_t{pixel[3]} << 24;
}

// Matches the dispositions whose values lie between these two, inclusive; any other disposition
// leaves the popup simply cancelled.
bool is_new_window(cef_window_open_disposition_t disposition) {
  return disposition >= WOD_NEW_FOREGROUND_TAB && disposition <= WOD_NEW_WINDOW;
}

}  // namespace

// ---- psqr_t ----

psqr_t::psqr_t() : impl_(new impl()) {}

// impl is reference counted, so the engine's own references can keep it alive after psqr_t is
// gone; closing here drops the browser so no later render starts.
psqr_t::~psqr_t() { impl_->close(); }

bool psqr_t::init(delivered_t on_delivered, failed_t on_failed) {
  return impl_->init(std::move(on_delivered), std::move(on_failed));
}

bool psqr_t::created() const { return impl_->created(); }

bool psqr_t::load(int32_t render_id, const std::wstring& page_path, int width, int height) {
  // If the path cannot be made absolute, the URL is built from the path as given.
  const std::filesystem::path page = wstring_to_utf8(page_path);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(page, error);
  return impl_->load(render_id, file_url_of(error ? page.string() : absolute.string()), width, height);
}

void psqr_t::close() { impl_->close(); }

// ---- requests ----

bool psqr_t::impl::init(delivered_t on_delivered, failed_t on_failed) {
  {
    // deliver and report_error copy the callbacks out under this mutex on the GUI thread, so
    // replacing them needs it too.
    std::lock_guard lock(mutex_);
    on_delivered_ = std::move(on_delivered);
    on_failed_ = std::move(on_failed);
  }
  // Lets a closed renderer be initialised again; created_ turns true only in OnAfterCreated.
  created_ = false;
  closed_ = false;
  CefWindowInfo window_info;
  window_info.SetAsWindowless(nullptr);
  CefBrowserSettings settings;
  settings.windowless_frame_rate = print_frame_rate;
  CefRefPtr<CefClient> client = this;
  // Creation is asynchronous: true means the engine took the request, and the print-browser
  // counter counts accepted requests, not created browsers.
  return cef::run_browser_creation([&] {
    if (!CefBrowserHost::CreateBrowser(window_info, client, "", settings, nullptr)) return false;
    ++cef::print_browser_count;
    return true;
  });
}

bool psqr_t::impl::load(int32_t task_id, const std::string& url, int width, int height) {
  // Before OnAfterCreated or after close there is no browser: false, and no callback will follow
  // for this id.
  if (!browser()) return false;
  // Holding self keeps impl alive until the posted task has run.
  CefRefPtr<impl> self = this;
  // A size the engine cannot paint still ends in a failure callback carrying the id, so the caller
  // is not left waiting.
  if (width <= 0 || height <= 0 || !cef::windowless_view_fits(width, height))
    return on_gui_thread([self, task_id] { self->refuse_render(task_id); });
  return on_gui_thread([self, task_id, url, width, height] { self->start_render(task_id, url, width, height); });
}

void psqr_t::impl::close() {
  CefRefPtr<CefBrowser> closing;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock so browser() callers on other threads see null from here on.
    closing = std::exchange(browser_, nullptr);
  }
  // An OnAfterCreated that runs later sees closed_ and does not keep its browser.
  closed_ = true;
  created_ = false;
  if (closing) closing->GetHost()->CloseBrowser(true);
}

CefRefPtr<CefBrowser> psqr_t::impl::browser() const {
  std::lock_guard lock(mutex_);
  return browser_;
}

// ---- the render, on the GUI thread ----

void psqr_t::impl::start_render(int32_t task_id, const std::string& url, int width, int height) {
  auto current = browser();
  if (!current) return;
  // Replacing the render state drops the previous render, so its late events no longer match.
  render_ = render_t{task_id, CefRect{0, 0, width, height}};
  // Makes the engine ask GetViewRect again and pick up the new size.
  current->GetHost()->WasResized();
  // Stays hidden until OnLoadEnd, so no frame of the previous page is painted for this render.
  current->GetHost()->WasHidden(true);
  current->GetMainFrame()->LoadURL(url);
}

void psqr_t::impl::refuse_render(int32_t task_id) {
  // The view rect stays empty, so GetViewRect reports no size for a refused render.
  render_ = render_t{task_id};
  report_error(ERR_FAILED);
}

void psqr_t::impl::deliver(const uint8_t* pixels, int width, int height) {
  // Both flags are set before the callback, so OnPaint and report_error ignore any later frame or
  // error of this render.
  render_->delivered = true;
  render_->finished = true;
  hide(true);  // nothing more to paint for this render
  delivered_t callback;
  {
    std::lock_guard lock(mutex_);
    callback = on_delivered_;
  }
  // Called outside the lock, so the callback runs without the mutex held.
  if (callback) callback(render_->task_id, pixels, width, height);
}

void psqr_t::impl::report_error(int error_code) {
  // Once finished, nothing more is reported, which keeps each render to at most one callback.
  if (render_->finished) return;
  render_->finished = true;
  hide(true);
  failed_t callback;
  {
    std::lock_guard lock(mutex_);
    callback = on_failed_;
  }
  if (callback) callback(render_->task_id, error_code);
}

void psqr_t::impl::hide(bool hidden) {
  if (auto current = browser()) current->GetHost()->WasHidden(hidden);
}

// ---- engine callbacks ----

void psqr_t::impl::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    browser_ = browser;
  }
  browser->GetHost()->WasHidden(true);  // no frames until a page is to be rendered
  created_ = true;
}

// A page never opens a window: a new window's address loads in the frame that asked.
bool psqr_t::impl::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& target_url,
                                 const CefString&, cef_window_open_disposition_t target_disposition, bool,
                                 CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) {
  if (is_new_window(target_disposition)) frame->LoadURL(target_url);
  // Returning true cancels the engine's popup, so no second browser is ever created.
  return true;
}

void psqr_t::impl::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame) {
  // Only the main frame starting marks the requested page as begun; until then the ends and errors
  // belong to the previous page.
  if (!render_ || !frame->IsMain()) return;
  render_->awaiting_start = false;
  render_->loaded = false;
}

void psqr_t::impl::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) {
  OutputDebugStringA("on load end\n");
  if (!render_ || render_->awaiting_start || !frame->IsMain()) return;
  // Example: an error clears loaded through load_error, so this end leaves loaded false and
  // OnPaint never delivers the page.
  if (!render_->load_error) render_->loaded = true;
  render_->load_error = false;
  render_->delivered = false;
  // Unhiding starts painting at print_frame_rate; a finished render stays hidden.
  if (!render_->finished) browser->GetHost()->WasHidden(false);
}

// An error of any frame ends the render; the previous page's errors are not this render's.
void psqr_t::impl::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int error_code, const CefString&,
                               const CefString&) {
  if (!render_ || render_->awaiting_start) return;
  report_error(error_code);
  // Set after reporting, so the OnLoadEnd that follows does not count the page as loaded.
  render_->load_error = true;
}

bool psqr_t::impl::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  OutputDebugStringA("get view rect");
  // False before any render and for a refused one; otherwise the rect is 0, 0, width, height.
  if (!render_ || render_->view_rect.width <= 0) return false;
  rect = render_->view_rect;
  return true;
}

// The engine's buffer is only read: the callback copies what it needs.
void psqr_t::impl::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t, const std::vector<CefRect>&,
                           const void* buffer, int width, int height) {
  OutputDebugStringA("on paint\n");
  OutputDebugStringA((browser->GetMainFrame()->GetURL().ToString() + "\n").c_str());
  if (!render_ || !render_->loaded || render_->delivered || render_->finished) return;
  // Frames of a stale size, left from before WasResized, are skipped.
  if (width != render_->view_rect.width || height != render_->view_rect.height || width <= 0 || height <= 0) return;
  const auto* pixels = static_cast<const uint8_t*>(buffer);
  // The last pixel starts at (width * height - 1) * 4 bytes, computed in size_t; for 300 x 500
  // that is 599996.
  const uint32_t corner = bgra_value(pixels + (static_cast<size_t>(width) * static_cast<size_t>(height) - 1) * 4);
  if (corner == red_marker || corner == grey_marker) {
    deliver(pixels, width, height);
    return;
  }
  // No marker yet means the page has not finished drawing; the next frame is checked again.
  OutputDebugStringA((std::to_string(corner) + " ").c_str());
}

}  // namespace zorvik
