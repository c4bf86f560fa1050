// Layered windows, DCs and bitmaps, and cursors: what both backends keep (the picture a layered
// window shows, the cursor a window shows).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/layered_pictures.h"
#include "platform/win/windows.h"

namespace {

using layered_pictures::filled;
using layered_pictures::paint;

template <class Backend>
class layered_windows : public backend_contract::gui_thread_test<Backend> {
 protected:
  void SetUp() override {
    backend_contract::gui_thread_test<Backend>::SetUp();
    if (this->IsSkipped()) return;
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"LayeredTest";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&window_class);
  }
  HWND create(DWORD ex_style, int width = 40, int height = 20) {
    return CreateWindowExW(ex_style, L"LayeredTest", L"", WS_POPUP | WS_VISIBLE, 50, 60, width, height, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  }
};
TYPED_TEST_SUITE(layered_windows, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(layered_windows, a_layered_window_keeps_the_last_picture_with_its_alpha) {
  HWND window = this->create(WS_EX_LAYERED | WS_EX_TOOLWINDOW);
  auto pixels = filled(40, 20, 0x00000000);
  auto opaque = filled(20, 20, 0xFF204080);
  for (int y = 0; y < 20; ++y) std::copy_n(opaque.begin() + y * 80, 80, pixels.begin() + y * 160);
  ASSERT_TRUE(paint(window, pixels, 40, 20));
  auto frame = win::layered_frame_of(window);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 40);
  EXPECT_EQ(frame->height, 20);
  EXPECT_EQ(frame->pixel(5, 5), 0xFF204080u);
  EXPECT_EQ(frame->pixel(30, 5), 0u);
  EXPECT_EQ(frame->pixel(40, 5), 0u) << "outside";

  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF00FF00), 40, 20, {}, 128)) << "a later frame replaces it";
  EXPECT_EQ(win::layered_frame_of(window)->pixel(30, 5), 0x80008000u) << "constant alpha scales";

  DestroyWindow(window);
  EXPECT_FALSE(win::layered_frame_of(window)) << "dropped with its window";
}

TYPED_TEST(layered_windows, the_source_point_picks_the_part_shown_and_the_size_resizes) {
  HWND window = this->create(WS_EX_LAYERED);
  auto pixels = filled(4, 4, 0xFF0000FF);
  pixels[(1 * 4 + 1) * 4 + 2] = 0xFF;  // (1, 1) magenta
  HDC memory_dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, pixels.data());
  SelectObject(memory_dc, bitmap);
  POINT source{1, 1};
  POINT destination{7, 8};
  SIZE size{4, 2};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, &destination, &size, memory_dc, &source, 0, &blend, ULW_ALPHA));
  const auto frame = win::layered_frame_of(window);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixel(0, 0), 0xFFFF00FFu);
  EXPECT_EQ(frame->pixel(2, 1), 0xFF0000FFu);
  EXPECT_EQ(frame->pixel(3, 0), 0u) << "beyond the bitmap: transparent";
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 7);
  EXPECT_EQ(rect.top, 8);
  EXPECT_EQ(rect.right, 11);
  EXPECT_EQ(rect.bottom, 10);

  EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
  DeleteDC(memory_dc);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TYPED_TEST(layered_windows, what_cannot_be_shown_fails_and_keeps_the_picture) {
  HWND plain = this->create(0);
  EXPECT_FALSE(paint(plain, filled(40, 20, 0xFFFFFFFF), 40, 20)) << "not layered";
  EXPECT_FALSE(win::layered_frame_of(plain));

  HWND window = this->create(WS_EX_LAYERED);
  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF112233), 40, 20));
  HDC empty_dc = CreateCompatibleDC(nullptr);
  HDC bitmap_dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(40, 20, 1, 32, nullptr);
  SelectObject(bitmap_dc, bitmap);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  struct case_t {
    const char* what;
    HDC source;
    BLENDFUNCTION* blend;
    DWORD flags;
  } cases[] = {
      {"colour key", bitmap_dc, &blend, ULW_COLORKEY},
      {"alpha without a blend", bitmap_dc, nullptr, ULW_ALPHA},
      {"a DC that is not a memory DC", reinterpret_cast<HDC>(0x7777), &blend, ULW_ALPHA},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(UpdateLayeredWindow(window, nullptr, nullptr, nullptr, c.source, nullptr, 0, c.blend, c.flags))
        << c.what;
  }
  EXPECT_EQ(win::layered_frame_of(window)->pixel(0, 0), 0xFF112233u);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), nullptr) << "only 32 bits per pixel";
  EXPECT_EQ(CreateBitmap(0, 4, 1, 32, nullptr), nullptr);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x7777)), nullptr);
  DeleteDC(empty_dc);
  DeleteDC(bitmap_dc);
  DeleteObject(bitmap);
}

TYPED_TEST(layered_windows, a_frame_painted_from_another_thread_reaches_the_window) {
  HWND window = this->create(WS_EX_LAYERED);
  BOOL painted = FALSE;
  std::thread painter([&] { painted = paint(window, filled(40, 20, 0xFF445566), 40, 20); });
  ASSERT_TRUE(this->pump_until([&] { return win::layered_frame_of(window).has_value(); }));
  painter.join();
  EXPECT_TRUE(painted);
  EXPECT_EQ(win::layered_frame_of(window)->pixel(39, 19), 0xFF445566u);
}

TYPED_TEST(layered_windows, windows_show_their_class_cursor_until_set_cursor_shows_another) {
  HWND window = this->create(WS_EX_LAYERED);
  HWND sibling = this->create(0);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  const HCURSOR beam = LoadCursorW(nullptr, IDC_IBEAM);
  EXPECT_EQ(win::cursor_of(window), arrow);

  EXPECT_EQ(SetClassLongW(window, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(hand))),
            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(arrow)));
  EXPECT_EQ(win::cursor_of(sibling), hand) << "the whole class";

  win::deliver_mouse_message(window, WM_MOUSEMOVE, 0, 0, {50, 60});
  const HCURSOR before = SetCursor(beam);
  EXPECT_EQ(GetCursor(), beam);
  EXPECT_EQ(win::cursor_of(window), beam) << "the window under the mouse";
  EXPECT_EQ(win::cursor_of(sibling), hand);
  SetClassLongW(window, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(arrow)));
  EXPECT_EQ(win::cursor_of(window), arrow) << "a class change shows again";
  SetCursor(before);
}

TEST(cursors, standard_cursors_and_css_names) {
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_HAND));
  EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(100)), nullptr);
  EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), IDC_ARROW), nullptr) << "no cursor resources";
  const struct {
    const char* css;
    LPCWSTR standard;
  } cases[] = {{"pointer", IDC_HAND},   {"text", IDC_IBEAM},        {"default", IDC_ARROW},
               {"wait", IDC_WAIT},      {"ew-resize", IDC_SIZEWE},  {"nwse-resize", IDC_SIZENWSE},
               {"move", IDC_SIZEALL},   {"not-allowed", IDC_NO},    {"zoom-in", IDC_ARROW},
               {"", IDC_ARROW}};
  for (const auto& c : cases) EXPECT_EQ(win::cursor_for_css_name(c.css), LoadCursorW(nullptr, c.standard)) << c.css;
  EXPECT_EQ(GetModuleHandleW(L"other.dll"), nullptr);
}

}  // namespace
