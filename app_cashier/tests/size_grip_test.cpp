// The size grip on the headless backend, over a plain owner window that records what the grip
// posts to it: placement, shape, the clamp, the one-step lag, the end of a drag and the realignment.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app_cashier/resources.h"
#include "app_cashier/size_grip.h"
#include "app_cashier/web_dialog.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/monitor_layouts.h"

namespace {

std::vector<LONG> edges(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

class size_grip : public test_support::gui_thread_test {
 protected:
  void SetUp() override {
    gui_thread_test::SetUp();
    add_cashier_resources();
    win::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}});
  }
  void TearDown() override {
    grip.reset();
    if (owner) DestroyWindow(owner);
    win::set_monitors({});
    gui_thread_test::TearDown();
  }

  // An owner of that rectangle with its grip; what the grip posts is recorded.
  void make(RECT rect) {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"grip_owner";
    RegisterClassExW(&window_class);
    owner = CreateWindowExW(0, L"grip_owner", L"", WS_POPUP | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                            rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
    win::subclass_window(owner, [this](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_SIZE_GRIP) sizes.push_back({static_cast<LONG>(wparam), static_cast<LONG>(lparam)});
      if (message == WM_GRIP_OVER) ++grip_overs;
      return DefWindowProcW(window, message, wparam, lparam);
    });
    grip = std::make_unique<CSizeGrip>(owner);
    ASSERT_TRUE(grip->Create());
    grip->ShowWindow(SW_SHOW);
  }

  // Mouse messages of the grip carry client positions: a screen point becomes one.
  LPARAM at(POINT screen) {
    ScreenToClient(grip->GetSafeHwnd(), &screen);
    return win::pack_point_lparam(screen.x, screen.y);
  }
  void press(POINT screen) { SendMessageW(grip->GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(screen)); }
  void move(POINT screen, WPARAM buttons = MK_LBUTTON) { SendMessageW(grip->GetSafeHwnd(), WM_MOUSEMOVE, buttons, at(screen)); }
  void release(POINT screen) {
    SendMessageW(grip->GetSafeHwnd(), WM_LBUTTONUP, 0, at(screen));
    while (win::pump_messages() > 0) {
    }
  }

  HWND owner = nullptr;
  std::unique_ptr<CSizeGrip> grip;
  std::vector<SIZE> sizes;
  int grip_overs = 0;
};

TEST_F(size_grip, it_is_a_nearly_invisible_triangle_at_the_owners_corner) {
  make({100, 100, 1300, 900});
  HWND window = grip->GetSafeHwnd();
  EXPECT_EQ(edges(window_rect(window)), (std::vector<LONG>{1268, 868, 1300, 900}));
  EXPECT_EQ(GetParent(window), owner);
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  const auto attributes = win::layered_attributes_of(window);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->flags, LWA_ALPHA);
  EXPECT_EQ(attributes->alpha, 5);
  const auto region = win::window_region_of(window);
  ASSERT_TRUE(region);
  EXPECT_TRUE(region->contains({30, 30}));
  EXPECT_TRUE(region->contains({31, 1}));
  EXPECT_FALSE(region->contains({2, 2}));
  EXPECT_FALSE(region->contains({10, 20}));
  EXPECT_EQ(grip->m_sizeMin.cx, 1000);
  EXPECT_EQ(grip->m_sizeMin.cy, 728);
  EXPECT_EQ(grip->m_sizeMax.cx, 1920);
  EXPECT_EQ(grip->m_sizeMax.cy, 1040);
}

TEST_F(size_grip, the_cursor_over_it_is_the_diagonal_arrow) {
  make({100, 100, 1300, 900});
  EXPECT_EQ(SendMessageW(grip->GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(grip->GetSafeHwnd()),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            TRUE);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZENWSE));
}

// Each step sizes the owner from where the grip was; the release takes the last step, so one jump
// resizes by the whole jump.
TEST_F(size_grip, the_owner_follows_the_cursor_one_step_behind_and_the_release_takes_the_last_step) {
  make({100, 100, 1300, 900});
  press({1284, 884});
  EXPECT_EQ(GetCapture(), grip->GetSafeHwnd());
  move({1334, 924});
  // The first step sizes the owner from where the grip was: 1200 x 800.
  EXPECT_EQ(edges(window_rect(owner)), (std::vector<LONG>{100, 100, 1300, 900}));
  EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())), (std::vector<LONG>{1318, 908, 1350, 940}));
  release({1334, 924});
  EXPECT_EQ(edges(window_rect(owner)), (std::vector<LONG>{100, 100, 1350, 940}));
  EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())), (std::vector<LONG>{1318, 908, 1350, 940}));
  EXPECT_EQ(GetCapture(), nullptr);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(std::vector<LONG>({sizes[0].cx, sizes[0].cy, sizes[1].cx, sizes[1].cy}),
            (std::vector<LONG>{1200, 800, 1250, 840}));
  EXPECT_EQ(grip_overs, 1);
}

// A display change (which may hide the grip: it then hears neither moves nor the release) or a move
// without the button (the release went to another program): the resize ends there, and the grip
// resizes nothing without a press of its own.
TEST_F(size_grip, a_resize_that_lost_its_release_ends_and_resizes_nothing_more) {
  const struct {
    const char* name;
    std::function<void()> learns;
  } rows[] = {
      {"a move without the button", [this] { move({1400, 1000}, 0); }},
      {"a display change", [this] { SendMessageW(grip->GetSafeHwnd(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    make({100, 100, 1300, 900});
    press({1284, 884});
    move({1334, 924});
    move({1334, 924});
    const RECT owner_then = window_rect(owner);
    row.learns();
    while (win::pump_messages() > 0) {
    }
    EXPECT_FALSE(grip->m_bResizing);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(grip_overs, 1);
    const RECT corner = window_rect(owner);
    EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())),
              (std::vector<LONG>{corner.right - 32, corner.bottom - 32, corner.right, corner.bottom}));
    EXPECT_EQ(corner.right - corner.left, owner_then.right - owner_then.left) << "resized with the button up";
    // Passing over the grip with the button up resizes nothing.
    move({corner.right - 300, corner.bottom - 200}, 0);
    move({corner.right - 400, corner.bottom - 300}, 0);
    EXPECT_EQ(edges(window_rect(owner)), edges(corner));
    grip.reset();
    DestroyWindow(owner);
    owner = nullptr;
    sizes.clear();
    grip_overs = 0;
  }
}

TEST_F(size_grip, sizes_stay_within_the_minimum_and_the_work_area) {
  const struct {
    const char* name;
    RECT work;
    RECT owner;
    POINT drag_by;
    std::vector<LONG> owner_after;
  } cases[] = {
      {"past the minimum", {0, 0, 1920, 1040}, {100, 100, 1300, 900}, {-600, -500}, {100, 100, 1100, 828}},
      {"past a work-area right edge of 1366", {0, 0, 1366, 728}, {300, 0, 1300, 728}, {400, 0}, {300, 0, 1366, 728}},
      {"past a work-area bottom edge of 1040", {0, 0, 1920, 1040}, {100, 200, 1300, 1000}, {0, 200}, {100, 200, 1300, 1040}},
      {"low on the work area", {0, 0, 1920, 1040}, {100, 500, 1300, 1300}, {0, 100}, {100, 500, 1300, 1300}},
  };
  // The same sizes wherever a second monitor lies.
  for (const auto& layout : test_support::monitor_layouts()) {
    SCOPED_TRACE(layout.name);
    for (const auto& c : cases) {
      win::set_monitors(test_support::monitors_of(layout, c.work, {0, 0, c.work.right, c.work.bottom + 40}));
      make(c.owner);
      const POINT start{c.owner.right - 16, c.owner.bottom - 16};
      press(start);
      for (int step = 1; step <= 4; ++step) move({start.x + c.drag_by.x * step / 4, start.y + c.drag_by.y * step / 4});
      move({start.x + c.drag_by.x, start.y + c.drag_by.y});
      EXPECT_EQ(edges(window_rect(owner)), c.owner_after) << c.name;
      for (const SIZE& size : sizes) {
        EXPECT_GE(size.cx, 1000) << c.name;
        EXPECT_LE(c.owner.left + size.cx, std::max(c.work.right, c.owner.right)) << c.name;
        EXPECT_LE(c.owner.top + size.cy, std::max(c.work.bottom, c.owner.bottom)) << c.name;
      }
      // The grip follows the cursor all the same; the release puts it back at the corner.
      release({start.x + c.drag_by.x, start.y + c.drag_by.y});
      const RECT corner = window_rect(owner);
      EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())),
                (std::vector<LONG>{corner.right - 32, corner.bottom - 32, corner.right, corner.bottom}))
          << c.name;
      grip.reset();
      DestroyWindow(owner);
      owner = nullptr;
      sizes.clear();
    }
  }
}

// The second monitor becomes the primary while the owner is up on it: the owner and the grip stay
// where they are on the display, their screen places measured from the new primary, and the grip
// takes the new work area's edges as its largest size.
TEST_F(size_grip, another_primary_moves_neither_owner_nor_grip_and_gives_the_largest_size_anew) {
  auto monitors = test_support::monitors_of(test_support::monitor_layouts()[0], {0, 0, 1920, 1040});
  win::set_monitors(monitors);
  make({2000, 100, 3100, 900});
  std::swap(monitors[0].primary, monitors[1].primary);
  win::set_monitors(monitors);
  SendMessageW(grip->GetSafeHwnd(), WM_DISPLAYCHANGE, 32, MAKELPARAM(3200, 1080));
  EXPECT_EQ(edges(window_rect(owner)), (std::vector<LONG>{80, 100, 1180, 900}));
  EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())), (std::vector<LONG>{1148, 868, 1180, 900}));
  EXPECT_EQ(grip->m_sizeMax.cx, 1280);
  EXPECT_EQ(grip->m_sizeMax.cy, 1024);
}

TEST_F(size_grip, realign_follows_a_visible_owner_only) {
  make({100, 100, 1300, 900});
  MoveWindow(owner, 0, 0, 1000, 800, TRUE);
  grip->Realign();
  EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())), (std::vector<LONG>{968, 768, 1000, 800}));
  ShowWindow(owner, SW_HIDE);
  MoveWindow(owner, 100, 100, 1000, 800, TRUE);
  grip->Realign();
  EXPECT_EQ(edges(window_rect(grip->GetSafeHwnd())), (std::vector<LONG>{968, 768, 1000, 800}));
}

TEST_F(size_grip, leaving_the_grip_allows_the_next_hover_to_track_again) {
  make({100, 100, 1300, 900});
  SendMessageW(grip->GetSafeHwnd(), WM_MOUSEMOVE, 0, win::pack_point_lparam(20, 20));
  EXPECT_TRUE(grip->m_bTracking);
  SendMessageW(grip->GetSafeHwnd(), WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(grip->m_bTracking);
  EXPECT_FALSE(grip->m_bResizing);
}

}  // namespace
