#include "app_cashier/print/receipt_printer.h"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/print/spooler.h"
#include "platform/win/debug_output.h"
#include "platform/win/gui_thread.h"

namespace zorvik {
namespace {

using level_t = logger::level_t;
using steady = task::clock::steady_t;

// A [printer] flag of config.ini: on only when it is exactly "on".
bool printer_flag(const wchar_t* key) {
  return sys_util::wstring_to_cp936(sys_util::read_ini_value(L"config/config.ini", L"printer", key, L"off")) == "on";
}

// An open printer, closed when it goes.
class open_printer {
 public:
  explicit open_printer(const std::wstring& name) {
    std::wstring copy = name;
    if (!print::OpenPrinterW(copy.data(), &handle_, nullptr)) handle_ = nullptr;
  }
  ~open_printer() {
    if (handle_) print::ClosePrinter(handle_);
  }
  open_printer(const open_printer&) = delete;
  open_printer& operator=(const open_printer&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// The printer's level-2 record (size query, then a zeroed buffer); empty when either fails.
std::vector<BYTE> printer_info(HANDLE printer) {
  DWORD needed = 0;
  print::GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  if (!print::GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return {};
  return buffer;
}

void remove_file(const std::wstring& path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(wstring_to_utf8(path)), ignored);
}

}  // namespace

receipt_printer::receipt_printer(std::shared_ptr<page_renderer_t> renderer) : renderer(std::move(renderer)) {}

receipt_printer::~receipt_printer() { stop(); }

void receipt_printer::log(level_t level, const std::string& text) const { invoice_manager_t::instance()->log(level, text); }

bool receipt_printer::init(const std::wstring& name) {
  last_job_id = 0;
  {
    open_printer printer(name);
    if (!printer || printer_info(printer.get()).empty()) {
      log(level_t::error, fmt::format("printer[{}] is not in driver list.", wstring_to_utf8(name)));
      return false;
    }
  }
  printer_name = name;
  bitmap_width = 0;
  bitmap_height = 0;
  bitmap.reset();
  const std::weak_ptr<receipt_printer> self = weak_from_this();
  const bool renderer_started =
      renderer && renderer->init(
                      [self](std::int32_t render_id, const std::uint8_t* data, int width, int height) {
                        if (const auto queue = self.lock()) queue->on_psqr_okay(render_id, data, width, height);
                      },
                      [self](std::int32_t render_id, int error_code) {
                        if (const auto queue = self.lock()) queue->on_psqr_error(render_id, error_code);
                      });
  if (!renderer_started) {
    log(level_t::error, fmt::format("printer[{}] init qspr failed.", wstring_to_utf8(name)));
    return false;
  }
  debug_html = printer_flag(L"debug_html");
  debug_image = printer_flag(L"debug_image");
  worker = std::thread([this] { work(); });
  return true;
}

void receipt_printer::push_task(std::shared_ptr<invoice_task> task) {
  std::unique_lock lock(queue_lock);
  queue.push_back(std::move(task));
  failure_notified = false;
}

std::size_t receipt_printer::queued_tasks() const {
  std::shared_lock lock(queue_lock);
  return queue.size();
}

void receipt_printer::stop() {
  {
    std::lock_guard lock(signal_mutex);
    stop_signal = true;
  }
  signal_changed.notify_all();
  if (!worker.joinable()) return;
  // A worker may be sending to the GUI thread: serve it while waiting there.
  if (win::on_gui_thread()) {
    while (!worker_finished) {
      if (win::pump_messages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  worker.join();
}

void receipt_printer::close_renderer() {
  if (renderer) renderer->close();
}

bool receipt_printer::wait_for_stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(signal_mutex);
  const auto deadline = steady::now() + wait;
  while (!stop_signal) {
    if (steady::now() >= deadline) return true;
    signal_changed.wait_for(lock, task::clock::wait_traits_t::to_wait_duration(deadline));
  }
  return false;
}

void receipt_printer::work() {
  auto wait = first_wait;
  while (wait_for_stop(wait)) {
    try {
      wait = work_pass();
    } catch (const std::exception& error) {
      log(level_t::error, fmt::format("rp work pass failed: {}.", error.what()));
      wait = idle_wait;
    }
  }
  OutputDebugStringA("quit work thread \n");
  worker_finished = true;
}

std::chrono::milliseconds receipt_printer::work_pass() {
  if (!renderer->created()) return idle_wait;
  std::shared_ptr<invoice_task> front;
  {
    std::shared_lock lock(queue_lock);
    if (queue.empty()) return idle_wait;
    front = queue.front();
  }
  const printer_state state = check_printer();
  if (state == printer_state::usable) {
    print_front_task();
    failure_notified = false;
    return busy_wait;
  }
  if (!failure_notified.exchange(true)) {
    const auto kind = state == printer_state::offline ? printer_failure_kind::offline : printer_failure_kind::unreachable;
    notify_printer_failure(printer_name, kind, front->addon);
  }
  return idle_wait;
}

receipt_printer::printer_state receipt_printer::check_printer() const {
  open_printer printer(printer_name);
  if (!printer) return printer_state::unreachable;
  const std::vector<BYTE> info = printer_info(printer.get());
  const bool offline = !info.empty() && (reinterpret_cast<const print::PRINTER_INFO_2W*>(info.data())->Attributes &
                                         print::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
  return offline ? printer_state::offline : printer_state::usable;
}

bool receipt_printer::last_job_active() const {
  open_printer printer(printer_name);
  if (!printer) return false;
  DWORD needed = 0;
  print::GetJobW(printer.get(), static_cast<DWORD>(last_job_id.load()), 2, nullptr, 0, &needed);
  return needed != 0;
}

void receipt_printer::print_front_task() {
  if (last_job_active()) return;
  std::shared_ptr<invoice_task> task;
  bool render_started = false;
  {
    std::unique_lock lock(queue_lock);
    if (queue.empty()) return;
    task = queue.front();
    if (task->printer_name != printer_name) {
      log(level_t::error, fmt::format("rp queue name[{}] and task name[{}] different.", wstring_to_utf8(printer_name),
                                      wstring_to_utf8(task->printer_name)));
      queue.pop_front();
      return;
    }
    current_task_id = task->id;
    if (!page_exists(task->page_path)) {
      log(level_t::error, fmt::format("rp can not find page[{}] in disk.", wstring_to_utf8(task->page_path)));
      queue.pop_front();
      return;
    }
    render_started = start_render(*task);
  }
  if (!render_started) {
    log(level_t::error, fmt::format("rp render task[{}] not started.", task->id));
  } else if (!wait_for_render()) {
    if (stop_requested()) return;  // the task stays queued
    log(level_t::error, fmt::format("rp render task[{}] timed out.", task->id));
  }
  print_bitmap(*task);
  finish_task(*task);
}

bool receipt_printer::start_render(const invoice_task& task) {
  {
    std::lock_guard lock(signal_mutex);
    awaited_render = task.id;
    render_done = false;
    bitmap.reset();
    bitmap_width = 0;
    bitmap_height = 0;
  }
  const bool label = task.is_label != 0;
  return renderer->load(task.id, task.page_path, label ? label_view_width : task.width,
                        label ? label_view_height : task.height);
}

bool receipt_printer::wait_for_render() {
  std::unique_lock lock(signal_mutex);
  const auto deadline = steady::now() + render_limit;
  while (!render_done && !stop_signal && steady::now() < deadline) {
    signal_changed.wait_for(lock, task::clock::wait_traits_t::to_wait_duration(deadline));
  }
  awaited_render.reset();
  return render_done;
}

bool receipt_printer::stop_requested() {
  std::lock_guard lock(signal_mutex);
  return stop_signal;
}

void receipt_printer::print_bitmap(const invoice_task& task) {
  if (bitmap) {
    if (task.is_label) {
      print_label_bitmap(task.width, task.height);
    } else {
      print_receipt_bitmap();
    }
  }
  bitmap_width = 0;
  bitmap_height = 0;
  bitmap.reset();
}

// Removes the front task and, unless debug_html, its page file.
void receipt_printer::finish_task(const invoice_task& task) {
  {
    std::unique_lock lock(queue_lock);
    if (!queue.empty() && queue.front().get() == &task) queue.pop_front();
  }
  if (!debug_html) remove_file(task.page_path);
}

void receipt_printer::on_psqr_okay(std::int32_t render_id, const std::uint8_t* data, int width, int height) {
  OutputDebugStringA("on_psqr_okay.\n");
  {
    std::lock_guard lock(signal_mutex);
    if (awaited_render != render_id || render_done) return;
    log(level_t::info, fmt::format("on_psqr_okay[{}] is trigger.", current_task_id.load()));
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    bitmap = std::make_shared<std::vector<std::uint8_t>>(data, data + bytes);
    bitmap_width = width;
    bitmap_height = height;
    render_done = true;
  }
  signal_changed.notify_all();
}

void receipt_printer::on_psqr_error(std::int32_t render_id, int error_code) {
  OutputDebugStringA("on_psqr_error.\n");
  {
    std::lock_guard lock(signal_mutex);
    if (awaited_render != render_id || render_done) return;
    log(level_t::info, fmt::format("on_psqr_error[{}] is trigger.", error_code));
    bitmap_width = 0;
    bitmap_height = 0;
    bitmap.reset();
    render_done = true;
  }
  signal_changed.notify_all();
}

bool receipt_printer::page_exists(const std::wstring& path) {
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::path(wstring_to_utf8(path)), error);
  return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

}  // namespace zorvik
