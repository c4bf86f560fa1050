// Window regions, layered attributes and drawing on window and memory DCs: what both backends
// keep.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/layered_pictures.h"
#include "platform/win/windows.h"

namespace {

constexpr COLORREF white = RGB(255, 255, 255);

// Every TYPED_TEST below runs once per backend in both_backends.
template <class Backend>
class window_drawing : public backend_contract::gui_thread_test<Backend> {
 protected:
  void SetUp() override {
    backend_contract::gui_thread_test<Backend>::SetUp();
    if (this->IsSkipped()) return;
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"DrawingTest";
    // create() depends on this class name being registered for the current backend.
    RegisterClassExW(&window_class);
  }
  HWND create(DWORD ex_style, int width = 40, int height = 20) {
    // Windows appear at (50, 60) and are 40 x 20 unless a size is given.
    return CreateWindowExW(ex_style, L"DrawingTest", L"", WS_POPUP | WS_VISIBLE, 50, 60, width, height, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  }
};
TYPED_TEST_SUITE(window_drawing, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(window_drawing, a_window_owns_the_region_it_is_given) {
  HWND window = this->create(0, 10, 6);
  HRGN rounded = CreateRoundRectRgn(0, 0, 10, 6, 3, 3);
  // The shape is copied before SetWindowRgn, because afterwards the window owns the handle.
  const auto shape = win::region_of(rounded);
  ASSERT_TRUE(shape);
  ASSERT_TRUE(SetWindowRgn(window, rounded, TRUE));
  EXPECT_EQ(win::window_region_of(window), shape);
  // Deleting a region the window owns fails.
  EXPECT_FALSE(DeleteObject(rounded)) << "the window's now";

  HWND other = this->create(0);
  // A region already owned by one window cannot be given to another, and `other` is left with no
  // region.
  EXPECT_FALSE(SetWindowRgn(other, rounded, TRUE)) << "owned by another window";
  EXPECT_FALSE(win::window_region_of(other));

  HRGN square = CreateRectRgn(0, 0, 4, 4);
  // Replacing a region deletes the old one, whatever the redraw flag.
  ASSERT_TRUE(SetWindowRgn(window, square, FALSE));
  EXPECT_FALSE(win::region_of(rounded)) << "the replaced region is deleted";
  EXPECT_EQ(win::window_region_of(window), win::region::rectangle({0, 0, 4, 4}));

  // A null region removes the window's region and deletes it, here `square`.
  ASSERT_TRUE(SetWindowRgn(window, nullptr, TRUE));
  EXPECT_FALSE(win::window_region_of(window)) << "null removes it";
  EXPECT_FALSE(win::region_of(square));

  HRGN triangle_points = nullptr;
  const POINT corners[] = {{32, 0}, {0, 32}, {32, 32}};
  triangle_points = CreatePolygonRgn(corners, 3, WINDING);
  ASSERT_TRUE(SetWindowRgn(other, triangle_points, TRUE));
  // Destroying a window deletes the region it owns.
  DestroyWindow(other);
  EXPECT_FALSE(win::region_of(triangle_points)) << "deleted with its window";

  HRGN free_region = CreateRectRgn(0, 0, 1, 1);
  // Per its message, this handle names no window. A failed call leaves the region with the caller,
  // as the next check shows.
  EXPECT_FALSE(SetWindowRgn(reinterpret_cast<HWND>(0x7777), free_region, TRUE)) << "no such window";
  EXPECT_TRUE(win::region_of(free_region)) << "still the caller's";
  EXPECT_FALSE(SetWindowRgn(window, reinterpret_cast<HRGN>(0x7770), TRUE)) << "no such region";
  // Two points make no polygon, so creation fails.
  EXPECT_EQ(CreatePolygonRgn(corners, 2, WINDING), nullptr);
  EXPECT_EQ(CreatePolygonRgn(corners, 3, 7), nullptr) << "unknown fill mode";
  // The second delete of the same handle fails.
  EXPECT_TRUE(DeleteObject(free_region));
  EXPECT_FALSE(DeleteObject(free_region)) << "gone";
}

TYPED_TEST(window_drawing, a_region_given_from_another_thread_reaches_the_window) {
  HWND window = this->create(0);
  // -1 marks "not returned yet". The test expects the call to return 1 once the GUI thread's
  // pumping has let it through.
  std::atomic<int> result = -1;
  std::thread caller([&] { result = SetWindowRgn(window, CreateRoundRectRgn(0, 0, 40, 20, 3, 3), TRUE); });
  const bool returned = this->pump_until([&] { return result != -1; });
  // The thread is joined before ASSERT_TRUE can return. Destroying a still-joinable std::thread
  // calls std::terminate.
  caller.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(win::window_region_of(window));
}

TYPED_TEST(window_drawing, layered_attributes_are_kept_for_layered_windows_only) {
  HWND plain = this->create(0);
  // A window without WS_EX_LAYERED accepts no layered attributes and reports none.
  EXPECT_FALSE(SetLayeredWindowAttributes(plain, white, 128, LWA_COLORKEY));
  EXPECT_FALSE(GetLayeredWindowAttributes(plain, nullptr, nullptr, nullptr));

  HWND window = this->create(0);
  // Adding WS_EX_LAYERED after creation is enough for the attributes to be accepted.
  SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 128, LWA_COLORKEY));
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(window, &key, &alpha, &flags));
  EXPECT_EQ(key, white);
  EXPECT_EQ(alpha, 128);
  EXPECT_EQ(flags, LWA_COLORKEY);
  // The new flags replace the old ones rather than adding to them, so only LWA_ALPHA remains.
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 5, LWA_ALPHA));
  EXPECT_EQ(win::layered_attributes_of(window)->flags, LWA_ALPHA) << "the last call holds";
  EXPECT_EQ(win::layered_attributes_of(window)->alpha, 5);

  // Once attributes are set, a per-pixel layered picture is refused and no frame is stored.
  EXPECT_FALSE(layered_pictures::paint(window, layered_pictures::filled(40, 20, 0xFF000000), 40, 20))
      << "no pictures once attributes are set";
  EXPECT_FALSE(win::layered_frame_of(window));
  DestroyWindow(window);
  EXPECT_FALSE(win::layered_attributes_of(window));
}

TYPED_TEST(window_drawing, the_grips_background_draws_a_white_triangle_on_the_canvas) {
  HWND window = this->create(WS_EX_LAYERED, 32, 32);
  HDC dc = GetDC(window);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  // Black first, so each checked pixel is either triangle (white) or background (black).
  ASSERT_TRUE(FillRect(dc, &client, black));
  HPEN pen = CreatePen(PS_SOLID, 1, white);
  HBRUSH brush = CreateSolidBrush(white);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  // A fresh DC holds BLACK_PEN and WHITE_BRUSH. The old objects are saved so they can be selected
  // back before deleting.
  EXPECT_EQ(old_pen, GetStockObject(BLACK_PEN));
  EXPECT_EQ(old_brush, GetStockObject(WHITE_BRUSH));
  // For the 32 x 32 client the corners are (32,0), (0,32) and (32,32). In the table, pixels with x
  // + y of at least 31 are white: (31,0) and (20,20). Pixels below that are black: (29,1) gives
  // 30, and (10,10) gives 20.
  const POINT corners[] = {{client.right, client.top}, {client.left, client.bottom}, {client.right, client.bottom}};
  ASSERT_TRUE(Polygon(dc, corners, 3));
  // A pen still selected into a DC cannot be deleted. Selecting the old pen and brush back returns
  // them, and then both deletes succeed.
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

TYPED_TEST(window_drawing, the_canvas_follows_the_client_size_and_keeps_what_fits) {
  HWND window = this->create(0, 20, 10);
  HDC dc = GetDC(window);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const RECT all{0, 0, 20, 10};
  ASSERT_TRUE(FillRect(dc, &all, red));
  // The window is resized to 30 x 5 while the DC obtained earlier is still in use.
  MoveWindow(window, 50, 60, 30, 5, TRUE);
  const RECT corner{25, 0, 100, 100};
  // The fill asks for x 25 to 100, but it is clipped to the 30 x 5 client. Only columns 25 to 29
  // turn white.
  ASSERT_TRUE(FillRect(dc, &corner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  const auto canvas = win::window_canvas_of(window);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->width, 30);
  EXPECT_EQ(canvas->height, 5);
  // Column 22 was beyond the old width of 20 and before the white fill at 25, so it stays 0.
  // Column 0 on row 4 lies in both sizes and keeps its red.
  EXPECT_EQ(canvas->pixel(0, 4), 0xFFFF0000u) << "kept";
  EXPECT_EQ(canvas->pixel(22, 2), 0u) << "new, never drawn";
  EXPECT_EQ(canvas->pixel(29, 4), 0xFFFFFFFFu) << "clipped to the client area";
  ReleaseDC(window, dc);
  DeleteObject(red);
  DestroyWindow(window);
  // The canvas is dropped with the window.
  EXPECT_FALSE(win::window_canvas_of(window));
}

TYPED_TEST(window_drawing, drawing_on_a_memory_dc_changes_its_bitmap) {
  HWND window = this->create(WS_EX_LAYERED, 4, 4);
  HDC memory_dc = CreateCompatibleDC(nullptr);
  const RECT all{0, 0, 4, 4};
  // A new memory DC holds only its stock 1 x 1 bitmap, so filling 4 x 4 fails.
  EXPECT_FALSE(FillRect(memory_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))))
      << "only the stock 1 x 1 bitmap";
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  SelectObject(memory_dc, bitmap);
  // NULL_PEN leaves no outline. The brush is the DC's default white.
  SelectObject(memory_dc, GetStockObject(NULL_PEN));
  const POINT corners[] = {{0, 0}, {2, 0}, {2, 4}, {0, 4}};
  ASSERT_TRUE(Polygon(memory_dc, corners, 4)) << "stock white brush, no outline";
  SIZE size{4, 4};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // UpdateLayeredWindow takes the 4 x 4 bitmap selected into memory_dc. AC_SRC_ALPHA makes its
  // per-pixel alpha count, at full constant alpha 255.
  ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, nullptr, &size, memory_dc, nullptr, 0, &blend, ULW_ALPHA));
  const auto frame = win::layered_frame_of(window);
  // The polygon spans x 0 to 2. Column 1 is white, and column 2, on the right edge, stays 0.
  EXPECT_EQ(frame->pixel(1, 3), 0xFFFFFFFFu);
  EXPECT_EQ(frame->pixel(2, 3), 0u);
  EXPECT_FALSE(win::window_canvas_of(window)) << "the window's own canvas is untouched";
  DeleteDC(memory_dc);
  DeleteObject(bitmap);
}

TYPED_TEST(window_drawing, bad_handles_draw_nothing) {
  HWND window = this->create(0);
  HDC dc = GetDC(window);
  const RECT all{0, 0, 40, 20};
  const POINT corners[] = {{0, 0}, {5, 0}, {5, 5}};
  // Per the messages, each call is given a handle that is no brush or no DC. All of them fail and
  // leave the canvas undrawn.
  EXPECT_FALSE(FillRect(dc, &all, reinterpret_cast<HBRUSH>(0x7770))) << "no such brush";
  EXPECT_FALSE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_PEN)))) << "a pen is no brush";
  EXPECT_FALSE(FillRect(dc, nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  EXPECT_FALSE(FillRect(reinterpret_cast<HDC>(0x7770), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  EXPECT_FALSE(Polygon(reinterpret_cast<HDC>(0x7770), corners, 3));
  EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(0x7770)), nullptr);
  EXPECT_FALSE(win::window_canvas_of(window)) << "nothing drawn";
  // Pen style 3 is refused, per its message a dashed style.
  EXPECT_EQ(CreatePen(3, 1, white), nullptr) << "dashed pens are not drawn";
  EXPECT_EQ(GetStockObject(99), nullptr);
  // Deleting a stock object reports success, yet the next fill shows it still works.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)))) << "stock objects stay";
  ReleaseDC(window, dc);
}

}  // namespace
