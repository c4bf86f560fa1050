#pragma once
// Lays out spooler records the Windows way: the records first, then what they point to. A
// first pass without a buffer only counts the bytes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win/types.h"

namespace print::detail {

class record_buffer {
 public:
  // Counts only.
  record_buffer() = default;
  record_buffer(BYTE* buffer, std::size_t capacity) : base_(buffer), capacity_(capacity) {}

  // Room for `count` records of T at the start; null when only counting.
  template <class T>
  T* records(std::size_t count) {
    return static_cast<T*>(take(sizeof(T) * count, alignof(T)));
  }
  template <class T>
  T* copy(const T& value) {
    void* place = take(sizeof(T), alignof(T));
    return place == nullptr ? nullptr : new (place) T(value);
  }
  wchar_t* copy_text(const std::wstring& text) {
    void* place = take((text.size() + 1) * sizeof(wchar_t), alignof(wchar_t));
    if (place == nullptr) return nullptr;
    std::memcpy(place, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return static_cast<wchar_t*>(place);
  }
  std::size_t used() const { return used_; }

 private:
  void* take(std::size_t bytes, std::size_t alignment) {
    used_ = (used_ + alignment - 1) / alignment * alignment;
    void* place = base_ != nullptr && used_ + bytes <= capacity_ ? base_ + used_ : nullptr;
    used_ += bytes;
    return place;
  }

  BYTE* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace print::detail
