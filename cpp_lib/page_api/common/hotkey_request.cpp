/*
 * Turns a page's hotkey request, JSON with "keys" and "oper", into a record holding a virtual key
 * and modifier flags, and hands it to a window. hotkey_page_call parses the parameters through
 * page_call and builds a hotkey_keys_t. send_hotkey_request checks the keys through hotkey_record,
 * then sends the record's address with SendMessageW. The record lives on the sender's frame, so
 * the window can use it only while it handles the message and must copy anything it keeps.
 */
#include "cpp_lib/page_api/common/hotkey_request.h"

#include <algorithm>
#include <map>
#include <variant>

#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "platform/win/hotkeys.h"
#include "platform/win/messages.h"

namespace zorvik {

namespace {

// The keys a page may bind: F1 to F12 and A to Z.
const std::map<std::string, std::int32_t>& hotkey_key_table() {
  // Built once, on the first call, as a function-local static. 0x70 + i gives the Windows
  // virtual-key codes F1 = 0x70 through F12 = 0x7B. Each letter maps to its own upper-case
  // character code, so "Q" maps to 81.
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
  // Matching needs spaces gone and letters upper-cased, so "ctrl + a" becomes "CTRL+A". That form
  // fits both the modifier words and the key table.
  std::erase(keys, ' ');
  for (char& c : keys)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return keys;
}

// Each modifier is found as a substring anywhere in the whole text, not per token, so
// "CTRL+ALT+F5" sets control and alt. MOD_NOREPEAT is set every time, so holding the keys does not
// repeat the hotkey.
std::int32_t hotkey_modifiers(const std::string& keys) {
  std::int32_t modifiers = MOD_NOREPEAT;
  if (keys.find("CTRL") != std::string::npos) modifiers |= MOD_CONTROL;
  if (keys.find("ALT") != std::string::npos) modifiers |= MOD_ALT;
  if (keys.find("SHIFT") != std::string::npos) modifiers |= MOD_SHIFT;
  return modifiers;
}

// The record for the request's combination, or the line telling why its keys are refused.
std::variant<hotkey_record_t, const char*> hotkey_record(const hotkey_keys_t& request) {
  if (request.keys.empty()) return "register hotkeys params error.";
  const std::string keys = normalised_keys(request.keys);
  const auto tokens = sys_util::split(keys, '+');
  if (tokens.empty()) return "register hotkeys params error 0.";
  // Only the last '+'-separated token names the key. For example, "Ctrl+Shift+f2" becomes the
  // tokens CTRL, SHIFT and F2, and F2 is found as 0x71. A last token outside the table refuses the
  // whole combination.
  const auto key = hotkey_key_table().find(tokens.back());
  if (key == hotkey_key_table().end()) return "register hotkeys params error 1.";
  return hotkey_record_t{request.oper, key->second, hotkey_modifiers(keys)};
}

}  // namespace

std::string hotkey_page_call(const std::string& params, const logger::log_callback_t& log, const char* parse_error,
                             const std::function<std::string(const hotkey_keys_t&)>& handler) {
  // The failure reply ignores both the parameter text and the exception. A text that does not
  // parse and a handler that throws therefore log the same caller-given line and give the same
  // answer.
  const auto failure = [&log, parse_error](const std::string&, const std::exception*) {
    logger::log_format(log, logger::level_t::error, parse_error);
    return api_reply(-1, "parse failed.");
  };
  return page_call(params, failure, [&handler](const Json::Value& request) {
    return handler({as_string(request, "keys"), as_string(request, "oper")});
  });
}

std::string hotkey_okay_reply() { return api_reply(0, "", Json::Value("okay"), true); }

std::string send_hotkey_request(const std::string& params, const logger::log_callback_t& log, HWND window,
                                UINT message) {
  return hotkey_page_call(
      params, log, "register hotkeys parse params error.", [&log, window, message](const hotkey_keys_t& request) {
        auto record = hotkey_record(request);
        if (const auto* error = std::get_if<const char*>(&record)) {
          logger::log_format(log, logger::level_t::error, *error);
          return api_reply(-1, "keys error.");
        }
        // SendMessageW returns only after the window procedure has handled the message. That keeps
        // the record's address valid for the whole handling, but not after this lambda returns.
        SendMessageW(window, message, reinterpret_cast<WPARAM>(&std::get<hotkey_record_t>(record)), 0);
        return hotkey_okay_reply();
      });
}

}  // namespace zorvik
