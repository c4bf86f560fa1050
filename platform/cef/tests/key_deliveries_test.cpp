// Telling a key event's first delivery to a view from the second one that follows the page's answer.
#include <gtest/gtest.h>

#include <vector>

#include "platform/cef/webkit/key_deliveries.h"

namespace {

GdkEventKey key_event(GdkEventType type, guint16 code, guint32 time) {
  GdkEventKey event{};
  event.type = type;
  event.hardware_keycode = code;
  event.time = time;
  return event;
}

struct delivery {
  GdkEventKey event;
  bool second;
};

TEST(key_deliveries, second_deliveries_are_told_apart_however_the_answers_interleave) {
  const GdkEventKey press_9 = key_event(GDK_KEY_PRESS, 18, 100), release_9 = key_event(GDK_KEY_RELEASE, 18, 115);
  const GdkEventKey press_0 = key_event(GDK_KEY_PRESS, 19, 130), release_0 = key_event(GDK_KEY_RELEASE, 19, 145);
  const GdkEventKey press_9_again = key_event(GDK_KEY_PRESS, 18, 160);
  const std::vector<std::vector<delivery>> sequences = {
      // The page answers each key before the next one comes.
      {{press_9, false}, {press_9, true}, {release_9, false}, {release_9, true}},
      // A slow page: the release comes before the press's answer.
      {{press_9, false}, {release_9, false}, {press_9, true}, {release_9, true}, {press_0, false}, {press_0, true}},
      // The page took the press (no second delivery) and not the release.
      {{press_9, false}, {release_9, false}, {release_9, true}, {press_0, false}, {press_0, true}},
      // Several keys ahead of the answers; the same key pressed again is a new key.
      {{press_9, false}, {release_9, false}, {press_0, false}, {press_9, true}, {release_0, false},
       {press_9_again, false}, {release_9, true}, {press_0, true}, {press_9_again, true}},
  };
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    cef_webkit::key_deliveries deliveries;
    for (std::size_t i = 0; i < sequences[s].size(); ++i) {
      const delivery& step = sequences[s][i];
      EXPECT_EQ(deliveries.is_second_delivery(step.event), step.second) << "sequence " << s << ", step " << i;
    }
  }
}

TEST(key_deliveries, keys_the_page_took_are_forgotten_and_never_swallow_a_later_key) {
  cef_webkit::key_deliveries deliveries;
  // A page that takes every key (typing into a field) gets no second delivery at all.
  for (guint32 time = 1; time <= 1000; ++time) {
    EXPECT_FALSE(deliveries.is_second_delivery(key_event(GDK_KEY_PRESS, 38, time)));
  }
  // An event answered after those is still recognised.
  const GdkEventKey late = key_event(GDK_KEY_PRESS, 39, 2000);
  EXPECT_FALSE(deliveries.is_second_delivery(late));
  EXPECT_TRUE(deliveries.is_second_delivery(late));
  EXPECT_FALSE(deliveries.is_second_delivery(late)) << "a third delivery of one event";
}

}  // namespace
