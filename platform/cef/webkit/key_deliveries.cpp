#include "platform/cef/webkit/key_deliveries.h"

#include <algorithm>

namespace cef_webkit {

bool key_deliveries::is_second_delivery(const GdkEventKey& event) {
  const key_id key{event.time, event.hardware_keycode, event.type};
  const auto found = std::find(awaiting_.begin(), awaiting_.end(), key);
  if (found != awaiting_.end()) {
    // The page answered in order: the keys before this one it took, so none comes again.
    awaiting_.erase(awaiting_.begin(), found + 1);
    return true;
  }
  if (awaiting_.size() == max_awaiting) awaiting_.pop_front();
  awaiting_.push_back(key);
  return false;
}

}  // namespace cef_webkit
