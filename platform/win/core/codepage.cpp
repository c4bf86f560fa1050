/*
 * Converts between wide text and UTF-8 or code page 936 by opening a fresh iconv converter for
 * each call and running the whole input through it, with an output buffer that grows as needed.
 * Input that glibc's iconv would accept or silently drop is checked by hand: wide text is screened
 * before conversion, and decoded text is screened after it. Empty input gives empty output without
 * opening a converter.
 */
#include "platform/win/core/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace win {
namespace {

const char* iconv_name(code_page page) {
  // Every page but utf8 is converted as CP936.
  return page == code_page::utf8 ? "UTF-8" : "CP936";
}

class converter_t {
 public:
  converter_t(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~converter_t() {
    if (valid()) iconv_close(cd_);
  }
  converter_t(const converter_t&) = delete;
  converter_t& operator=(const converter_t&) = delete;

  // iconv_open reports failure as (iconv_t)-1, so the destructor closes only a descriptor that was
  // really opened.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `input`; nullopt on any invalid or incomplete sequence.
  std::optional<std::vector<char>> convert(const char* input, size_t input_size) {
    // The buffer starts at four bytes per input byte plus 16 (10 input bytes give 56). On E2BIG it
    // doubles, and the loop resumes where iconv stopped, because `in`, `in_left` and `used` carry
    // over and `out` is recomputed from the new buffer.
    std::vector<char> output(input_size * 4 + 16);
    char* in = const_cast<char*>(input);
    size_t in_left = input_size;
    size_t used = 0;
    while (true) {
      char* out = output.data() + used;
      size_t out_left = output.size() - used;
      // Once all input is taken, a call with null input only writes the closing shift state into
      // the enlarged buffer.
      size_t result = in_left == 0 ? iconv(cd_, nullptr, nullptr, &out, &out_left)
                                   : iconv(cd_, &in, &in_left, &out, &out_left);
      // `used` is measured from the current buffer's size, so it stays right after a resize.
      used = output.size() - out_left;
      if (result != static_cast<size_t>(-1)) {
        if (in_left == 0) {
          // Flush any shift state once the whole input is taken.
          if (iconv(cd_, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) return std::nullopt;
          output.resize(output.size() - out_left);
          return output;
        }
        continue;
      }
      // An invalid or incomplete sequence (EILSEQ, EINVAL) ends the conversion; only a full output
      // buffer is retried.
      if (errno != E2BIG) return std::nullopt;
      output.resize(output.size() * 2);
    }
  }

 private:
  iconv_t cd_;
};

bool is_scalar_value(wchar_t c) {
  auto value = static_cast<std::uint32_t>(c);
  // Surrogates U+D800..U+DFFF and anything above U+10FFFF are not Unicode scalar values.
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// glibc's iconv drops tag characters silently instead of failing on them.
bool is_tag_character(wchar_t c) {
  auto value = static_cast<std::uint32_t>(c);
  return value >= 0xE0000 && value <= 0xE007F;
}

// Whether every character of `text` may be handed to iconv for `page`.
bool is_convertible(code_page page, std::wstring_view text) {
  if (!std::all_of(text.begin(), text.end(), is_scalar_value)) return false;
  // Tag characters are refused only for CP936; UTF-8 can encode them.
  return page == code_page::utf8 || std::none_of(text.begin(), text.end(), is_tag_character);
}

}  // namespace

std::optional<std::wstring> multibyte_to_wide(code_page page, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  // "WCHAR_T" has iconv write the platform's own wchar_t layout, so the bytes can be copied
  // straight into the string's storage.
  converter_t converter("WCHAR_T", iconv_name(page));
  if (!converter.valid()) return std::nullopt;
  auto output = converter.convert(bytes.data(), bytes.size());
  if (!output) return std::nullopt;
  // The character count is the byte count over sizeof(wchar_t): 12 bytes give 3 characters.
  std::wstring text(output->size() / sizeof(wchar_t), L'\0');
  std::copy(output->begin(), output->end(), reinterpret_cast<char*>(text.data()));
  // glibc also decodes the old 5- and 6-byte forms and values above U+10FFFF.
  if (!std::all_of(text.begin(), text.end(), is_scalar_value)) return std::nullopt;
  return text;
}

std::optional<std::string> wide_to_multibyte(code_page page, std::wstring_view text) {
  if (text.empty()) return std::string();
  if (!is_convertible(page, text)) return std::nullopt;
  converter_t converter(iconv_name(page), "WCHAR_T");
  if (!converter.valid()) return std::nullopt;
  // The size passed to iconv is in bytes, so it is the text length times sizeof(wchar_t).
  auto output = converter.convert(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  if (!output) return std::nullopt;
  return std::string(output->begin(), output->end());
}

}  // namespace win
