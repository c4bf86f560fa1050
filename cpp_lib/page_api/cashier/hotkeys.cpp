// The hotkey page calls: parse the combination and hand it to the main window.
#include "cpp_lib/page_api/cashier/hotkeys.h"

#include <algorithm>
#include <map>
#include <variant>

#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "platform/win/hotkeys.h"
#include "platform/win/messages.h"

namespace zorvik {

namespace {

// The keys a page may bind: F1 to F12 and A to Z.
const std::map<std::string, std::int32_t>& hotkey_key_table() {
  static const std::map<std::string, std::int32_t> table = [] {
    std::map<std::string, std::int32_t> keys;
    for (int i = 0; i < 12; ++i) keys[std::string("F").append(std::to_string(i + 1))] = 0x70 + i;
    for (char letter = 'A'; letter <= 'Z'; ++letter) keys[std::string(1, letter)] = letter;
    return keys;
  }();
  return table;
}

// Without the spaces, letters upper-cased.
std::string normalised_keys(std::string keys) {
  std::erase(keys, ' ');
  for (char& c : keys)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return keys;
}

std::int32_t hotkey_modifiers(const std::string& keys) {
  std::int32_t modifiers = MOD_NOREPEAT;
  if (keys.find("CTRL") != std::string::npos) modifiers |= MOD_CONTROL;
  if (keys.find("ALT") != std::string::npos) modifiers |= MOD_ALT;
  if (keys.find("SHIFT") != std::string::npos) modifiers |= MOD_SHIFT;
  return modifiers;
}

struct hotkey_request_t {
  std::string keys;
  std::string oper;
};

// A request whose keys or oper is no text counts as one that does not parse: the line is
// logged and the page's call sends nothing.
std::string hotkey_call(const std::string& params, const logger::log_callback_t& log, const char* parse_error,
                        const std::function<std::string(const hotkey_request_t&)>& handler) {
  const auto failure = [&log, parse_error](const std::string&, const std::exception*) {
    logger::log_format(log, logger::level_t::error, parse_error);
    return api_reply(-1, "parse failed.");
  };
  return page_call(params, failure, [&handler](const Json::Value& request) {
    return handler({as_string(request, "keys"), as_string(request, "oper")});
  });
}

// The record for the request's combination, or the line telling why its keys are refused.
std::variant<hotkey_record_t, const char*> hotkey_record(const hotkey_request_t& request) {
  if (request.keys.empty()) return "register hotkeys params error.";
  const std::string keys = normalised_keys(request.keys);
  const auto tokens = sys_util::split(keys, '+');
  if (tokens.empty()) return "register hotkeys params error 0.";
  const auto key = hotkey_key_table().find(tokens.back());
  if (key == hotkey_key_table().end()) return "register hotkeys params error 1.";
  return hotkey_record_t{request.oper, key->second, hotkey_modifiers(keys)};
}

std::string okay_reply() { return api_reply(0, "", Json::Value("okay"), true); }

}  // namespace

std::string base_api_t::register_hotkeys(const std::string& params) {
  unregister_hotkey(params);
  register_hotkey(params);
  return okay_reply();
}

std::string base_api_t::register_hotkey(const std::string& params) {
  const auto& log = state_->log;
  return hotkey_call(params, log, "register hotkeys parse params error.", [this, &log](const hotkey_request_t& request) {
    auto record = hotkey_record(request);
    if (const auto* error = std::get_if<const char*>(&record)) {
      logger::log_format(log, logger::level_t::error, *error);
      return api_reply(-1, "keys error.");
    }
    auto& registered = std::get<hotkey_record_t>(record);
    SendMessageW(main_window(), WM_REGISTER_HOTKEY, reinterpret_cast<WPARAM>(&registered), 0);
    return okay_reply();
  });
}

std::string base_api_t::unregister_hotkey(const std::string& params) {
  return hotkey_call(params, state_->log, "unregister hotkeys parse params error.",
                     [this](const hotkey_request_t& request) {
                       std::string oper = request.oper;
                       SendMessageW(main_window(), WM_UNREGISTER_HOTKEY, reinterpret_cast<WPARAM>(&oper), 0);
                       return okay_reply();
                     });
}

}  // namespace zorvik
