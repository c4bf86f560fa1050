// Reference counting and strings of the engine layer.
#pragma once

#include <atomic>
#include <string>
#include <utility>

// Base of every reference-counted engine object. Classes that derive from several
// engine interfaces derive from it virtually, so they carry one count.
class CefBase {
 public:
  CefBase() = default;
  CefBase(const CefBase&) = delete;
  CefBase& operator=(const CefBase&) = delete;
  virtual ~CefBase() = default;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the object when the last reference goes; true then.
  bool Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  mutable std::atomic<int> count_{0};
};

// Owning reference to a CefBase object.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  CefRefPtr(CefRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CefRefPtr() { if (p_) p_->Release(); }

  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The engine's string: UTF-8 text here.
class CefString {
 public:
  CefString() = default;
  CefString(const char* s) : text_(s ? s : "") {}
  CefString(std::string s) : text_(std::move(s)) {}

  const std::string& ToString() const { return text_; }
  operator const std::string&() const { return text_; }
  bool empty() const { return text_.empty(); }
  const char* c_str() const { return text_.c_str(); }
  friend bool operator==(const CefString& a, const CefString& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

// Geometry used by the handlers.
struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct CefPoint {
  int x = 0, y = 0;
};
struct CefSize {
  int width = 0, height = 0;
};
