#include "app_olvane/page_api/charge_cipher.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <iomanip>
#include <memory>
#include <sstream>

#include "cpp_lib/framework/sys_util_config.h"

namespace zorvik {

namespace {

constexpr std::size_t key_text_length = 11;
constexpr const char* built_in_key_text = "Zorvik#2024";

struct bio_chain_deleter_t {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using bio_chain_t = std::unique_ptr<BIO, bio_chain_deleter_t>;

struct cipher_context_deleter_t {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// A one-line base64 filter over `sink`.
bio_chain_t base64_over(BIO* sink) {
  BIO* base64 = BIO_new(BIO_f_base64());
  BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
  return bio_chain_t(BIO_push(base64, sink));
}

bool is_printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

std::string md5_hex(const void* data, std::size_t length, bool allow_empty) {
  if (!data || (length == 0 && !allow_empty)) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!EVP_Digest(data, length, digest, &digest_length, EVP_md5(), nullptr)) return "";
  std::ostringstream hex;
  for (unsigned int i = 0; i < digest_length; ++i) {
    hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
  }
  return hex.str();
}

std::string base64_encode(const std::string& bytes) {
  bio_chain_t chain = base64_over(BIO_new(BIO_s_mem()));
  for (std::size_t written = 0; written < bytes.size();) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - written, INT_MAX));
    const int result = BIO_write(chain.get(), bytes.data() + written, chunk);
    if (result <= 0) return "";
    written += static_cast<std::size_t>(result);
  }
  if (BIO_flush(chain.get()) != 1) return "";
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(chain.get(), &memory);
  return std::string(memory->data, memory->length);
}

std::string base64_decode_zero_filled(const std::string& text, std::size_t length) {
  std::string bytes(length, '\0');
  if (text.size() > INT_MAX || length > INT_MAX) return bytes;
  bio_chain_t chain = base64_over(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  for (std::size_t read = 0; read < length;) {
    const int result = BIO_read(chain.get(), bytes.data() + read, static_cast<int>(length - read));
    if (result <= 0) break;
    read += static_cast<std::size_t>(result);
  }
  return bytes;
}

std::string charge_key_text() {
  const std::string configured = sys_util::read_config_ini(L"charge", L"key_text", L"");
  if (configured.size() == key_text_length && is_printable_ascii(configured)) return configured;
  return built_in_key_text;
}

std::string charge_cipher(const std::string& bytes, const std::string& key_text, const std::string& ip,
                          cipher_direction_t direction) {
  const std::string material = key_text + ip;
  const std::string digest = md5_hex(material.data(), material.size(), true);
  const auto* key = reinterpret_cast<const unsigned char*>(digest.data());
  const auto* iv = key + 16;
  std::unique_ptr<EVP_CIPHER_CTX, cipher_context_deleter_t> context(EVP_CIPHER_CTX_new());
  EVP_CipherInit_ex(context.get(), EVP_aes_128_cfb128(), nullptr, key, iv,
                    direction == cipher_direction_t::encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::string output(bytes.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t done = 0; done < bytes.size();) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, INT_MAX / 2));
    int written = 0;
    EVP_CipherUpdate(context.get(), out + done, &written, in + done, chunk);
    done += static_cast<std::size_t>(chunk);
  }
  int final_length = 0;
  EVP_CipherFinal_ex(context.get(), out + bytes.size(), &final_length);
  return output;
}

}  // namespace zorvik
