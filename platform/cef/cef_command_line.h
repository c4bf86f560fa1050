// The engine's command line, as the application adjusts it before start-up.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_base.h"

class CefCommandLine : public CefBase {
 public:
  static CefRefPtr<CefCommandLine> CreateCommandLine() { return new CefCommandLine(); }

  // Switches are kept as given; a leading "--" is not added.
  void AppendSwitch(const CefString& name) { switches_.emplace_back(name.ToString(), std::string()); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) {
    switches_.emplace_back(name.ToString(), value.ToString());
  }
  bool HasSwitch(const CefString& name) const;
  CefString GetSwitchValue(const CefString& name) const;
  const std::vector<std::pair<std::string, std::string>>& switches() const { return switches_; }

 private:
  std::vector<std::pair<std::string, std::string>> switches_;
};

inline bool CefCommandLine::HasSwitch(const CefString& name) const {
  for (const auto& [n, v] : switches_)
    if (n == name.ToString()) return true;
  return false;
}

inline CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  for (const auto& [n, v] : switches_)
    if (n == name.ToString()) return v;
  return {};
}
