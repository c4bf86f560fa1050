#pragma once
// One object of T in static storage, built on first use and never destroyed: it outlives every
// static object whose destructor still uses it, and, unlike an object made with new, leaves no
// heap block behind when the library holding it is unloaded.
#include <new>

namespace win::detail {

template <class T>
T& static_instance() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const instance = new (storage) T;
  return *instance;
}

}  // namespace win::detail
