// Layered windows, DCs and bitmaps, window regions, drawing, and cursors: what both backends keep
// (the picture a layered window shows, its attributes, the window's region and canvas, the cursor
// a window shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/layered_pictures.h"
#include "platform/win/windows.h"

namespace {

using layered_pictures::dib_section;
using layered_pictures::filled;
using layered_pictures::paint;

// Used as the colour key in the attribute test and as the pen and brush colour for the triangle.
constexpr COLORREF white = RGB(255, 255, 255);

template <class Backend>
class layered_windows : public backend_contract::gui_thread_test<Backend> {
 protected:
  // Returns early when the base setup skipped the test, so no class is registered. Each test
  // registers the class again, and the result is not checked.
  void SetUp() override {
    backend_contract::gui_thread_test<Backend>::SetUp();
    if (this->IsSkipped()) return;
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"LayeredTest";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&window_class);
  }
  // A visible popup at (50, 60), 40 x 20 unless sized otherwise; most pictures below are made at
  // this size to match.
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
  // Copies the 20-pixel-wide opaque picture row by row into the left half. One of its rows is 20 x
  // 4 = 80 bytes, and one row of the 40-wide picture is 160 bytes.
  for (int y = 0; y < 20; ++y) std::copy_n(opaque.begin() + y * 80, 80, pixels.begin() + y * 160);
  ASSERT_TRUE(paint(window, pixels, 40, 20));
  auto frame = win::layered_frame_of(window);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 40);
  EXPECT_EQ(frame->height, 20);
  // pixel returns ARGB; a point outside the 40 x 20 frame reads 0, like a transparent one.
  EXPECT_EQ(frame->pixel(5, 5), 0xFF204080u);
  EXPECT_EQ(frame->pixel(30, 5), 0u);
  EXPECT_EQ(frame->pixel(40, 5), 0u) << "outside";

  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF00FF00), 40, 20, {}, 128)) << "a later frame replaces it";
  // Constant alpha 128 scales every channel of opaque green: 0xFF x 128 / 255 = 0x80 for both
  // alpha and green, which gives 0x80008000.
  EXPECT_EQ(win::layered_frame_of(window)->pixel(30, 5), 0x80008000u) << "constant alpha scales";

  DestroyWindow(window);
  // No frame is kept for a destroyed window.
  EXPECT_FALSE(win::layered_frame_of(window)) << "dropped with its window";
}

TYPED_TEST(layered_windows, the_source_point_picks_the_part_shown_and_the_size_resizes) {
  HWND window = this->create(WS_EX_LAYERED);
  auto pixels = filled(4, 4, 0xFF0000FF);
  // Byte (1 x 4 + 1) x 4 + 2 is the red byte of pixel (1, 1) in BGRA; setting it on blue gives
  // magenta.
  pixels[(1 * 4 + 1) * 4 + 2] = 0xFF;  // (1, 1) magenta
  HDC memory_dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, pixels.data());
  SelectObject(memory_dc, bitmap);
  POINT source{1, 1};
  POINT destination{7, 8};
  SIZE size{4, 2};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The source point (1, 1) and size 4 x 2 choose what is shown. The destination point moves the
  // window, and the size resizes it.
  ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, &destination, &size, memory_dc, &source, 0, &blend, ULW_ALPHA));
  const auto frame = win::layered_frame_of(window);
  ASSERT_TRUE(frame);
  // Frame (0, 0) comes from bitmap (1, 1), the magenta pixel; frame (2, 1) comes from bitmap (3,
  // 2); frame (3, 0) would be bitmap (4, 1), past the 4-pixel width.
  EXPECT_EQ(frame->pixel(0, 0), 0xFFFF00FFu);
  EXPECT_EQ(frame->pixel(2, 1), 0xFF0000FFu);
  EXPECT_EQ(frame->pixel(3, 0), 0u) << "beyond the bitmap: transparent";
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 7);
  EXPECT_EQ(rect.top, 8);
  EXPECT_EQ(rect.right, 11);
  EXPECT_EQ(rect.bottom, 10);

  // GDI refuses to delete a bitmap still selected into a DC; the same call succeeds once the DC is
  // gone.
  EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
  DeleteDC(memory_dc);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TYPED_TEST(layered_windows, what_cannot_be_shown_fails_and_keeps_the_picture) {
  HWND plain = this->create(0);
  // A window without WS_EX_LAYERED refuses the update and keeps no frame.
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
  // None of the failed updates replaced the picture painted before them.
  EXPECT_EQ(win::layered_frame_of(window)->pixel(0, 0), 0xFF112233u);
  // Bitmaps with a depth other than 32 bits or a zero width are refused, and GetDC refuses a
  // handle that names no window.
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
  // Pumps the GUI thread before joining, so it keeps handling messages while the painter thread is
  // inside paint.
  ASSERT_TRUE(this->pump_until([&] { return win::layered_frame_of(window).has_value(); }));
  painter.join();
  EXPECT_TRUE(painted);
  EXPECT_EQ(win::layered_frame_of(window)->pixel(39, 19), 0xFF445566u);
}

TYPED_TEST(layered_windows, a_dirty_rectangle_changes_only_that_part_of_the_kept_picture) {
  HWND window = this->create(WS_EX_LAYERED);
  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF0000FF), 40, 20));
  const auto red = filled(40, 20, 0xFFFF0000);
  // Right and bottom are exclusive: x 5-9 and y 6-8 change. Each outside point sits just past one
  // edge, and (39, 19) is far away.
  const RECT dirty{5, 6, 10, 9};
  ASSERT_TRUE(paint(window, red, 40, 20, {}, 255, &dirty)) << "a new bitmap, red all over; only a part is shown";
  const auto frame = win::layered_frame_of(window);
  EXPECT_EQ(frame->pixel(5, 6), 0xFFFF0000u);
  EXPECT_EQ(frame->pixel(9, 8), 0xFFFF0000u);
  for (const POINT outside : {POINT{4, 6}, POINT{10, 8}, POINT{5, 5}, POINT{9, 9}, POINT{39, 19}})
    EXPECT_EQ(frame->pixel(outside.x, outside.y), 0xFF0000FFu) << outside.x << ", " << outside.y;

  // The reader's picture stays as it was while the window's changes.
  const RECT corner{0, 0, 1, 1};
  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF00FF00), 40, 20, {}, 255, &corner));
  // frame was taken before this paint and still shows blue, so a later update does not write into
  // a picture a reader holds.
  EXPECT_EQ(frame->pixel(0, 0), 0xFF0000FFu);
  // Only temporaries hold the current picture after this line, so the next update may write into
  // this same buffer.
  const void* kept = win::layered_frame_of(window)->pixels.get();
  EXPECT_EQ(win::layered_frame_of(window)->pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(win::layered_frame_of(window)->pixel(5, 6), 0xFFFF0000u);

  const RECT beyond{30, 15, 90, 90};
  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF123456), 40, 20, {}, 255, &beyond)) << "clipped to the picture";
  // The dirty rectangle {30, 15, 90, 90} is clipped to 40 x 20. Its corner (39, 19) changes, while
  // (29, 19), one column left of it, stays blue.
  EXPECT_EQ(win::layered_frame_of(window)->pixels.get(), kept) << "written in place when no reader holds it";
  EXPECT_EQ(win::layered_frame_of(window)->pixel(39, 19), 0xFF123456u);
  EXPECT_EQ(win::layered_frame_of(window)->pixel(29, 19), 0xFF0000FFu);

  // With source point (10, 0), corner pixel (0, 0) comes from bitmap (10, 0). (35, 0) lies outside
  // every dirty rectangle used so far and stays blue.
  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF00FF00), 40, 20, {10, 0}, 255, &corner));
  EXPECT_EQ(win::layered_frame_of(window)->pixel(0, 0), 0xFF00FF00u) << "from the source point";
  EXPECT_EQ(win::layered_frame_of(window)->pixel(35, 0), 0xFF0000FFu);
}

TYPED_TEST(layered_windows, a_dirty_rectangle_of_a_new_size_shows_the_whole_picture) {
  HWND window = this->create(WS_EX_LAYERED);
  ASSERT_TRUE(paint(window, filled(40, 20, 0xFF0000FF), 40, 20));
  // The window becomes 50 x 30 while the kept picture is 40 x 20, so the 1 x 1 dirty rectangle
  // below is not enough. The whole new picture is shown.
  MoveWindow(window, 50, 60, 50, 30, FALSE);
  const RECT dirty{0, 0, 1, 1};
  ASSERT_TRUE(paint(window, filled(50, 30, 0xFFFF0000), 50, 30, {}, 255, &dirty));
  const auto frame = win::layered_frame_of(window);
  EXPECT_EQ(frame->width, 50);
  EXPECT_EQ(frame->pixel(49, 29), 0xFFFF0000u);
}

// A whole section is the window's picture: nothing is copied, and what its owner writes shows
// once the written rectangle is updated.
TYPED_TEST(layered_windows, a_whole_section_is_the_window_picture_without_a_copy) {
  HWND window = this->create(WS_EX_LAYERED);
  dib_section section(40, 20);
  ASSERT_TRUE(section.bits);
  section.fill({0, 0, 40, 20}, 0xFF0000FF);
  ASSERT_TRUE(section.show(window, nullptr));
  // Shown without a dirty rectangle, the frame's pixels are the section's own memory.
  EXPECT_EQ(win::layered_frame_of(window)->pixels->data(), reinterpret_cast<std::uint8_t*>(section.bits));

  // Written straight into the section's bits; the change is checked only after the dirty rectangle
  // around it is shown.
  section.fill({2, 3, 4, 5}, 0xFFFF0000);
  const RECT dirty{2, 3, 4, 5};
  ASSERT_TRUE(section.show(window, &dirty));
  EXPECT_EQ(win::layered_frame_of(window)->pixel(3, 4), 0xFFFF0000u);

  // Drawing on the section's DC writes its pixels where they are, though the window shows them.
  const RECT all{0, 0, 40, 20};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  ASSERT_TRUE(FillRect(section.dc, &all, green));
  DeleteObject(green);
  // The section is top-down (negative height), so bits[0] is the top-left pixel written by
  // FillRect.
  EXPECT_EQ(section.bits[0], 0xFF00FF00u);
  ASSERT_TRUE(section.show(window, &all));
  EXPECT_EQ(win::layered_frame_of(window)->pixel(39, 19), 0xFF00FF00u);

  HDC drawing = GetDC(window);
  // The window DC draws on the window's canvas, which is apart from its layered frame.
  EXPECT_TRUE(BitBlt(drawing, 0, 0, 40, 20, section.dc, 0, 0, SRCCOPY)) << "a source like any bitmap";
  EXPECT_EQ(win::window_canvas_of(window)->pixel(3, 3), 0xFF00FF00u);
  ReleaseDC(window, drawing);
}

TYPED_TEST(layered_windows, a_window_keeps_its_picture_after_the_section_is_deleted) {
  HWND window = this->create(WS_EX_LAYERED);
  {
    dib_section section(40, 20);
    section.fill({0, 0, 40, 20}, 0xFF0000FF);
    ASSERT_TRUE(section.show(window, nullptr));
  }
  // The section's destructor has deleted its bitmap and DC, yet the frame still reads blue.
  EXPECT_EQ(win::layered_frame_of(window)->pixel(39, 19), 0xFF0000FFu);
  dib_section other(40, 20);
  const RECT corner{0, 0, 1, 1};
  other.fill({0, 0, 1, 1}, 0xFFFF0000);
  // Only a 1 x 1 corner is dirty, but a whole section of the window's size replaces the picture by
  // pointer.
  ASSERT_TRUE(other.show(window, &corner));
  EXPECT_EQ(win::layered_frame_of(window)->pixels->data(), reinterpret_cast<std::uint8_t*>(other.bits))
      << "another section becomes the whole picture";
}

TYPED_TEST(layered_windows, only_top_down_32_bit_sections_are_made) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biBitCount = 32;
  // bits starts non-null, so the check below proves a refused call writes null into it.
  void* bits = &info;
  // A positive height (bottom-up) and a zero height are both refused; after that, a top-down
  // 24-bit section is too.
  for (const LONG height : {LONG{4}, LONG{0}}) {
    info.bmiHeader.biHeight = height;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << height;
    EXPECT_EQ(bits, nullptr);
  }
  info.bmiHeader.biHeight = -4;
  info.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TYPED_TEST(layered_windows, windows_show_their_class_cursor_until_set_cursor_shows_another) {
  HWND window = this->create(WS_EX_LAYERED);
  HWND sibling = this->create(0);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  const HCURSOR beam = LoadCursorW(nullptr, IDC_IBEAM);
  // The class cursor set in SetUp.
  EXPECT_EQ(win::cursor_of(window), arrow);

  // SetClassLongW returns the previous arrow. The change is to the class, so the sibling of the
  // same class shows the hand as well.
  EXPECT_EQ(SetClassLongW(window, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(hand))),
            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(arrow)));
  EXPECT_EQ(win::cursor_of(sibling), hand) << "the whole class";

  // (50, 60) is the window's top-left screen position, which makes it the window under the mouse
  // for SetCursor.
  win::deliver_mouse_message(window, WM_MOUSEMOVE, 0, 0, {50, 60});
  const HCURSOR before = SetCursor(beam);
  EXPECT_EQ(GetCursor(), beam);
  EXPECT_EQ(win::cursor_of(window), beam) << "the window under the mouse";
  EXPECT_EQ(win::cursor_of(sibling), hand);
  SetClassLongW(window, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(arrow)));
  // A class-cursor change after SetCursor shows the class cursor again on the window under the
  // mouse.
  EXPECT_EQ(win::cursor_of(window), arrow) << "a class change shows again";
  // Restores the cursor shown before, so later tests do not start with the I-beam.
  SetCursor(before);
}

TYPED_TEST(layered_windows, a_window_owns_the_region_it_is_given) {
  HWND window = this->create(0, 10, 6);
  HRGN rounded = CreateRoundRectRgn(0, 0, 10, 6, 3, 3);
  // The region's shape taken before the window owns it, compared by value below.
  const auto shape = win::region_of(rounded);
  ASSERT_TRUE(shape);
  ASSERT_TRUE(SetWindowRgn(window, rounded, TRUE));
  EXPECT_EQ(win::window_region_of(window), shape);
  // Once the window owns the region, the caller can no longer delete it.
  EXPECT_FALSE(DeleteObject(rounded)) << "the window's now";

  HWND other = this->create(0);
  EXPECT_FALSE(SetWindowRgn(other, rounded, TRUE)) << "owned by another window";
  EXPECT_FALSE(win::window_region_of(other));

  HRGN square = CreateRectRgn(0, 0, 4, 4);
  ASSERT_TRUE(SetWindowRgn(window, square, FALSE));
  // Replacing a window's region deletes the old one, so its handle no longer names a region.
  EXPECT_FALSE(win::region_of(rounded)) << "the replaced region is deleted";
  EXPECT_EQ(win::window_region_of(window), win::region::rectangle({0, 0, 4, 4}));

  ASSERT_TRUE(SetWindowRgn(window, nullptr, TRUE));
  EXPECT_FALSE(win::window_region_of(window)) << "null removes it";
  // Removing the region with null deletes the one the window held.
  EXPECT_FALSE(win::region_of(square));

  HRGN triangle_points = nullptr;
  const POINT corners[] = {{32, 0}, {0, 32}, {32, 32}};
  triangle_points = CreatePolygonRgn(corners, 3, WINDING);
  ASSERT_TRUE(SetWindowRgn(other, triangle_points, TRUE));
  DestroyWindow(other);
  EXPECT_FALSE(win::region_of(triangle_points)) << "deleted with its window";

  // A failed SetWindowRgn leaves the region with the caller, who must still delete it.
  HRGN free_region = CreateRectRgn(0, 0, 1, 1);
  EXPECT_FALSE(SetWindowRgn(reinterpret_cast<HWND>(0x7777), free_region, TRUE)) << "no such window";
  EXPECT_TRUE(win::region_of(free_region)) << "still the caller's";
  EXPECT_FALSE(SetWindowRgn(window, reinterpret_cast<HRGN>(0x7770), TRUE)) << "no such region";
  // Fewer than three corners, or a fill mode other than the two known ones, are refused.
  EXPECT_EQ(CreatePolygonRgn(corners, 2, WINDING), nullptr);
  EXPECT_EQ(CreatePolygonRgn(corners, 3, 7), nullptr) << "unknown fill mode";
  EXPECT_TRUE(DeleteObject(free_region));
  EXPECT_FALSE(DeleteObject(free_region)) << "gone";
}

TYPED_TEST(layered_windows, a_region_given_from_another_thread_reaches_the_window) {
  HWND window = this->create(0);
  // Atomic because the caller thread writes it while this thread polls it; -1 means SetWindowRgn
  // has not returned yet.
  std::atomic<int> result = -1;
  std::thread caller([&] { result = SetWindowRgn(window, CreateRoundRectRgn(0, 0, 40, 20, 3, 3), TRUE); });
  // Pumps before joining, so the GUI thread keeps handling messages while the caller waits in
  // SetWindowRgn.
  const bool returned = this->pump_until([&] { return result != -1; });
  caller.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(win::window_region_of(window));
}

TYPED_TEST(layered_windows, layered_attributes_are_kept_for_layered_windows_only) {
  HWND plain = this->create(0);
  // Attributes are refused while the window lacks WS_EX_LAYERED, and GetLayeredWindowAttributes
  // with null outputs fails too.
  EXPECT_FALSE(SetLayeredWindowAttributes(plain, white, 128, LWA_COLORKEY));
  EXPECT_FALSE(GetLayeredWindowAttributes(plain, nullptr, nullptr, nullptr));

  HWND window = this->create(0);
  // Adding WS_EX_LAYERED after creation is enough to make the window accept attributes.
  SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 128, LWA_COLORKEY));
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(window, &key, &alpha, &flags));
  EXPECT_EQ(key, white);
  EXPECT_EQ(alpha, 128);
  EXPECT_EQ(flags, LWA_COLORKEY);
  // The second call replaces key, alpha and flags as a whole.
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 5, LWA_ALPHA));
  EXPECT_EQ(win::layered_attributes_of(window)->flags, LWA_ALPHA) << "the last call holds";
  EXPECT_EQ(win::layered_attributes_of(window)->alpha, 5);

  // Once attributes are set, UpdateLayeredWindow is refused and no frame is made.
  EXPECT_FALSE(paint(window, filled(40, 20, 0xFF000000), 40, 20))
      << "no pictures once attributes are set";
  EXPECT_FALSE(win::layered_frame_of(window));
  DestroyWindow(window);
  // Attributes are dropped with the window.
  EXPECT_FALSE(win::layered_attributes_of(window));
}

TYPED_TEST(layered_windows, the_grips_background_draws_a_white_triangle_on_the_canvas) {
  HWND window = this->create(WS_EX_LAYERED, 32, 32);
  HDC dc = GetDC(window);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  ASSERT_TRUE(FillRect(dc, &client, black));
  HPEN pen = CreatePen(PS_SOLID, 1, white);
  HBRUSH brush = CreateSolidBrush(white);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  // A fresh window DC starts with the stock black pen and white brush, which SelectObject returns.
  EXPECT_EQ(old_pen, GetStockObject(BLACK_PEN));
  EXPECT_EQ(old_brush, GetStockObject(WHITE_BRUSH));
  // A 32 x 32 popup has a 32 x 32 client area, so the corners are (32, 0), (0, 32) and (32, 32),
  // and the triangle covers the lower right.
  const POINT corners[] = {{client.right, client.top}, {client.left, client.bottom}, {client.right, client.bottom}};
  ASSERT_TRUE(Polygon(dc, corners, 3));
  // Like a bitmap, a pen selected into a DC cannot be deleted until it is selected out.
  EXPECT_FALSE(DeleteObject(pen)) << "still selected";
  EXPECT_EQ(SelectObject(dc, old_pen), pen);
  EXPECT_EQ(SelectObject(dc, old_brush), brush);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(black));
  ReleaseDC(window, dc);

  const auto canvas = win::window_canvas_of(window);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->width, 32);
  EXPECT_EQ(canvas->height, 32);
  const struct {
    int x, y;
    std::uint32_t argb;
  } pixels[] = {
      {31, 31, 0xFFFFFFFF}, {31, 0, 0xFFFFFFFF}, {0, 31, 0xFFFFFFFF}, {20, 20, 0xFFFFFFFF},
      {0, 0, 0xFF000000},   {10, 10, 0xFF000000}, {29, 1, 0xFF000000},
  };
  for (const auto& p : pixels) EXPECT_EQ(canvas->pixel(p.x, p.y), p.argb) << p.x << "," << p.y;
}

TYPED_TEST(layered_windows, the_canvas_follows_the_client_size_and_keeps_what_fits) {
  HWND window = this->create(0, 20, 10);
  HDC dc = GetDC(window);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const RECT all{0, 0, 20, 10};
  ASSERT_TRUE(FillRect(dc, &all, red));
  // The DC taken before the move keeps drawing on the resized canvas.
  MoveWindow(window, 50, 60, 30, 5, TRUE);
  const RECT corner{25, 0, 100, 100};
  ASSERT_TRUE(FillRect(dc, &corner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  const auto canvas = win::window_canvas_of(window);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->width, 30);
  EXPECT_EQ(canvas->height, 5);
  // The canvas is now 30 x 5. Red stays where the old 20 x 10 area overlaps, new columns 20-29
  // stay transparent, and the white fill from x 25 is clipped at 30 x 5.
  EXPECT_EQ(canvas->pixel(0, 4), 0xFFFF0000u) << "kept";
  EXPECT_EQ(canvas->pixel(22, 2), 0u) << "new, never drawn";
  EXPECT_EQ(canvas->pixel(29, 4), 0xFFFFFFFFu) << "clipped to the client area";
  ReleaseDC(window, dc);
  DeleteObject(red);
  DestroyWindow(window);
  EXPECT_FALSE(win::window_canvas_of(window));
}

TYPED_TEST(layered_windows, drawing_on_a_memory_dc_changes_its_bitmap) {
  HWND window = this->create(WS_EX_LAYERED, 4, 4);
  HDC memory_dc = CreateCompatibleDC(nullptr);
  const RECT all{0, 0, 4, 4};
  // A fresh memory DC holds only the stock 1 x 1 bitmap, so filling it fails.
  EXPECT_FALSE(FillRect(memory_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))))
      << "only the stock 1 x 1 bitmap";
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  SelectObject(memory_dc, bitmap);
  // NULL_PEN leaves the polygon without an outline, and the DC's default brush fills it white.
  SelectObject(memory_dc, GetStockObject(NULL_PEN));
  const POINT corners[] = {{0, 0}, {2, 0}, {2, 4}, {0, 4}};
  ASSERT_TRUE(Polygon(memory_dc, corners, 4)) << "stock white brush, no outline";
  SIZE size{4, 4};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, nullptr, &size, memory_dc, nullptr, 0, &blend, ULW_ALPHA));
  const auto frame = win::layered_frame_of(window);
  // The polygon's right edge at x = 2 is exclusive, so column 1 is white and column 2 is not.
  EXPECT_EQ(frame->pixel(1, 3), 0xFFFFFFFFu);
  EXPECT_EQ(frame->pixel(2, 3), 0u);
  // Drawing on a memory DC changes its bitmap, never the window's canvas.
  EXPECT_FALSE(win::window_canvas_of(window)) << "the window's own canvas is untouched";
  DeleteDC(memory_dc);
  DeleteObject(bitmap);
}

// A 2 x 1 bitmap in a memory DC: left pixel half-transparent red (premultiplied), right transparent.
HDC memory_dc_with_picture(HBITMAP& bitmap) {
  // Premultiplied ARGB: alpha 0x80 with red 0x80 is full red at half opacity.
  const std::uint32_t pixels[] = {0x80800000, 0x00000000};
  bitmap = CreateBitmap(2, 1, 1, 32, pixels);
  HDC memory_dc = CreateCompatibleDC(nullptr);
  SelectObject(memory_dc, bitmap);
  return memory_dc;
}

TYPED_TEST(layered_windows, bitblt_copies_and_alphablend_lays_a_premultiplied_picture_over_the_canvas) {
  HWND window = this->create(0, 4, 2);
  HDC dc = GetDC(window);
  HBITMAP bitmap = nullptr;
  HDC memory_dc = memory_dc_with_picture(bitmap);
  const RECT all{0, 0, 4, 2};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  ASSERT_TRUE(FillRect(dc, &all, blue));

  // SRCCOPY copies pixels as they are, alpha included, so the transparent pixel clears the blue
  // under it.
  ASSERT_TRUE(BitBlt(dc, 0, 0, 2, 1, memory_dc, 0, 0, SRCCOPY));
  auto canvas = win::window_canvas_of(window);
  EXPECT_EQ(canvas->pixel(0, 0), 0x80800000u) << "copied as it is";
  EXPECT_EQ(canvas->pixel(1, 0), 0u) << "transparent pixels are copied too";
  EXPECT_EQ(canvas->pixel(0, 1), 0xFF0000FFu) << "outside the copy";

  ASSERT_TRUE(FillRect(dc, &all, blue));
  ASSERT_TRUE(AlphaBlend(dc, 0, 0, 4, 2, memory_dc, 0, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  canvas = win::window_canvas_of(window);
  // Over blue 0xFF0000FF, red 0x80 is added to 0, and blue becomes 255 x (255 - 128) / 255 = 127,
  // which gives 0xFF80007F. The 2 x 1 source is stretched to 4 x 2, so (0, 1) comes from the red
  // pixel and (3, 0) from the transparent one.
  EXPECT_EQ(canvas->pixel(0, 1), 0xFF80007Fu) << "red over blue by the source's alpha, scaled to 4 x 2";
  EXPECT_EQ(canvas->pixel(3, 0), 0xFF0000FFu) << "a transparent source leaves the canvas";

  // Any raster operation other than SRCCOPY is refused, and a window DC cannot be the source of
  // AlphaBlend.
  EXPECT_FALSE(BitBlt(dc, 0, 0, 2, 1, memory_dc, 0, 0, 0x00EE0086)) << "only SRCCOPY";
  EXPECT_FALSE(AlphaBlend(dc, 0, 0, 2, 1, dc, 0, 0, 2, 1, BLENDFUNCTION{})) << "a window DC is no source";
  DeleteDC(memory_dc);
  DeleteObject(bitmap);
  DeleteObject(blue);
  ReleaseDC(window, dc);
  DestroyWindow(window);
}

TYPED_TEST(layered_windows, later_drawing_keeps_what_it_does_not_cover_and_leaves_pictures_held_elsewhere) {
  HWND window = this->create(0, 4, 2);
  HDC dc = GetDC(window);
  HBITMAP bitmap = nullptr;
  HDC memory_dc = memory_dc_with_picture(bitmap);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const RECT all{0, 0, 4, 2};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  ASSERT_TRUE(FillRect(dc, &all, blue));
  ASSERT_TRUE(AlphaBlend(dc, 0, 0, 2, 1, memory_dc, 0, 0, 2, 1, blend));
  const auto first = win::window_canvas_of(window);
  ASSERT_TRUE(AlphaBlend(dc, 2, 1, 2, 1, memory_dc, 0, 0, 2, 1, blend));
  const auto second = win::window_canvas_of(window);
  // The second blend covers only (2, 1)-(3, 1), so (0, 0) still has the first blend's result.
  EXPECT_EQ(second->pixel(0, 0), 0xFF80007Fu) << "the first drawing stays where the second does not cover it";
  EXPECT_EQ(second->pixel(2, 1), 0xFF80007Fu);
  // The canvas taken before the second blend still shows blue at (2, 1).
  EXPECT_EQ(first->pixel(2, 1), 0xFF0000FFu) << "a canvas held elsewhere keeps what it showed";

  HWND layered = this->create(WS_EX_LAYERED, 2, 1);
  SIZE size{2, 1};
  BLENDFUNCTION layered_blend = blend;
  ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, nullptr, &size, memory_dc, nullptr, 0, &layered_blend, ULW_ALPHA));
  // The 4 x 2 fill is clipped to the 2 x 1 bitmap and turns it blue after it was shown.
  ASSERT_TRUE(FillRect(memory_dc, &all, blue));
  // The frame still has the bitmap's pixels from the time it was shown.
  EXPECT_EQ(win::layered_frame_of(layered)->pixel(0, 0), 0x80800000u) << "a frame shown keeps its bitmap's pixels";
  ASSERT_TRUE(BitBlt(dc, 0, 0, 1, 1, memory_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(win::window_canvas_of(window)->pixel(0, 0), 0xFF0000FFu) << "the bitmap itself has the new drawing";
  DeleteDC(memory_dc);
  DeleteObject(bitmap);
  DeleteObject(blue);
  ReleaseDC(window, dc);
}

TYPED_TEST(layered_windows, a_memory_dc_copied_onto_itself_copies_the_pixels_as_they_were) {
  const std::uint32_t pixels[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  HBITMAP bitmap = CreateBitmap(4, 1, 1, 32, pixels);
  HDC memory_dc = CreateCompatibleDC(nullptr);
  SelectObject(memory_dc, bitmap);
  // The copy shifts the row right by one. Reading each source pixel before it is overwritten gives
  // 1, 1, 2, 3; a copy from left to right in place would give 1, 1, 1, 1.
  ASSERT_TRUE(BitBlt(memory_dc, 1, 0, 3, 1, memory_dc, 0, 0, SRCCOPY));
  HWND window = this->create(WS_EX_LAYERED, 4, 1);
  SIZE size{4, 1};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, nullptr, &size, memory_dc, nullptr, 0, &blend, ULW_ALPHA));
  const auto frame = win::layered_frame_of(window);
  const std::uint32_t expected[] = {0xFF000001, 0xFF000001, 0xFF000002, 0xFF000003};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(frame->pixel(x, 0), expected[x]) << x;
  DeleteDC(memory_dc);
  DeleteObject(bitmap);
}

TYPED_TEST(layered_windows, redraw_with_erase_clears_the_canvas_and_asks_the_window_and_its_children_to_erase) {
  // Static because the window procedure below is a captureless lambda converted to a function
  // pointer. It is cleared so each run starts empty.
  static std::vector<HWND> erased;
  erased.clear();
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_ERASEBKGND) erased.push_back(window);
    return DefWindowProcW(window, message, wparam, lparam);
  };
  window_class.lpszClassName = L"EraseTest";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, L"EraseTest", L"", WS_POPUP, 0, 0, 4, 2, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, L"EraseTest", L"", WS_CHILD, 0, 0, 2, 2, window, nullptr, nullptr, nullptr);
  HDC dc = GetDC(window);
  const RECT all{0, 0, 4, 2};
  ASSERT_TRUE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));

  EXPECT_TRUE(RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE));
  // Without RDW_ALLCHILDREN only the window itself gets WM_ERASEBKGND, even though neither window
  // has WS_VISIBLE.
  EXPECT_EQ(erased, std::vector<HWND>{window});
  EXPECT_FALSE(win::window_canvas_of(window)) << "cleared to transparent";
  EXPECT_TRUE(RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN));
  // With RDW_ALLCHILDREN the parent is erased first, then the child; the first entry is left over
  // from the call before.
  EXPECT_EQ(erased, (std::vector<HWND>{window, window, child}));
  EXPECT_FALSE(RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE)) << "no desktop to repaint";
  ReleaseDC(window, dc);
  DestroyWindow(window);
}

TYPED_TEST(layered_windows, bad_handles_draw_nothing) {
  HWND window = this->create(0);
  HDC dc = GetDC(window);
  const RECT all{0, 0, 40, 20};
  const POINT corners[] = {{0, 0}, {5, 0}, {5, 5}};
  // Each call fails on one bad argument: an unknown brush, a pen used as a brush, a null
  // rectangle, an unknown DC, and an unknown object.
  EXPECT_FALSE(FillRect(dc, &all, reinterpret_cast<HBRUSH>(0x7770))) << "no such brush";
  EXPECT_FALSE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_PEN)))) << "a pen is no brush";
  EXPECT_FALSE(FillRect(dc, nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  EXPECT_FALSE(FillRect(reinterpret_cast<HDC>(0x7770), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  EXPECT_FALSE(Polygon(reinterpret_cast<HDC>(0x7770), corners, 3));
  EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(0x7770)), nullptr);
  // None of the failed calls made a canvas for the window.
  EXPECT_FALSE(win::window_canvas_of(window)) << "nothing drawn";
  EXPECT_EQ(CreatePen(3, 1, white), nullptr) << "dashed pens are not drawn";
  EXPECT_EQ(GetStockObject(99), nullptr);
  // Deleting a stock object reports success, yet the object still works afterwards.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)))) << "stock objects stay";
  ReleaseDC(window, dc);
}

TEST(cursors, standard_cursors_and_css_names) {
  // A null instance asks for a predefined cursor; distinct IDs give distinct handles, and an
  // unknown ID gives null.
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_HAND));
  EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(100)), nullptr);
  // The program's own module has no cursor resources, so it yields null even for a standard ID.
  EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), IDC_ARROW), nullptr) << "no cursor resources";
  const struct {
    const char* css;
    LPCWSTR standard;
  } cases[] = {{"pointer", IDC_HAND},   {"text", IDC_IBEAM},        {"default", IDC_ARROW},
               {"wait", IDC_WAIT},      {"ew-resize", IDC_SIZEWE},  {"nwse-resize", IDC_SIZENWSE},
               {"move", IDC_SIZEALL},   {"not-allowed", IDC_NO},    {"zoom-in", IDC_ARROW},
               {"", IDC_ARROW}};
  // Each CSS name maps to the same handle LoadCursorW gives for its standard cursor, and unmapped
  // names such as zoom-in give the arrow.
  for (const auto& c : cases) EXPECT_EQ(win::cursor_for_css_name(c.css), LoadCursorW(nullptr, c.standard)) << c.css;
  // A module that is not loaded has no handle.
  EXPECT_EQ(GetModuleHandleW(L"other.dll"), nullptr);
}

}  // namespace
