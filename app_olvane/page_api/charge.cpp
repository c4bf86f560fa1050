// Charge requests: enciphering them for the billing side, deciphering its answers, and which
// billing environment this PC runs in.
#include <cstdint>
#include <cstring>

#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"
#include "app_olvane/page_api/charge_cipher.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "platform/win/core/codepage.h"
#include "platform/win/core/registry.h"

namespace zorvik {

namespace {

constexpr const char* card_type_key = "SOFTWARE\\HwzSoft";

// {"code":0,"data":<data>,"msg":""}; data that is no UTF-8 is written in ASCII escapes, its
// invalid bytes as U+FFFD, so that the reply stays JSON text.
std::string charge_reply(const std::string& data) {
  Json::Value reply(Json::objectValue);
  reply["code"] = 0;
  reply["msg"] = "";
  reply["data"] = data;
  if (win::multibyte_to_wide(win::code_page::utf8, data)) return write_compact_json(reply);
  Json::StreamWriterBuilder ascii;
  ascii["indentation"] = "";
  ascii["emitUTF8"] = false;
  return Json::writeString(ascii, reply);
}

// The byte count of one-line base64 `data` as the billing side counts it: 3/4 of its length
// minus the "=" among its last two characters.
long long decoded_length(const std::string& data) {
  long long length = static_cast<long long>(data.size()) * 3 / 4;
  for (std::size_t i = data.size() >= 2 ? data.size() - 2 : 0; i < data.size(); ++i) {
    if (data[i] == '=') --length;
  }
  return length;
}

// The value's data as RegQueryValueExW hands it back: wide text with its terminating NUL.
std::string wide_value_bytes(const win::registry::value& value) {
  using win::registry::value_type;
  switch (value.type) {
    case value_type::dword:
      return std::string(reinterpret_cast<const char*>(&value.number), sizeof value.number);
    case value_type::binary:
      return std::string(value.bytes.begin(), value.bytes.end());
    case value_type::sz: {
      std::u16string wide;
      for (const wchar_t c : win::multibyte_to_wide(win::code_page::utf8, value.text).value_or(L"")) {
        wide += static_cast<char16_t>(c);
      }
      wide += u'\0';
      return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
    }
  }
  return {};
}

// HKEY_CURRENT_USER\SOFTWARE\HwzSoft "CardType" read into 4 bytes; nullopt when missing or longer.
std::optional<std::int32_t> registered_card_type() {
  using namespace win::registry;
  std::optional<key> opened;
  std::optional<value> found;
  if (key::open(hive::current_user, card_type_key, access::read, opened) != error_success) return std::nullopt;
  if (opened->query("CardType", found) != error_success) return std::nullopt;
  const std::string bytes = wide_value_bytes(*found);
  if (bytes.size() > sizeof(std::int32_t)) return std::nullopt;
  std::int32_t card_type = 0;
  std::memcpy(&card_type, bytes.data(), bytes.size());
  return card_type;
}

}  // namespace

std::string base_api_t::charge_encrypt(const std::string& params, const std::string& local_ip) {
  const auto failure = [this](const char* log_text, const char* msg) {
    logger::log_format(state_->log, logger::level_t::error, log_text);
    return api_reply(-1, msg, "");
  };
  if (local_ip.empty()) return failure("charge_encrypt key fact error.", "key fact error.");
  return page_call(
      params, [&](const std::string&, const std::exception*) { return failure("charge_encrypt parse params failed.", "parse failed."); },
      [&](const Json::Value& request) {
        const std::string host = as_string(request, "host");
        const std::string sn = as_string(request, "sn");
        const unsigned som = request["som"].asUInt();
        if (host.empty() || sn.empty() || som == 0) return failure("charge encrypt params error.", "params error");
        const std::string cipher_text =
            base64_encode(charge_cipher(params, charge_key_text(), local_ip, cipher_direction_t::encrypt));
        if (cipher_text.empty()) return failure("charge encrypt encrypt failed.", "encrypt failed");
        return charge_reply(cipher_text);
      });
}

std::string base_api_t::charge_decrypt(const std::string& params, const std::string& local_ip) {
  const auto failure = [this](const char* log_text, const char* msg) {
    logger::log_format(state_->log, logger::level_t::error, log_text);
    return api_reply(-1, msg, "");
  };
  return page_call(
      params, [&](const std::string&, const std::exception*) { return failure("charge decrypt parse params failed.", "parse failed."); },
      [&](const Json::Value& request) {
        const std::string data = as_string(request, "data");
        if (local_ip.empty() || data.empty()) return failure("charge decrypt params error.", "key fact error.");
        const long long length = decoded_length(data);
        if (length <= 0) return failure("charge decrypt decrypt failed.", "decrypt failed");
        const std::string cipher_text = base64_decode_zero_filled(data, static_cast<std::size_t>(length));
        return charge_reply(charge_cipher(cipher_text, charge_key_text(), local_ip, cipher_direction_t::decrypt));
      });
}

std::string base_api_t::charge_valid(const std::string&) {
  const std::string env = sys_util::read_config_ini(L"charge", L"env", L"");
  if (!env.empty()) {
    try {
      return api_reply(std::stoi(env), "pass", "");
    } catch (const std::exception&) {
      return api_reply(-1, "reg not found.", "");
    }
  }
  const auto card_type = registered_card_type();
  if (!card_type) return api_reply(-1, "reg not found.", "");
  return api_reply(*card_type, "pass", "");
}

}  // namespace zorvik
