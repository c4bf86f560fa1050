#include "platform/cef/webkit/render_extension.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cef/webkit/wire.h"

#include <JavaScriptCore/JavaScript.h>

namespace cef_webkit {
namespace {

CefRefPtr<CefRenderProcessHandler> render_handler;
// The context whose functions CreateFunction makes: the one being set up.
thread_local JSGlobalContextRef current_context = nullptr;

JSValueRef make_string(JSContextRef context, const char* text) {
  JSStringRef string = JSStringCreateWithUTF8CString(text);
  JSValueRef value = JSValueMakeString(context, string);
  JSStringRelease(string);
  return value;
}

// The whole text as UTF-8: a NUL inside it is a character like any other, a lone surrogate
// becomes U+FFFD.
std::string utf8_of(const JSChar* units, size_t size) {
  std::string text;
  text.reserve(size);
  char bytes[6];
  for (size_t i = 0; i < size; ++i) {
    gunichar c = units[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool paired = c < 0xDC00 && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
      c = paired ? 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00) : 0xFFFD;
    }
    if (c < 0x80) text += static_cast<char>(c);
    else text.append(bytes, static_cast<size_t>(g_unichar_to_utf8(c, bytes)));
  }
  return text;
}

// A script value kept alive, with its context, while held.
class held_value {
 public:
  held_value(JSContextRef context, JSValueRef value)
      : context_(JSGlobalContextRetain(JSContextGetGlobalContext(context))), value_(value) {
    JSValueProtect(context_, value_);
  }
  ~held_value() {
    JSValueUnprotect(context_, value_);
    JSGlobalContextRelease(context_);
  }
  held_value(const held_value&) = delete;
  held_value& operator=(const held_value&) = delete;

  JSGlobalContextRef context() const { return context_; }
  JSValueRef value() const { return value_; }
  // The value as an object; only for a value known to be one.
  JSObjectRef object() const { return const_cast<JSObjectRef>(value_); }

 private:
  JSGlobalContextRef context_;
  JSValueRef value_;
};

// A script value through the engine's own API. A value given to a native function is alive
// while the call runs: it is held only when something keeps it past the call (keep()).
class js_value : public CefV8Value {
 public:
  enum class lifetime { held, call };
  js_value(JSContextRef context, JSValueRef value, lifetime kept = lifetime::held) : context_(context), value_(value) {
    if (kept == lifetime::held) keep();
  }

  void keep() {
    if (held_) return;
    held_.emplace(context_, value_);
    context_ = held_->context();
  }

  bool IsUndefined() override { return JSValueIsUndefined(context(), value()); }
  bool IsString() override { return JSValueIsString(context(), value()); }
  bool IsFunction() override { return object() && JSObjectIsFunction(context(), object()); }
  bool IsObject() override { return JSValueIsObject(context(), value()); }
  CefString GetStringValue() override {
    if (!IsString()) return {};
    JSStringRef string = JSValueToStringCopy(context(), value(), nullptr);
    if (!string) return {};
    std::string text = utf8_of(JSStringGetCharactersPtr(string), JSStringGetLength(string));
    JSStringRelease(string);
    return text;
  }
  bool HasValue(const CefString& key) override {
    if (!object()) return false;
    JSStringRef name = JSStringCreateWithUTF8CString(key.c_str());
    const bool has = JSObjectHasProperty(context(), object(), name);
    JSStringRelease(name);
    return has;
  }
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    if (!object()) return nullptr;
    JSStringRef name = JSStringCreateWithUTF8CString(key.c_str());
    JSValueRef property = JSObjectGetProperty(context(), object(), name, nullptr);
    JSStringRelease(name);
    return new js_value(context(), property ? property : JSValueMakeUndefined(context()));
  }
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t) override {
    auto* native = dynamic_cast<js_value*>(value.get());
    if (!object() || !native) return false;
    JSStringRef name = JSStringCreateWithUTF8CString(key.c_str());
    JSObjectSetProperty(context(), object(), name, native->value(), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    return true;
  }

 private:
  JSObjectRef object() { return JSValueIsObject(context(), value()) ? const_cast<JSObjectRef>(value_) : nullptr; }

  JSContextRef context() const { return context_; }
  JSValueRef value() const { return value_; }

  JSContextRef context_;
  JSValueRef value_;
  std::optional<held_value> held_;
};

// A document's way to its page functions: the caller (function_caller_source), a native entry
// through which a reply's call runs as one call into the engine, and the names replies call as
// script strings (a document's replies name the same few callbacks again and again).
class document_caller {
 public:
  // The longest path of names the caller looks up; the names of one call stay held while it runs,
  // as the oldest kept name goes first.
  static constexpr size_t longest_path = 8;

  document_caller(JSGlobalContextRef context, JSObjectRef caller, JSObjectRef entry)
      : caller(context, caller), entry(context, entry) {}

  JSValueRef name_value(const std::string& name) {
    for (const auto& [text, value] : names_)
      if (text == name) return value->value();
    if (names_.size() == longest_path) names_.erase(names_.begin());
    JSGlobalContextRef context = caller.context();
    names_.emplace_back(name, std::make_unique<held_value>(context, make_string(context, name.c_str())));
    return names_.back().second->value();
  }

  const held_value caller;
  const held_value entry;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<held_value>>> names_;
};

class render_browser;

class render_frame : public CefFrame {
 public:
  render_frame(render_browser* browser, WebKitFrame* frame, JSCContext* context, JSGlobalContextRef global,
               std::string origin);
  ~render_frame() override {
    g_object_unref(context_);
    JSGlobalContextRelease(global_);
  }

  int64_t GetIdentifier() override { return static_cast<int64_t>(id_); }
  bool IsMain() override { return main_; }
  CefString GetURL() override { return url_; }
  CefString GetSecurityOrigin() override { return origin_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void LoadURL(const CefString& url) override;
  CefRefPtr<CefV8Context> GetV8Context() override;

  JSGlobalContextRef global_context() const { return global_; }

 private:
  CefRefPtr<CefBrowser> browser_;
  guint64 id_;
  bool main_;
  std::string url_;
  std::string origin_;
  JSCContext* context_;
  JSGlobalContextRef global_;
};

class render_context : public CefV8Context {
 public:
  render_context(CefRefPtr<CefBrowser> browser, CefRefPtr<render_frame> frame) : browser_(browser), frame_(frame) {}
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override {
    JSGlobalContextRef context = frame_->global_context();
    return new js_value(context, JSContextGetGlobalObject(context));
  }

 private:
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<render_frame> frame_;
};

void forget_frame(gpointer browser, GObject* gone);

class render_browser : public CefBrowser {
 public:
  explicit render_browser(WebKitWebPage* page) : page_(page), id_(static_cast<int>(webkit_web_page_get_id(page))) {}
  // WebKit may drop a page's frames after the page itself: they must not report to a
  // browser that is gone.
  ~render_browser() override {
    for (const auto& [id, frame] : frames) g_object_weak_unref(G_OBJECT(frame), forget_frame, this);
  }

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  void Reload() override {}
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    if (target != PID_BROWSER || !page_) return false;
    GVariant* arguments = to_variant(*message->GetArgumentList());
    webkit_web_page_send_message_to_view(page_, webkit_user_message_new(message->GetName().c_str(), arguments),
                                         nullptr, nullptr, nullptr);
    return true;
  }

  WebKitWebPage* page() const { return page_; }
  void page_gone() { page_ = nullptr; }
  // The frames of this page by id; a frame leaves when WebKit drops it.
  std::map<guint64, WebKitFrame*> frames;
  // Each frame's function caller (function_caller_source) in its current document.
  std::map<guint64, std::unique_ptr<document_caller>> callers;

  // Null removes the frame's caller.
  void set_caller(guint64 frame, std::unique_ptr<document_caller> caller) {
    if (caller) callers[frame] = std::move(caller);
    else callers.erase(frame);
  }
  document_caller* caller_of(guint64 frame) const {
    auto it = callers.find(frame);
    return it == callers.end() ? nullptr : it->second.get();
  }
  guint64 main_frame = 0;

 private:
  WebKitWebPage* page_;
  int id_;
};

std::map<WebKitWebPage*, CefRefPtr<render_browser>> browsers;

// The layer's identifier of a frame. WebKit's identifier holds the frame's number in its
// high half and the process in its low half; page calls carry only the low 32 bits of a
// frame identifier, so the halves are swapped to keep frames apart there.
guint64 frame_id_of(WebKitFrame* frame) {
  const guint64 id = webkit_frame_get_id(frame);
  return (id >> 32) | (id << 32);
}

render_frame::render_frame(render_browser* browser, WebKitFrame* frame, JSCContext* context, JSGlobalContextRef global,
                           std::string origin)
    : browser_(browser),
      id_(frame_id_of(frame)),
      main_(webkit_frame_is_main_frame(frame)),
      url_(webkit_frame_get_uri(frame) ? webkit_frame_get_uri(frame) : ""),
      origin_(std::move(origin)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      global_(JSGlobalContextRetain(global)) {}

CefRefPtr<CefBrowser> render_frame::GetBrowser() { return browser_; }

// Code of the shape "name('text')" or "a.b.name('text')": a call of a function the page holds,
// with one single-quoted string, read as the engine's UTF-16 text.
struct string_call {
  std::vector<std::string> path;
  std::u16string argument;
};

bool is_identifier(std::string_view name) {
  auto starts = [](char c) { return g_ascii_isalpha(c) || c == '_' || c == '$'; };
  return !name.empty() && starts(name.front()) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return starts(c) || g_ascii_isdigit(c); });
}

void append_utf16(std::u16string& out, gunichar c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// The text of a single-quoted literal's inside, as the script would read it: escapes give
// UTF-16 code units. Nothing for an escape or character this reading does not take (the code
// is then run as script).
std::optional<std::u16string> literal_text(std::string_view inside) {
  std::u16string text;
  text.reserve(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (c == '\'') return std::nullopt;
    if (c == '\r' || c == '\n') return std::nullopt;
    if (static_cast<unsigned char>(c) >= 0x80) {
      const gunichar decoded = g_utf8_get_char_validated(inside.data() + i, static_cast<gssize>(inside.size() - i));
      if (decoded == static_cast<gunichar>(-1) || decoded == static_cast<gunichar>(-2)) return std::nullopt;
      append_utf16(text, decoded);
      i += static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(c)]) - 1;
      continue;
    }
    if (c != '\\') {
      text += static_cast<char16_t>(c);
      continue;
    }
    if (++i == inside.size()) return std::nullopt;
    const char escaped = inside[i];
    if (escaped == '\\' || escaped == '\'') {
      text += static_cast<char16_t>(escaped);
    } else if (escaped == 'r' || escaped == 'n') {
      text += escaped == 'r' ? u'\r' : u'\n';
    } else if (escaped == 'x' || escaped == 'u') {
      const size_t digits = escaped == 'x' ? 2 : 4;
      if (inside.size() - i - 1 < digits) return std::nullopt;
      char16_t unit = 0;
      for (size_t d = 1; d <= digits; ++d) {
        const int digit = g_ascii_xdigit_value(inside[i + d]);
        if (digit < 0) return std::nullopt;
        unit = static_cast<char16_t>(unit * 16 + digit);
      }
      text += unit;
      i += digits;
    } else {
      return std::nullopt;
    }
  }
  return text;
}

std::optional<string_call> parse_string_call(std::string_view code) {
  const size_t open = code.find("('");
  if (open == std::string_view::npos || !code.ends_with("')") || code.size() < open + 4) return std::nullopt;
  string_call call;
  for (std::string_view rest = code.substr(0, open);;) {
    const size_t dot = rest.find('.');
    if (!is_identifier(rest.substr(0, dot))) return std::nullopt;
    call.path.emplace_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  std::optional<std::u16string> text = literal_text(code.substr(open + 2, code.size() - open - 4));
  if (!text) return std::nullopt;
  call.argument = std::move(*text);
  return call;
}

// A document's caller of its functions, made before the page's scripts run (so that it holds
// the engine's own Reflect.apply and global object): caller(text, name, ...) looks the path of
// names up through properties and calls the function it leads to as the script
// "a.b.name('text')" would, with its holder as `this`, a single name as a plain call. It answers
// false, with nothing called, when the path does not lead to a function (a let or const binding,
// say) or a look-up throws.
constexpr char function_caller_source[] =
    "(function (apply, global) { return function (text) {"
    " let holder = global, fn;"
    " try {"
    "  fn = global[arguments[1]];"
    "  for (let i = 2; i < arguments.length; ++i) {"
    "   if (fn === null || (typeof fn !== 'object' && typeof fn !== 'function')) return false;"
    "   holder = fn;"
    "   fn = holder[arguments[i]];"
    "  }"
    " } catch (e) { return false; }"
    " if (typeof fn !== 'function') return false;"
    " if (arguments.length === 2) fn(text); else apply(fn, holder, [text]);"
    " return true; }; })(Reflect.apply, this)";

// Calls the function the path names through the document's caller, as the script would. False,
// with nothing run, when the caller finds no function or the path is longer than it looks up: the
// script then runs instead. An exception the function throws ends the call as it would end the
// script. The values stay on the stack, where the engine's collector sees them.
bool call_held_function(document_caller& document, const string_call& call) {
  if (call.path.size() > document_caller::longest_path) return false;
  JSGlobalContextRef context = document.caller.context();
  std::array<JSValueRef, document_caller::longest_path + 1> arguments{};
  for (size_t i = 0; i < call.path.size(); ++i) arguments[i + 1] = document.name_value(call.path[i]);
  JSStringRef text = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(call.argument.data()),
                                                  call.argument.size());
  arguments[0] = JSValueMakeString(context, text);
  JSStringRelease(text);
  JSValueRef exception = nullptr;
  JSValueRef called = JSObjectCallAsFunction(context, document.caller.object(), nullptr, call.path.size() + 1,
                                             arguments.data(), &exception);
  return exception || (called && JSValueToBoolean(context, called));
}

// The call the native entry of a document runs, while it runs.
struct entered_call {
  document_caller& document;
  const string_call& call;
  bool called = false;
};
thread_local entered_call* current_entered_call = nullptr;

JSValueRef run_entered_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  if (entered_call* entered = current_entered_call)
    entered->called = call_held_function(entered->document, entered->call);
  return JSValueMakeUndefined(context);
}

// call_held_function inside the engine: each engine call outside it takes and gives back the
// engine's lock, inside they nest in the entry's.
bool call_in_page(document_caller& document, const string_call& call) {
  entered_call entered{document, call};
  entered_call* outer = std::exchange(current_entered_call, &entered);
  JSObjectCallAsFunction(document.entry.context(), document.entry.object(), nullptr, 0, nullptr, nullptr);
  current_entered_call = outer;
  return entered.called;
}

void run_script(JSCContext* context, const char* code, const char* script_url, int start_line) {
  JSCValue* result = jsc_context_evaluate_with_source_uri(context, code, -1, script_url, start_line > 0 ? start_line : 1);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
}

// The engine's own context of a frame's document in a script world (the GLib wrappers have
// no way to it).
JSGlobalContextRef global_context_of(WebKitFrame* frame, WebKitScriptWorld* world) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// A reply or push for a frame: a call of a page function through the document's caller, without
// compiling a script for it; other code runs as script.
void run_in_frame(WebKitFrame* frame, document_caller* caller, const char* code, const char* script_url,
                  int start_line) {
  if (caller && caller->caller.context() == global_context_of(frame, webkit_script_world_get_default())) {
    if (std::optional<string_call> call = parse_string_call(code); call && call_in_page(*caller, *call)) return;
  }
  JSCContext* context = webkit_frame_get_js_context(frame);
  run_script(context, code, script_url, start_line);
  g_object_unref(context);
}

void render_frame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  run_script(context_, code.c_str(), script_url.c_str(), start_line);
}

void set_location(JSCContext* context, const char* url) {
  JSCValue* location = jsc_context_get_value(context, "location");
  JSCValue* href = jsc_value_new_string(context, url);
  if (jsc_value_is_object(location)) jsc_value_object_set_property(location, "href", href);
  g_object_unref(href);
  g_object_unref(location);
}

void render_frame::LoadURL(const CefString& url) { set_location(context_, url.c_str()); }

CefRefPtr<CefV8Context> render_frame::GetV8Context() { return new render_context(browser_, this); }

// The origin a frame's document has right after its window object was set up, before
// any page script could change what self.origin reads; file documents count as "file://".
std::string document_origin(JSCContext* context, const char* url) {
  if (url && g_str_has_prefix(url, "file:")) return "file://";
  JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
  std::string origin;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
  return origin;
}

struct function_binding {
  CefRefPtr<CefV8Handler> handler;
  std::string name;
};

JSValueRef call_handler(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count, const JSValueRef values[],
                        JSValueRef* thrown) {
  auto* binding = static_cast<function_binding*>(JSObjectGetPrivate(function));
  CefV8ValueList arguments;
  arguments.reserve(count);
  for (size_t i = 0; i < count; ++i) arguments.push_back(new js_value(context, values[i], js_value::lifetime::call));
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  binding->handler->Execute(binding->name, nullptr, arguments, retval, exception);
  for (const auto& argument : arguments)
    if (!argument->HasOneRef()) static_cast<js_value*>(argument.get())->keep();
  if (!exception.empty()) {
    const JSValueRef message = make_string(context, exception.c_str());
    *thrown = JSObjectMakeError(context, 1, &message, nullptr);
  }
  return JSValueMakeUndefined(context);
}

// Native functions are objects of this class, made to look like the engine's own functions:
// the function prototype, a name, "[object Function]".
JSClassRef native_function_class() {
  static JSClassRef made = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.attributes = kJSClassAttributeNoAutomaticPrototype;
    definition.className = "Function";
    definition.callAsFunction = call_handler;
    definition.finalize = [](JSObjectRef function) { delete static_cast<function_binding*>(JSObjectGetPrivate(function)); };
    return JSClassCreate(&definition);
  }();
  return made;
}

JSValueRef no_result(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeUndefined(context);
}

JSObjectRef make_native_function(JSContextRef context, const std::string& name, CefRefPtr<CefV8Handler> handler) {
  JSObjectRef function = JSObjectMake(context, native_function_class(), new function_binding{handler, name});
  // The name first: the function prototype's own name cannot be written over.
  JSStringRef name_key = JSStringCreateWithUTF8CString("name");
  JSObjectSetProperty(context, function, name_key, make_string(context, name.c_str()),
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
  JSStringRelease(name_key);
  JSObjectRef engine_function = JSObjectMakeFunctionWithCallback(context, nullptr, no_result);
  JSObjectSetPrototype(context, function, JSObjectGetPrototype(context, engine_function));
  return function;
}

void send_frame_note(WebKitWebPage* page, const char* name, guint64 id) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, g_variant_new("(t)", id)), nullptr, nullptr,
                                       nullptr);
}

void forget_frame(gpointer browser_data, GObject* gone) {
  auto* browser = static_cast<render_browser*>(browser_data);
  for (auto it = browser->frames.begin(); it != browser->frames.end(); ++it) {
    if (G_OBJECT(it->second) == gone) {
      if (browser->page()) send_frame_note(browser->page(), frame_gone_message, it->first);
      browser->set_caller(it->first, nullptr);
      browser->frames.erase(it);
      return;
    }
  }
}

// A sub-frame's window.open tells the UI side which frame asks for the window while it asks.
struct opener_binding {
  guint64 page_id;
  guint64 frame_id;
};

WebKitWebExtension* web_extension = nullptr;

void note_opener(gboolean opening, opener_binding* binding) {
  if (WebKitWebPage* page = webkit_web_extension_get_page(web_extension, binding->page_id))
    send_frame_note(page, opener_message, opening ? binding->frame_id : 0);
}

void watch_window_open(JSCContext* context, WebKitWebPage* page, guint64 frame_id) {
  JSCValue* note = jsc_value_new_function(
      context, nullptr, G_CALLBACK(note_opener), new opener_binding{webkit_web_page_get_id(page), frame_id},
      [](gpointer data) { delete static_cast<opener_binding*>(data); }, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  JSCValue* wrap = jsc_context_evaluate(context,
                                        "(function (note) { const open = window.open;"
                                        " window.open = function () { note(true);"
                                        " try { return open.apply(this, arguments); } finally { note(false); } }; })",
                                        -1);
  if (jsc_value_is_function(wrap)) g_object_unref(jsc_value_function_call(wrap, JSC_TYPE_VALUE, note, G_TYPE_NONE));
  jsc_context_clear_exception(context);
  g_object_unref(wrap);
  g_object_unref(note);
}

std::unique_ptr<document_caller> make_caller(JSGlobalContextRef context) {
  JSStringRef source = JSStringCreateWithUTF8CString(function_caller_source);
  JSValueRef caller = JSEvaluateScript(context, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  if (!caller || !JSValueIsObject(context, caller)) return nullptr;
  JSObjectRef function = JSValueToObject(context, caller, nullptr);
  if (!JSObjectIsFunction(context, function)) return nullptr;
  JSObjectRef entry = JSObjectMakeFunctionWithCallback(context, nullptr, run_entered_call);
  return std::make_unique<document_caller>(context, function, entry);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  auto found = browsers.find(page);
  if (found == browsers.end()) return;
  CefRefPtr<render_browser> browser = found->second;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const guint64 id = frame_id_of(frame);
  const char* url = webkit_frame_get_uri(frame);
  const std::string origin = document_origin(context, url);

  if (webkit_frame_is_main_frame(frame)) browser->main_frame = id;
  if (!browser->frames.count(id)) {
    browser->frames[id] = frame;
    g_object_weak_ref(G_OBJECT(frame), forget_frame, browser.get());
  }
  if (!webkit_frame_is_main_frame(frame)) watch_window_open(context, page, id);
  JSGlobalContextRef global = global_context_of(frame, world);
  browser->set_caller(id, make_caller(global));
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(frame_message, g_variant_new("(tbss)", id, webkit_frame_is_main_frame(frame),
                                                           url ? url : "", origin.c_str())),
      nullptr, nullptr, nullptr);

  CefRefPtr<render_frame> cef_frame = new render_frame(browser.get(), frame, context, global, origin);
  CefRefPtr<CefV8Context> cef_context = cef_frame->GetV8Context();
  JSGlobalContextRef outer = std::exchange(current_context, global);
  render_handler->OnContextCreated(browser, cef_frame, cef_context);
  current_context = outer;
  g_object_unref(context);
}

WebKitFrame* find_frame(render_browser& browser, guint64 id) {
  if (id == main_frame_id) id = browser.main_frame;
  auto it = browser.frames.find(id);
  return it == browser.frames.end() ? nullptr : it->second;
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  auto found = browsers.find(page);
  if (found == browsers.end()) return FALSE;
  render_browser& browser = *found->second;
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (g_str_equal(name, execute_message)) {
    std::optional<script_request> request = script_request_from(parameters);
    if (WebKitFrame* frame = request ? find_frame(browser, request->frame) : nullptr)
      run_in_frame(frame, browser.caller_of(frame_id_of(frame)), request->code.c_str(), request->url.c_str(),
                   request->line);
    return TRUE;
  }
  if (g_str_equal(name, load_url_message)) {
    guint64 id = 0;
    const char* url = nullptr;
    g_variant_get(parameters, "(t&s)", &id, &url);
    if (WebKitFrame* frame = find_frame(browser, id)) {
      JSCContext* context = webkit_frame_get_js_context(frame);
      set_location(context, url);
      g_object_unref(context);
    }
    return TRUE;
  }
  CefRefPtr<CefProcessMessage> process_message = CefProcessMessage::Create(name);
  from_variant(parameters, *process_message->GetArgumentList());
  return render_handler->OnProcessMessageReceived(found->second, PID_BROWSER, process_message);
}

void on_page_gone(gpointer, GObject* gone) {
  auto found = browsers.find(reinterpret_cast<WebKitWebPage*>(gone));
  if (found == browsers.end()) return;
  CefRefPtr<render_browser> browser = found->second;
  browsers.erase(found);
  browser->page_gone();
  render_handler->OnBrowserDestroyed(browser);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(process_message, g_variant_new("(i)", getpid())),
                                       nullptr, nullptr, nullptr);
  CefRefPtr<render_browser> browser = new render_browser(page);
  browsers[page] = browser;
  g_object_weak_ref(G_OBJECT(page), on_page_gone, nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  render_handler->OnBrowserCreated(browser);
}

}  // namespace

void start_render_side(WebKitWebExtension* extension, CefRefPtr<CefApp> app) {
  web_extension = extension;
  render_handler = app->GetRenderProcessHandler();
  if (!render_handler) render_handler = new CefRenderProcessHandler();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace cef_webkit

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  JSGlobalContextRef context = cef_webkit::current_context;
  if (!context) return nullptr;
  return new cef_webkit::js_value(context, cef_webkit::make_native_function(context, name.ToString(), handler));
}
