/*
 * Gives the UI process its CEF frame, host and browser objects over a WebKitWebView. Every call
 * that touches WebKit goes through on_gui_thread_or_queue, so it runs on the GUI thread in call
 * order whichever thread made it. Frame fields are guarded by each frame's own mutex and the frame
 * map by frames_mutex_, because CEF callers read them from other threads. Frames exist only as the
 * web process reports them through frame_ready and frame_gone. Scripts and sub-frame loads leave
 * as page messages through send_to_page, while main-frame loads, reloads and the inspector act on
 * the view itself.
 */
#include "platform/cef/webkit/browser.h"

#include <cstring>
#include <memory>

#include "platform/cef/cef_text.h"
#include "platform/cef/webkit/engine.h"
#include "platform/cef/webkit/offscreen.h"
#include "platform/cef/webkit/wire.h"
#include "platform/win/gui_thread.h"

namespace cef_webkit {
namespace {

// GLib takes only UTF-8 (code-page-936 text from files or the registry is not): invalid bytes
// become U+FFFD, and the replacement is logged.
std::string valid_utf8(const std::string& text, const char* what) {
  // Valid text comes back unchanged and unlogged; "ab\xff" comes back with its last byte replaced,
  // and `what` names the text in the warning.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  g_log(log_domain, G_LOG_LEVEL_WARNING, "%s is not valid UTF-8: invalid bytes replaced", what);
  return make_valid_utf8(text);
}

// The text up to its first NUL, where a C string ends.
std::string until_nul(std::string text) {
  // strlen stops at the first NUL, so a 3-byte "a\0b" is cut to the single byte "a".
  text.resize(std::strlen(text.c_str()));
  return text;
}

void send_message(WebKitWebView* view, const char* name, GVariant* parameters) {
  if (view) webkit_web_view_send_message_to_page(view, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

}  // namespace

// ---- frames ----

int64_t ui_frame::GetIdentifier() {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(id_);
}

CefString ui_frame::GetURL() {
  std::lock_guard lock(mutex_);
  return url_;
}

CefString ui_frame::GetSecurityOrigin() {
  std::lock_guard lock(mutex_);
  return origin_;
}

void ui_frame::set_id(guint64 id) {
  std::lock_guard lock(mutex_);
  id_ = id;
}

void ui_frame::set_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  url_ = url;
}

void ui_frame::set_origin(const std::string& origin) {
  std::lock_guard lock(mutex_);
  origin_ = origin;
}

CefRefPtr<CefBrowser> ui_frame::GetBrowser() { return browser_; }

void ui_frame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  // The main frame is always addressed by main_frame_id, whatever id its last report set; a
  // sub-frame is addressed by its reported id.
  const guint64 target = main_ ? main_frame_id : static_cast<guint64>(GetIdentifier());
  // The texts end at a NUL, as they did in a C string.
  browser_->send_to_page(execute_message, to_variant(script_request{target, until_nul(valid_utf8(code, "script")),
                                                                    until_nul(valid_utf8(script_url, "script URL")),
                                                                    start_line}));
}

void ui_frame::LoadURL(const CefString& url) {
  // Converted on the calling thread; the queued task gets its own copy of the text.
  const std::string target = valid_utf8(url, "URL");
  if (main_) {
    // The captured reference keeps the browser alive until the task runs, and the view is checked
    // then, since view_gone may have cleared it in between.
    on_gui_thread_or_queue([browser = CefRefPtr<ui_browser>(browser_), target] {
      if (browser->view()) webkit_web_view_load_uri(browser->view(), target.c_str());
    });
    return;
  }
  // A sub-frame has no view of its own: the page side gets its id and the URL as a "(ts)" message.
  browser_->send_to_page(load_url_message, g_variant_new("(ts)", static_cast<guint64>(GetIdentifier()), target.c_str()));
}

// ---- host ----

ui_host::ui_host(ui_browser* browser) : browser_(browser) {}

ui_host::~ui_host() = default;

CefRefPtr<CefBrowser> ui_host::GetBrowser() { return browser_; }

CefRefPtr<CefClient> ui_host::GetClient() { return browser_->client(); }

void ui_host::CloseBrowser(bool) {
  CefRefPtr<ui_browser> browser = browser_;
  // Always posted, even from the GUI thread, so the browser is torn down only after the current
  // call has returned.
  win::post_to_gui_thread([browser] { destroy_browser(browser); });
}

void ui_host::ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) {
  on_gui_thread_or_queue([browser = CefRefPtr<ui_browser>(browser_)] {
    if (browser->view()) webkit_web_inspector_show(webkit_web_view_get_inspector(browser->view()));
  });
}

void ui_host::with_offscreen(std::function<void(offscreen_view&)> action) {
  on_gui_thread_or_queue([browser = CefRefPtr<ui_browser>(browser_), action = std::move(action)] {
    // The off-screen view is looked up when the task runs, not when it is queued: a browser that
    // is not windowless, or has lost its view, drops the action.
    if (auto& view = browser->host()->offscreen) action(*view);
  });
}

void ui_host::WasResized() {
  with_offscreen([](offscreen_view& view) { view.resize(); });
}

void ui_host::WasHidden(bool hidden) {
  with_offscreen([hidden](offscreen_view& view) { view.set_hidden(hidden); });
}

void ui_host::SendKeyEvent(const CefKeyEvent& event) {
  with_offscreen([event](offscreen_view& view) { view.send_key(event); });
}

// The view counts clicks itself, from the presses' times and places.
void ui_host::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouse_up, int) {
  with_offscreen([=](offscreen_view& view) { view.send_click(event, type, mouse_up); });
}

void ui_host::SendMouseMoveEvent(const CefMouseEvent& event, bool mouse_leave) {
  with_offscreen([=](offscreen_view& view) { view.send_move(event, mouse_leave); });
}

void ui_host::SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) {
  with_offscreen([=](offscreen_view& view) { view.send_wheel(event, delta_x, delta_y); });
}

void ui_host::SendFocusEvent(bool set_focus) {
  with_offscreen([set_focus](offscreen_view& view) { view.send_focus(set_focus); });
}

void ui_host::SendCaptureLostEvent() {
  with_offscreen([](offscreen_view& view) { view.send_capture_lost(); });
}

void ui_host::SetMouseCursorChangeDisabled(bool disabled) {
  with_offscreen([disabled](offscreen_view& view) { view.set_cursor_change_disabled(disabled); });
}

// ---- browser ----

ui_browser::ui_browser(int id, WebKitWebView* view, CefRefPtr<CefClient> client)
    : id_(id), view_(view), client_(client), host_(new ui_host(this)), main_frame_(new ui_frame(this, main_frame_id, true)) {}

// Page calls carry only the low 32 bits of a frame's identifier: both forms find the frame.
CefRefPtr<CefFrame> ui_browser::GetFrame(int64_t identifier) {
  std::lock_guard lock(frames_mutex_);
  // The low 32 bits are compared as a signed int32: a frame with id 0x100000005 is found by
  // identifier 5 as well as by its full value.
  for (auto& [id, frame] : frames_)
    if (static_cast<int64_t>(id) == identifier || static_cast<int32_t>(id) == identifier) return frame;
  return nullptr;
}

void ui_browser::Reload() {
  on_gui_thread_or_queue([self = CefRefPtr<ui_browser>(this)] {
    if (self->view_) webkit_web_view_reload(self->view_);
  });
}

// Processes that ended are let go, so that a page moving between sites holds no more handles
// than processes.
void ui_browser::web_process_started(std::shared_ptr<win::process> process) {
  // Ended processes are pruned first, so a new process whose id matches one that already ended is
  // added, not mistaken for the old one.
  std::erase_if(web_processes_, [](const auto& known) { return !known->is_active(); });
  for (const auto& known : web_processes_)
    if (known->id() == process->id()) return;
  web_processes_.push_back(std::move(process));
}

void ui_browser::frame_ready(guint64 id, bool main, const std::string& url, const std::string& origin) {
  CefRefPtr<ui_frame> frame;
  {
    std::lock_guard lock(frames_mutex_);
    // A main report reuses the one main_frame_ object under its new id; a sub-frame report creates
    // a frame only when none exists, since frames_[id] inserts a null entry first.
    if (main) {
      frames_.clear();  // a new main document: the frames of the old one are gone
      main_frame_->set_id(id);
      frames_[id] = main_frame_;
    } else if (!frames_[id]) {
      frames_[id] = new ui_frame(this, id, false);
    }
    // The frame is taken under the map lock, and its setters then take only the frame's own lock.
    frame = frames_[id];
  }
  if (!main) frame->set_url(url);  // the main frame's URL follows the view's
  frame->set_origin(origin);
}

void ui_browser::frame_gone(guint64 id) {
  std::lock_guard lock(frames_mutex_);
  auto it = frames_.find(id);
  // The main frame is never removed here; if the gone frame was the noted opener, opener_frame
  // falls back to the main frame.
  if (it != frames_.end() && !it->second->IsMain()) frames_.erase(it);
  if (opener_ == id) opener_ = 0;
}

CefRefPtr<CefFrame> ui_browser::opener_frame() {
  // GetFrame takes frames_mutex_ itself, so this runs without holding it.
  if (opener_)
    if (CefRefPtr<CefFrame> frame = GetFrame(static_cast<int64_t>(opener_))) return frame;
  return main_frame_;
}

void ui_browser::send_to_page(const char* name, GVariant* parameters) {
  // The sink takes over a floating reference; the shared_ptr lets the copyable task carry it and
  // unrefs it when the last copy of the task is destroyed.
  std::shared_ptr<GVariant> held(g_variant_ref_sink(parameters), g_variant_unref);
  on_gui_thread_or_queue([self = CefRefPtr<ui_browser>(this), name, held] { send_message(self->view_, name, held.get()); });
}

}  // namespace cef_webkit
