// Standard containers paired with their own mutex. Owners lock `mutex` for every
// access to `data` that the operations below do not cover.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

template <class K, class V>
struct locked_map_t {
  std::mutex mutex;
  std::map<K, V> data;

  // Inserts or replaces the value under key.
  void set(const K& key, V value) {
    std::lock_guard lock(mutex);
    data.insert_or_assign(key, std::move(value));
  }

  // A copy of the value under key, taken under the lock.
  std::optional<V> find(const K& key) {
    std::lock_guard lock(mutex);
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const K& key) {
    std::lock_guard lock(mutex);
    return data.count(key) != 0;
  }

  // The keys in order, copied under the lock.
  std::vector<K> keys() {
    std::lock_guard lock(mutex);
    std::vector<K> out;
    for (const auto& entry : data) out.push_back(entry.first);
    return out;
  }

  // Calls the function filed under key with args and puts its result into out; false
  // when nothing is filed. The function is copied out and called after unlocking, so
  // it may use this map itself or do work that waits on other threads.
  template <class R, class... A>
  bool invoke(const K& key, R& out, A&&... args) {
    std::optional<V> function = find(key);
    if (!function || !*function) return false;
    out = (*function)(std::forward<A>(args)...);
    return true;
  }

  // Copies into out the key of every entry whose value matches, walking in key order,
  // so the last match wins; out stays as given when nothing matches.
  template <class Match>
  void find_key(K& out, Match&& matches) {
    std::lock_guard lock(mutex);
    for (const auto& [key, value] : data)
      if (matches(value)) out = key;
  }
};

template <class T>
struct locked_list_t {
  std::mutex mutex;
  std::list<T> data;
};

template <class T>
struct locked_vector_t {
  std::mutex mutex;
  std::vector<T> data;
};

// A value read and replaced whole under its own mutex.
template <class T>
class locked_value_t {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};
