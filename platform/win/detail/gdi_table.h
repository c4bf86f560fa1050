#pragma once
// The GDI objects by handle value and what GDI keeps per window, shared by the GDI files.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/win/detail/window_presenter.h"
#include "platform/win/gdi.h"

namespace win::detail {

// Premultiplied BGRA pixels. Frames and readers share them: they are changed in place only while
// this object holds the only reference.
struct bitmap_object {
  int width = 0;
  int height = 0;
  std::shared_ptr<std::vector<std::uint8_t>> pixels;
  HDC selected_into = nullptr;
  // CreateDIBSection: the caller writes the pixels in place at any time; a layered window shown
  // the whole section shows these pixels.
  bool dib_section = false;
};

// A layered window's picture. Readers share its pixels; they are written in place only while
// this object holds the only reference.
struct window_frame {
  int width = 0;
  int height = 0;
  std::shared_ptr<std::vector<std::uint8_t>> pixels;
  BYTE constant_alpha = 255;
  bool per_pixel_alpha = true;
};

struct dc_object {
  HWND window = nullptr;  // a window DC; null for a memory DC
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ pen = nullptr;    // null: the stock black pen
  HGDIOBJ brush = nullptr;  // null: the stock white brush
};

struct region_object {
  region shape;
  HWND owner = nullptr;  // the window whose region it is (SetWindowRgn)
};

// A solid pen or brush; `visible` false for the null ones.
struct paint_object {
  enum class kind { pen, brush } what = kind::brush;
  COLORREF colour = 0;
  bool visible = true;
  bool stock = false;
};

using gdi_object = std::variant<dc_object, bitmap_object, region_object, paint_object>;

struct gdi_table {
  std::mutex mutex;
  std::uintptr_t last_number = 0;
  std::unordered_map<std::uintptr_t, gdi_object> objects;
  std::unordered_map<HWND, window_frame> frames;          // UpdateLayeredWindow
  std::unordered_map<HWND, bitmap_object> canvases;       // drawing on window DCs
  std::unordered_map<HWND, layered_attributes> attributes;  // SetLayeredWindowAttributes
  std::unordered_map<HWND, HRGN> window_regions;
  std::unordered_map<int, HGDIOBJ> stock_objects;
  HGDIOBJ stock_bitmap = nullptr;

  std::uintptr_t add(gdi_object object) {
    // Multiples of 16 keep handle values apart from small integers and null.
    last_number += 16;
    objects.emplace(last_number, std::move(object));
    return last_number;
  }
  template <class T>
  T* find(const void* handle) {
    auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : std::get_if<T>(&it->second);
  }
  void erase(const void* handle) { objects.erase(reinterpret_cast<std::uintptr_t>(handle)); }
};

gdi_table& gdi();

// The stock object of GetStockObject, made on first use; null for an unknown number. The
// table's lock is held.
HGDIOBJ stock_object(gdi_table& table, int number);

// Calls the presenter about `window` on the GUI thread (waiting for it from other threads).
void tell_presenter_on_gui(HWND window, void (window_presenter::*notify)(HWND));

}  // namespace win::detail
