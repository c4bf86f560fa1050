#pragma once
// A window of a given class on its own headless GUI thread that records the WM_COPYDATA
// messages it receives and the messages its reader turns into a text. One at a time.
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/windows.h"

namespace zorvik::testing {

struct received_message_t {
  UINT message = 0;
  ULONG_PTR id = 0;  // dwData of WM_COPYDATA
  std::string text;  // the copied bytes, or what the reader made of the message

  bool operator==(const received_message_t&) const = default;
};

class recording_window_t {
 public:
  // The text a message shows, or nullopt for a message the window does not record.
  using message_reader_t = std::function<std::optional<std::string>(UINT message, WPARAM wparam)>;

  // `text_message`: a message whose wParam points to a NUL-terminated text.
  explicit recording_window_t(const wchar_t* class_name, UINT text_message = 0)
      : recording_window_t(class_name, [text_message](UINT message, WPARAM wparam) -> std::optional<std::string> {
          if (text_message == 0 || message != text_message) return std::nullopt;
          return reinterpret_cast<const char*>(wparam);
        }) {}
  recording_window_t(const wchar_t* class_name, message_reader_t reader)
      : class_name_(class_name), reader_(std::move(reader)) {
    current = this;
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      win::init_gui_thread(win::gui_backend::headless);
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = &recording_window_t::window_proc;
      window_class.lpszClassName = class_name_.c_str();
      RegisterClassExW(&window_class);
      open_window();
      ready.set_value();
      win::run_message_loop();
      win::shutdown_gui_thread();
    });
    ready.get_future().wait();
  }
  ~recording_window_t() {
    win::post_to_gui_thread([] { PostQuitMessage(0); });
    thread_.join();
    current = nullptr;
  }
  recording_window_t(const recording_window_t&) = delete;
  recording_window_t& operator=(const recording_window_t&) = delete;

  HWND window() const { return window_; }
  // Closes the window and opens a new one of the same class, as a restarted program does.
  void restart() {
    win::run_on_gui_thread([this] {
      HWND old = window_;
      open_window();
      DestroyWindow(old);
    });
  }
  std::vector<received_message_t> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // What arrived since the last take.
  std::vector<received_message_t> take_received() {
    std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
  }

 private:
  void open_window() {
    window_ = CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    recording_window_t* self = current;
    if (message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      std::lock_guard lock(self->mutex_);
      self->received_.push_back({message, data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData)});
      return 1;
    }
    if (auto text = self->reader_(message, wparam)) {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back({message, 0, std::move(*text)});
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static inline recording_window_t* current = nullptr;
  std::wstring class_name_;
  message_reader_t reader_;
  std::thread thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<received_message_t> received_;
};

}  // namespace zorvik::testing
