#pragma once
// The cipher of charge requests, shared with the billing side: AES-128-CFB (no padding) whose key
// and IV are the two halves of the MD5 hex text of the key text followed by the PC's address.
#include <cstddef>
#include <string>

namespace zorvik {

// Lower-case hex MD5 of the bytes; "" for a null pointer, or for no bytes unless `allow_empty`.
std::string md5_hex(const void* data, std::size_t length, bool allow_empty);
// Standard base64 on one line.
std::string base64_encode(const std::string& bytes);
// `length` bytes: what the one-line base64 `text` decodes to, zero-filled behind what it gave.
std::string base64_decode_zero_filled(const std::string& text, std::size_t length);

// The key text from config/config.ini [charge] key_text; the built-in one when that is absent or
// not 11 printable ASCII characters.
std::string charge_key_text();

enum class cipher_direction_t { encrypt, decrypt };
// `bytes` enciphered or deciphered under the key made of `key_text` and `ip`; same length.
std::string charge_cipher(const std::string& bytes, const std::string& key_text, const std::string& ip,
                          cipher_direction_t direction);

}  // namespace zorvik
