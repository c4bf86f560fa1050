// Argument lists and process messages.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "platform/cef/cef_base.h"

enum cef_value_type_t { VTYPE_INVALID = 0, VTYPE_NULL, VTYPE_BOOL, VTYPE_INT, VTYPE_DOUBLE, VTYPE_STRING };

// An ordered list of simple values. Reading an index that is missing or holds
// another type gives 0, false or the empty string.
class CefListValue : public CefBase {
 public:
  using value_t = std::variant<std::monostate, bool, int, double, std::string>;

  static CefRefPtr<CefListValue> Create() { return new CefListValue(); }

  size_t GetSize() const { return values_.size(); }
  bool SetSize(size_t size) { values_.resize(size); return true; }
  cef_value_type_t GetType(size_t index) const;

  bool SetBool(size_t index, bool value) { return set(index, value); }
  bool SetInt(size_t index, int value) { return set(index, value); }
  bool SetDouble(size_t index, double value) { return set(index, value); }
  bool SetString(size_t index, const CefString& value) { return set(index, value.ToString()); }

  bool GetBool(size_t index) const { return get<bool>(index, false); }
  int GetInt(size_t index) const { return get<int>(index, 0); }
  double GetDouble(size_t index) const { return get<double>(index, 0.0); }
  CefString GetString(size_t index) const { return get<std::string>(index, std::string()); }

  const std::vector<value_t>& values() const { return values_; }

 private:
  bool set(size_t index, value_t value) {
    if (index >= values_.size()) values_.resize(index + 1);
    values_[index] = std::move(value);
    return true;
  }
  template <class T>
  T get(size_t index, T fallback) const {
    if (index >= values_.size()) return fallback;
    const T* v = std::get_if<T>(&values_[index]);
    return v ? *v : fallback;
  }

  std::vector<value_t> values_;
};

enum CefProcessId { PID_BROWSER, PID_RENDERER };

// A named message between the browser side and the render side.
class CefProcessMessage : public CefBase {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name) { return new CefProcessMessage(name); }

  CefString GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }

 private:
  explicit CefProcessMessage(CefString name) : name_(std::move(name)), arguments_(CefListValue::Create()) {}

  CefString name_;
  CefRefPtr<CefListValue> arguments_;
};
