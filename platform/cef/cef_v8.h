// Script values and contexts of the render side.
#pragma once

#include <vector>

#include "platform/cef/cef_base.h"

class CefBrowser;
class CefFrame;
class CefV8Value;

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

enum cef_v8_propertyattribute_t { V8_PROPERTY_ATTRIBUTE_NONE = 0 };

// Native body of a script function.
class CefV8Handler : public virtual CefBase {
 public:
  // True when the call was handled; retval and exception stay empty otherwise.
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

class CefV8Value : public virtual CefBase {
 public:
  // A function value backed by the handler, in the context being set up.
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

  virtual bool IsUndefined() = 0;
  virtual bool IsString() = 0;
  virtual bool IsFunction() = 0;
  virtual bool IsObject() = 0;
  virtual CefString GetStringValue() = 0;
  virtual bool HasValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute) = 0;
};

// The script context of one frame.
class CefV8Context : public virtual CefBase {
 public:
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
};
