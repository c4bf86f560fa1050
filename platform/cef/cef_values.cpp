#include "platform/cef/cef_values.h"

cef_value_type_t CefListValue::GetType(size_t index) const {
  if (index >= values_.size()) return VTYPE_INVALID;
  switch (values_[index].index()) {
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    default: return VTYPE_NULL;
  }
}
