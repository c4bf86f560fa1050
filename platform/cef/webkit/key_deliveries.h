// Which deliveries of a key event to a view are the first ones.
#pragma once

#include <gdk/gdk.h>

#include <cstddef>
#include <deque>

namespace cef_webkit {

// A key event reaches the view's handler once before the page sees it and, when the page does
// not take it, a second time once the page has answered. The page answers in order, but newer
// keys may reach the view before an answer: the events awaiting one are remembered.
class key_deliveries {
 public:
  // True for the second delivery of an event seen before; false (and remembered) otherwise.
  bool is_second_delivery(const GdkEventKey& event);

 private:
  struct key_id {
    guint32 time;
    guint16 code;
    GdkEventType type;
    bool operator==(const key_id&) const = default;
  };
  // More keys than a page leaves unanswered; the oldest go first.
  static constexpr std::size_t max_awaiting = 64;

  std::deque<key_id> awaiting_;
};

}  // namespace cef_webkit
