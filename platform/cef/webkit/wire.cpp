/*
 * Packs argument lists and script requests into single GLib byte-string variants and unpacks them
 * again. Writers append raw host-order bytes to a heap std::string, and the variant takes
 * ownership of that string. Readers walk the variant's bytes through a reader that refuses any
 * read past the end. Each list value is one kind byte followed by its payload, and texts carry a
 * 32-bit length prefix. A decode that fails anywhere gives no partial result: the list is emptied,
 * or the request is absent.
 */
#include "platform/cef/webkit/wire.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace cef_webkit {

namespace {

// The kind byte in front of each value.
enum class kind : char { none, boolean, integer, real, text };

template <class T>
void append_raw(std::string& out, T value) {
  // Copying through a char buffer avoids type-punned writes. The value lands in host byte order,
  // so an int32_t adds exactly four bytes.
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void append_text(std::string& out, std::string_view text) {
  // The 32-bit length prefix tells the reader exactly how many bytes follow, NULs included. For
  // example, "ab" becomes four length bytes, then 'a' and 'b'.
  append_raw(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// A floating byte string that takes over `bytes`.
GVariant* byte_string(std::string* bytes) {
  // The variant points into the string and deletes it through the notify when its last reference
  // goes. The caller hands over ownership and must not free or change the string afterwards.
  return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes->data(), bytes->size(), TRUE,
                                 [](gpointer held) { delete static_cast<std::string*>(held); }, bytes);
}

// The bytes of a byte string; empty for other shapes.
std::string_view bytes_of(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) return {};
  gsize size = 0;
  // Element size 1 matches a byte string. The null check on data covers the case of no bytes.
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(variant, &size, 1));
  return data ? std::string_view(data, size) : std::string_view();
}

// Reads values off the front of a byte run; a read past its end fails.
class reader {
 public:
  explicit reader(std::string_view bytes) : data_(bytes.data()), size_(bytes.size()) {}
  bool done() const { return position_ == size_; }
  template <class T>
  bool read(T& value) {
    // The subtraction cannot underflow because position_ never passes size_. A 4-byte read with 3
    // bytes left fails and leaves position_ where it was.
    if (size_ - position_ < sizeof value) return false;
    std::memcpy(&value, data_ + position_, sizeof value);
    position_ += sizeof value;
    return true;
  }
  bool read_text(std::string& text) {
    uint32_t length = 0;
    // Even when the length fits, the text must too. A length of 10 with 4 bytes left fails, and
    // callers drop the reader after any failure.
    if (!read(length) || size_ - position_ < length) return false;
    text.assign(data_ + position_, length);
    position_ += length;
    return true;
  }

 private:
  const char* data_;
  size_t size_;
  size_t position_ = 0;
};

bool read_value(reader& in, CefListValue& list, size_t index) {
  kind type{};
  if (!in.read(type)) return false;
  switch (type) {
    // A none value has no payload. Growing the list to index + 1 leaves that slot empty, so later
    // values keep their positions, and the list is never shrunk.
    case kind::none: return list.SetSize(std::max(list.GetSize(), index + 1));
    case kind::boolean: {
      bool value = false;
      return in.read(value) && list.SetBool(index, value);
    }
    case kind::integer: {
      int32_t value = 0;
      return in.read(value) && list.SetInt(index, value);
    }
    case kind::real: {
      double value = 0;
      return in.read(value) && list.SetDouble(index, value);
    }
    case kind::text: {
      std::string value;
      return in.read_text(value) && list.SetString(index, std::move(value));
    }
  }
  // A kind byte outside the enum ends the read as a failure.
  return false;
}

}  // namespace

// Values are written in list order. bool, int, double and string get a kind byte and a payload;
// any other alternative becomes a lone none byte and reads back as an empty slot.
GVariant* to_variant(const CefListValue& list) {
  auto* bytes = new std::string();
  for (const auto& value : list.values()) {
    if (auto* b = std::get_if<bool>(&value)) {
      bytes->push_back(static_cast<char>(kind::boolean));
      append_raw(*bytes, *b);
    } else if (auto* i = std::get_if<int>(&value)) {
      bytes->push_back(static_cast<char>(kind::integer));
      append_raw(*bytes, static_cast<int32_t>(*i));
    } else if (auto* d = std::get_if<double>(&value)) {
      bytes->push_back(static_cast<char>(kind::real));
      append_raw(*bytes, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
      bytes->push_back(static_cast<char>(kind::text));
      append_text(*bytes, *s);
    } else {
      bytes->push_back(static_cast<char>(kind::none));
    }
  }
  return byte_string(bytes);
}

void from_variant(GVariant* variant, CefListValue& list) {
  reader in(bytes_of(variant));
  // index counts values, not bytes, so each decoded value goes back to the position it had when
  // written.
  for (size_t index = 0; !in.done(); ++index) {
    if (!read_value(in, list, index)) {
      // One bad value clears the whole list, including the values already read before it.
      list.SetSize(0);
      return;
    }
  }
}

GVariant* to_variant(const script_request& request) {
  auto* bytes = new std::string();
  // The field order is fixed: 8-byte frame, 4-byte line, code, then url. script_request_from reads
  // them in exactly this order.
  append_raw(*bytes, static_cast<uint64_t>(request.frame));
  append_raw(*bytes, static_cast<int32_t>(request.line));
  append_text(*bytes, request.code);
  append_text(*bytes, request.url);
  return byte_string(bytes);
}

std::optional<script_request> script_request_from(GVariant* variant) {
  reader in(bytes_of(variant));
  script_request request;
  uint64_t frame = 0;
  int32_t line = 0;
  // The final in.done() rejects trailing bytes, so a request must be exactly as long as to_variant
  // wrote it.
  if (!in.read(frame) || !in.read(line) || !in.read_text(request.code) || !in.read_text(request.url) || !in.done())
    return std::nullopt;
  request.frame = frame;
  request.line = line;
  return request;
}

}  // namespace cef_webkit
