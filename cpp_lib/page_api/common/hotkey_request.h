#pragma once
// The pages' hotkey requests: {"keys","oper"} parsed into a combination and handed to the main
// window, which owns the registrations.
#include <cstdint>
#include <functional>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "platform/win/types.h"

namespace zorvik {

// What wParam of a hotkey registration message points to: the page's operation text, the
// virtual key and RegisterHotKey's modifier flags. Lives on the sender's stack for the send.
struct hotkey_record_t {
  std::string oper;
  std::int32_t vk;
  std::int32_t modifiers;
};

// The page's two keys; a key that is no text makes the call one that does not parse.
struct hotkey_keys_t {
  std::string keys;
  std::string oper;
};

// Parses the page's parameters and answers what `handler` answers; a text that does not parse
// logs `parse_error` (error) and answers (-1, "parse failed.").
std::string hotkey_page_call(const std::string& params, const logger::log_callback_t& log, const char* parse_error,
                             const std::function<std::string(const hotkey_keys_t&)>& handler);

// The answer of a request handed to the main window: (0, "", "okay").
std::string hotkey_okay_reply();

// Parses the combination and sends it with `message` to `window` (SendMessageW, wParam the
// record's address); answers (0, "", "okay"). Keys that name no combination log why (error)
// and answer (-1, "keys error.") with nothing sent. The message's result is not looked at.
std::string send_hotkey_request(const std::string& params, const logger::log_callback_t& log, HWND window,
                                UINT message);

}  // namespace zorvik
