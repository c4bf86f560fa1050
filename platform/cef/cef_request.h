// A navigation or resource request as the handlers see it.
#pragma once

#include "platform/cef/cef_base.h"

enum cef_transition_type_t : unsigned {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_RELOAD = 7,
  TT_FORWARD_BACK_FLAG = 0x01000000,
};

enum cef_return_value_t { RV_CANCEL = 0, RV_CONTINUE = 1, RV_CONTINUE_ASYNC = 2 };

class CefRequest : public CefBase {
 public:
  static CefRefPtr<CefRequest> Create(CefString url, unsigned transition_type) {
    return new CefRequest(std::move(url), transition_type);
  }
  CefString GetURL() const { return url_; }
  unsigned GetTransitionType() const { return transition_type_; }

 private:
  CefRequest(CefString url, unsigned transition_type) : url_(std::move(url)), transition_type_(transition_type) {}
  CefString url_;
  unsigned transition_type_;
};
