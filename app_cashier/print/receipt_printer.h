#pragma once
// The print queue of one printer: its tasks in commit order, one worker that renders and prints
// them one at a time, and the off-screen renderer it drives.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_cashier/print/invoice_task.h"
#include "app_cashier/print/page_renderer.h"
#include "app_cashier/print/print_failure.h"
#include "cpp_lib/framework/logger.h"
#include "platform/print/grey_image.h"
#include "platform/print/print_dc.h"

namespace zorvik {

class receipt_printer : public std::enable_shared_from_this<receipt_printer> {
 public:
  // The worker's rhythm and the longest render.
  static constexpr std::chrono::milliseconds first_wait{200};
  static constexpr std::chrono::milliseconds idle_wait{500};
  static constexpr std::chrono::milliseconds busy_wait{100};
  static constexpr std::chrono::seconds render_limit{30};
  // Labels are rendered at this view size, whatever their paper.
  static constexpr int label_view_width = 340;
  static constexpr int label_view_height = 260;

  // The queue writes its lines through `log_channel`.
  receipt_printer(std::shared_ptr<page_renderer_t> renderer, logger::log_callback_t log_channel);
  // Stops and joins the worker.
  ~receipt_printer();
  receipt_printer(const receipt_printer&) = delete;
  receipt_printer& operator=(const receipt_printer&) = delete;

  // Checks the printer, starts the renderer and the worker; false when the printer is not
  // known to the print server or the renderer cannot start.
  bool init(const std::wstring& printer_name);
  // Appends the task and re-arms the failure notice; any thread.
  void push_task(std::shared_ptr<invoice_task> task);
  // Raises the stop signal (also ending a render wait) and joins the worker. On the GUI thread
  // the GUI queue is served while waiting, so a worker's send to it still completes.
  void stop();
  // Closes the renderer's browser; call on the GUI thread.
  void close_renderer();

  // Tasks still queued.
  std::size_t queued_tasks() const;

  // The worker's body and one pass over the front task.
  void work();
  void print_front_task();

  // Render callbacks (GUI thread); callbacks of another render than the current are ignored.
  void on_psqr_okay(std::int32_t render_id, const std::uint8_t* data, int width, int height);
  void on_psqr_error(std::int32_t render_id, int error_code);

  // True unless the file system reports the path missing or cannot tell.
  static bool page_exists(const std::wstring& path);

  // Bitmap printing of the current bitmap.
  void print_receipt_bitmap();
  void print_label_bitmap(int paper_width, int paper_length);

 private:
  enum class printer_state { usable, offline, unreachable };
  // One pass of the worker; returns the wait before the next.
  std::chrono::milliseconds work_pass();
  printer_state check_printer() const;
  bool last_job_active() const;
  // Waits `wait` on the task clock; false when the stop signal was raised.
  bool wait_for_stop(std::chrono::milliseconds wait);
  bool stop_requested();
  // Makes render_done new for the task and asks for the render; false when it was refused.
  bool start_render(const invoice_task& task);
  // Waits at most render_limit for the current render; true when it finished.
  bool wait_for_render();
  // Prints the bitmap of a finished render (none after a render error) and drops it.
  void print_bitmap(const invoice_task& task);
  void finish_task(const invoice_task& task);
  // The working image of the bitmap, saved as PNG with debug_image; empty when there is none.
  print::grey_image working_image();
  // Prints `image` at (x, y) as one document; `set_paper` may change the DC's paper first.
  void print_image(const print::grey_image& image, const std::function<void(print::HDC)>& set_paper, int x, int y);
  void log(logger::level_t level, const std::string& text) const;

  std::atomic<bool> debug_html{false};
  std::atomic<bool> debug_image{false};
  std::atomic<bool> failure_notified{false};
  std::atomic<std::int32_t> last_job_id{0};
  std::atomic<std::int32_t> bitmap_width{0};
  std::atomic<std::int32_t> bitmap_height{0};
  std::atomic<std::int32_t> current_task_id{0};
  logger::log_callback_t log_channel;
  std::wstring printer_name;
  mutable std::shared_mutex queue_lock;
  std::deque<std::shared_ptr<invoice_task>> queue;
  std::shared_ptr<page_renderer_t> renderer;
  std::shared_ptr<std::vector<std::uint8_t>> bitmap;

  // render_done and stop_signal share one lock: a render wait also ends on stop.
  std::mutex signal_mutex;
  std::condition_variable signal_changed;
  std::optional<std::int32_t> awaited_render;  // the render the worker waits for
  bool render_done = false;
  bool stop_signal = false;

  std::atomic<bool> worker_finished{false};
  std::thread worker;
};

}  // namespace zorvik
