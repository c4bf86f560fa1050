#include <gtest/gtest.h>

#include "platform/mfc/app.h"
#include "platform/mfc/dialog.h"

TEST(DialogTemplate, SizeInPixels) {
  const SIZE size = mfc::dialog_size_in_pixels({WS_POPUP, 0, 157, 21});
  EXPECT_EQ(size.cx, 236);
  EXPECT_EQ(size.cy, 34);
}
