/*
 * The render side keeps a locked list of live browsers, filled and emptied by the engine's created
 * and destroyed callbacks, and find_browser looks one up by identifier. In every new script
 * context, OnContextCreated binds the two page functions, each to its own js_handler_t holding the
 * frame's and browser's identifiers and a pointer to find_browser. A page call then finds its
 * browser and sends the browser process a message whose argument list packs identifiers, function
 * name and text arguments.
 */
#include "cpp_lib/framework/cef/app.h"

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util_config.h"

namespace zorvik::cef {

app_t::delegate_render_t::delegate_render_t() {
  // js_handler_t objects keep a pointer to this std::function, so the delegate must outlive every
  // handler; the search scans the whole list under its lock.
  find_browser = [this](int id) -> CefRefPtr<CefBrowser> {
    std::lock_guard lock(live_browsers.mutex);
    for (const auto& browser : live_browsers.data)
      if (browser->GetIdentifier() == id) return browser;
    return nullptr;
  };
}

void app_t::delegate_render_t::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  std::lock_guard lock(live_browsers.mutex);
  live_browsers.data.push_back(browser);
}

void app_t::delegate_render_t::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  std::lock_guard lock(live_browsers.mutex);
  // Only the first entry the same as the browser is removed.
  for (auto it = live_browsers.data.begin(); it != live_browsers.data.end(); ++it) {
    if ((*it)->IsSame(browser)) {
      live_browsers.data.erase(it);
      return;
    }
  }
}

app_t::app_t() : render_delegate(new delegate_render_t()) {}

void app_t::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> command_line) {
  for (const char* name :
       {"--disable-extensions", "no-proxy-server", "--disable-gpu", "--disable-web-security",
        "--allow-running-insecure-content"})
    command_line->AppendSwitch(name);
  // A missing key reads as "off", pinning the device scale to 1; any other value leaves the scale
  // to the engine.
  const std::string scale = sys_util::read_config_ini(L"web", L"scale", L"off");
  if (scale == "off") command_line->AppendSwitchWithValue("--force-device-scale-factor", "1");
}

void app_t::OnBrowserCreated(CefRefPtr<CefBrowser> browser) { render_delegate->OnBrowserCreated(browser); }

void app_t::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { render_delegate->OnBrowserDestroyed(browser); }

void app_t::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context) {
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  for (const char* name : {excute_cpp_function, ui_int_function}) {
    // One handler per function and frame, each carrying that frame's and browser's identifiers.
    CefRefPtr<CefV8Handler> handler =
        new js_handler_t(frame->GetIdentifier(), browser->GetIdentifier(), &render_delegate->find_browser);
    global->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
  }
}

js_handler_t::js_handler_t(int64_t frame_id, int32_t browser_id, std::function<CefRefPtr<CefBrowser>(int)>* find_browser)
    : frame_id(frame_id), browser_id(browser_id), find_browser(find_browser) {}

bool js_handler_t::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                           CefRefPtr<CefV8Value>&, CefString&) {
  // False once the render side no longer lists the browser.
  CefRefPtr<CefBrowser> browser = (*find_browser)(browser_id);
  if (!browser) return false;
  const bool is_ui_int = name.ToString() == ui_int_function;
  if (!is_ui_int && name.ToString() != excute_cpp_function) return false;

  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(js_call_cpp_msg);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, browser_id);
  // Only the low 32 bits of the frame identifier travel; the browser side widens them back to
  // int64_t for GetFrame.
  args->SetInt(1, static_cast<int32_t>(static_cast<uint32_t>(frame_id)));
  // A missing or non-string argument leaves its slot unset.
  auto string_argument = [&](size_t i) { return arguments.size() > i && arguments[i]->IsString(); };
  if (is_ui_int) {
    args->SetString(2, ui_int_function);
    if (string_argument(0)) args->SetString(3, arguments[0]->GetStringValue());
  } else {
    // ExcuteCpp's arguments 0 to 2 go to slots 2 to 4, which the browser side reads as function
    // name, parameter and callback name; UIInt puts its own name in slot 2 and its first argument
    // in slot 3.
    for (size_t i = 0; i < 3; ++i)
      if (string_argument(i)) args->SetString(2 + i, arguments[i]->GetStringValue());
  }
  // Sent without waiting for a reply; a reply comes back to the page as script the browser side
  // runs in the frame.
  browser->SendProcessMessage(PID_BROWSER, message);
  return true;
}

}  // namespace zorvik::cef
