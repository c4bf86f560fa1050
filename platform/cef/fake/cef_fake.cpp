#include "platform/cef/fake/cef_fake.h"

#include <algorithm>

namespace cef_fake {
namespace {

constexpr wchar_t view_window_class[] = L"CefFakeBrowserWindow";

// A windowed browser inside a parent gets a child window of its own, as the engine's does, so
// that sizing the browser never moves its parent. Null when no window can be made.
HWND create_view_window(const CefWindowInfo& info) {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = view_window_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, view_window_class, L"", static_cast<DWORD>(info.style), info.x, info.y, info.width,
                         info.height, info.parent_window, nullptr, nullptr, nullptr);
}

bool is_child_view(const CefWindowInfo& info) {
  return !info.windowless_rendering_enabled && info.parent_window && (info.style & WS_CHILD);
}

}  // namespace

CefRefPtr<CefV8Value> fake_value::GetValue(const CefString& key) {
  auto it = properties.find(key.ToString());
  return it == properties.end() ? undefined() : it->second;
}

bool fake_value::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t) {
  if (!IsObject()) return false;
  properties[key.ToString()] = value;
  return true;
}

CefRefPtr<CefV8Value> undefined() { return new fake_value(fake_value::undefined_t{}); }
CefRefPtr<CefV8Value> null() { return new fake_value(fake_value::null_t{}); }
CefRefPtr<CefV8Value> boolean(bool value) { return new fake_value(value); }
CefRefPtr<CefV8Value> number(double value) { return new fake_value(value); }
CefRefPtr<CefV8Value> string(const std::string& value) { return new fake_value(value); }
CefRefPtr<CefV8Value> object() { return new fake_value(fake_value::object_t{}); }

call_result call(CefRefPtr<CefV8Value> object, const std::string& name, const CefV8ValueList& arguments) {
  call_result result;
  CefRefPtr<CefV8Value> property = object->GetValue(name);
  auto* function = dynamic_cast<fake_value*>(property.get());
  if (!function || !function->IsFunction()) return result;
  CefString exception;
  result.handled = std::get<CefRefPtr<CefV8Handler>>(function->content)
                       ->Execute(function->function_name, object, arguments, result.retval, exception);
  result.exception = exception.ToString();
  return result;
}

fake_frame::fake_frame(fake_browser* browser, int64_t id, bool main, std::string url, std::string origin)
    : browser(browser), id(id), main(main), url(std::move(url)), origin(std::move(origin)) {}

CefRefPtr<CefBrowser> fake_frame::GetBrowser() { return browser; }

CefRefPtr<CefBrowser> fake_host::GetBrowser() { return browser; }

CefRefPtr<CefClient> fake_host::GetClient() { return browser->client; }

void fake_host::WasResized() {
  ++resized;
  if (windowless) ask_view_rect(browser);
}

fake_browser::fake_browser(int id, CefWindowInfo window_info, CefRefPtr<CefClient> client, std::string url)
    : id(id), window_info(std::move(window_info)), client(client), url(url), host(new fake_host(this)) {
  host->window = this->window_info.parent_window;
  // Without a window table (no GUI thread) the parent stands in for the browser's window.
  if (is_child_view(this->window_info)) {
    if (HWND view = create_view_window(this->window_info)) host->window = view;
  }
  host->windowless = this->window_info.windowless_rendering_enabled != 0;
  main_frame = new fake_frame(this, 1, true, url, "");
  frames[1] = main_frame;
}

// Page calls carry only the low 32 bits of a frame's identifier: both forms find the frame.
CefRefPtr<CefFrame> fake_browser::GetFrame(int64_t identifier) {
  for (auto& [id, frame] : frames)
    if (id == identifier || static_cast<int32_t>(id) == identifier) return frame;
  return nullptr;
}

bool fake_browser::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  sent_messages.push_back(message);
  if (target != PID_BROWSER || !client) return false;
  client->OnProcessMessageReceived(this, PID_RENDERER, message);
  return true;
}

CefRefPtr<fake_frame> fake_browser::add_frame(int64_t frame_id, const std::string& frame_url,
                                              const std::string& origin) {
  CefRefPtr<fake_frame> frame = new fake_frame(this, frame_id, false, frame_url, origin);
  frames[frame_id] = frame;
  return frame;
}

engine& state() {
  static engine instance;
  return instance;
}

namespace {

void let_go_of_browsers(engine& engine) {
  for (auto& browser : engine.browsers) {
    browser->client = nullptr;
    browser->host->devtools.clear();
  }
  engine.browsers.clear();
}

}  // namespace

void reset() {
  let_go_of_browsers(state());
  state() = engine();
}

int run_pending() {
  int ran = 0;
  while (!state().queue.empty()) {
    auto task = std::move(state().queue.front());
    state().queue.pop_front();
    task();
    ++ran;
  }
  return ran;
}

namespace {

// A frame's script context. The frame owns it, so it points back without a reference.
class fake_context : public CefV8Context {
 public:
  explicit fake_context(fake_frame* frame) : frame(frame), global(object()) {}
  CefRefPtr<CefBrowser> GetBrowser() override { return frame->GetBrowser(); }
  CefRefPtr<CefFrame> GetFrame() override { return frame; }
  CefRefPtr<CefV8Value> GetGlobal() override { return global; }

  fake_frame* frame;
  CefRefPtr<CefV8Value> global;
};

CefRefPtr<CefRenderProcessHandler> render_handler() {
  return state().app ? state().app->GetRenderProcessHandler() : nullptr;
}

}  // namespace

CefRefPtr<CefV8Value> create_context(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame) {
  CefRefPtr<fake_context> context = new fake_context(frame.get());
  frame->context = context;
  if (auto handler = render_handler()) handler->OnContextCreated(browser, frame, context);
  return context->global;
}

namespace {

CefRefPtr<CefRenderHandler> render_handler_of(fake_browser& browser) {
  return browser.client ? browser.client->GetRenderHandler() : nullptr;
}

}  // namespace

bool ask_view_rect(CefRefPtr<fake_browser> browser) {
  auto handler = render_handler_of(*browser);
  CefRect rect;
  if (!handler || !handler->GetViewRect(browser, rect)) return false;
  browser->host->view_rect = rect;
  return true;
}

std::vector<uint32_t> paint(CefRefPtr<fake_browser> browser, uint32_t pixel) {
  const CefRect view = browser->host->view_rect;
  std::vector<uint32_t> frame(static_cast<size_t>(std::max(view.width, 0)) * std::max(view.height, 0), pixel);
  paint_frame(browser, frame, view.width, view.height);
  return frame;
}

void paint_frame(CefRefPtr<fake_browser> browser, const std::vector<uint32_t>& frame, int width, int height,
                 std::vector<CefRect> dirty) {
  if (browser->host->hidden) return;
  if (dirty.empty()) dirty.push_back(CefRect{0, 0, width, height});
  if (auto handler = render_handler_of(*browser)) handler->OnPaint(browser, PET_VIEW, dirty, frame.data(), width, height);
}

namespace {

CefRefPtr<CefLoadHandler> load_handler_of(fake_browser& browser) {
  return browser.client ? browser.client->GetLoadHandler() : nullptr;
}

}  // namespace

void start_load(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame) {
  if (auto handler = load_handler_of(*browser)) handler->OnLoadStart(browser, frame);
}

void end_load(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame, int http_status_code) {
  if (auto handler = load_handler_of(*browser)) handler->OnLoadEnd(browser, frame, http_status_code);
}

void fail_load(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame, int error_code) {
  if (auto handler = load_handler_of(*browser)) handler->OnLoadError(browser, frame, error_code, "", frame->url);
}

bool request_popup(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame, const std::string& url,
                   cef_window_open_disposition_t disposition) {
  auto handler = browser->client ? browser->client->GetLifeSpanHandler() : nullptr;
  if (!handler) return false;
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client = browser->client;
  CefBrowserSettings settings;
  bool no_javascript_access = false;
  return handler->OnBeforePopup(browser, frame, url, "", disposition, true, window_info, client, settings,
                                &no_javascript_access);
}

void change_cursor(CefRefPtr<fake_browser> browser, cef_cursor_type_t type) {
  if (browser->host->cursor_change_disabled) return;
  if (auto handler = render_handler_of(*browser))
    handler->OnCursorChange(browser, cursor_handle_of(type), type, CefCursorInfo());
}

void show_popup(CefRefPtr<fake_browser> browser, const CefRect& rect) {
  if (auto handler = render_handler_of(*browser)) {
    handler->OnPopupShow(browser, true);
    handler->OnPopupSize(browser, rect);
  }
}

void hide_popup(CefRefPtr<fake_browser> browser) {
  if (auto handler = render_handler_of(*browser)) handler->OnPopupShow(browser, false);
}

CefRefPtr<fake_browser> make_browser(CefRefPtr<CefClient> client, const std::string& url) {
  CefRefPtr<fake_browser> browser = new fake_browser(state().next_browser_id++, CefWindowInfo(), client, url);
  state().browsers.push_back(browser);
  return browser;
}

}  // namespace cef_fake

// ---- the engine entry points, faked ----

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  return new cef_fake::fake_value(handler, name.ToString());
}

bool CefPostTask(CefThreadId, CefRefPtr<CefTask> task) {
  cef_fake::state().queue.push_back([task] { task->Execute(); });
  return true;
}

bool CefCurrentlyOn(CefThreadId) { return cef_fake::state().on_ui_thread; }

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefRequestContext>) {
  auto& engine = cef_fake::state();
  if (engine.refuse_creation || !engine.initialized) return false;
  CefRefPtr<cef_fake::fake_browser> browser =
      new cef_fake::fake_browser(engine.next_browser_id++, window_info, client, url);
  browser->settings = settings;
  engine.browsers.push_back(browser);
  engine.queue.push_back([browser] {
    if (auto handler = cef_fake::state().app ? cef_fake::state().app->GetRenderProcessHandler() : nullptr)
      handler->OnBrowserCreated(browser);
    if (auto life_span = browser->client ? browser->client->GetLifeSpanHandler() : nullptr)
      life_span->OnAfterCreated(browser);
    // A render handler may answer for its browser only once it knows it.
    if (browser->host->windowless) cef_fake::ask_view_rect(browser);
  });
  return true;
}

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return cef_fake::state().execute_process_result; }

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> app, void*) {
  auto& engine = cef_fake::state();
  if (engine.refuse_initialize) return false;
  engine.app = app;
  engine.settings = settings;
  engine.initialized = true;
  return true;
}

void CefShutdown() {
  auto& engine = cef_fake::state();
  // As the real engine does, every browser's client hears it close before the engine goes.
  for (const auto& browser : std::vector(engine.browsers)) {
    if (auto life_span = browser->client ? browser->client->GetLifeSpanHandler() : nullptr) {
      life_span->DoClose(browser);
      life_span->OnBeforeClose(browser);
    }
  }
  cef_fake::let_go_of_browsers(engine);
  engine.queue.clear();
  engine.app = nullptr;
  engine.initialized = false;
  engine.next_browser_id = 1;  // a restarted engine numbers from 1 again
}

// The fake engine runs no processes.
void cef_end_engine_processes_now() {}
