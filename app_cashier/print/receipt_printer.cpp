/*
 * Runs a print queue for one printer. Tasks pushed from any thread wait in a deque under a shared
 * mutex, while a worker thread started by init takes the front task, renders its page file through
 * the page renderer and sends the picture to the spooler as a single page. The renderer's
 * callbacks hand the pixels to the worker through signal_mutex and signal_changed, which also
 * carry the stop signal. A pass prints only when the printer is usable and the previous job has
 * left the spooler. An unusable printer is reported once until a print succeeds or a task is
 * pushed.
 */
#include "app_cashier/print/receipt_printer.h"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "app_cashier/print/bitmap_print.h"
#include "app_cashier/print/open_printer.h"
#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/print/spooler.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/signal_stack.h"

namespace zorvik {
namespace {

using level_t = logger::level_t;
using steady = task::clock::steady_t;

// A [printer] flag of config.ini: on only when it is exactly "on".
bool printer_flag(const wchar_t* key) {
  // The value is compared case-sensitively, so "ON" counts as off.
  return sys_util::wstring_to_cp936(sys_util::read_ini_value(L"config/config.ini", L"printer", key, L"off")) == "on";
}

void remove_file(const std::wstring& path) {
  // Errors are ignored, so a missing file is not a failure.
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(wstring_to_utf8(path)), ignored);
}

}  // namespace

receipt_printer::receipt_printer(std::shared_ptr<page_renderer_t> renderer, logger::log_callback_t log_channel)
    : log_channel(std::move(log_channel)), renderer(std::move(renderer)) {}

receipt_printer::~receipt_printer() { stop(); }

void receipt_printer::log(level_t level, const std::string& text) const {
  if (log_channel) log_channel(level, text);
}

bool receipt_printer::init(const std::wstring& name) {
  last_job_id = 0;
  {
    // Scoped so the printer handle is released before the renderer starts; an empty record means
    // the printer is not known to the driver list.
    const open_printer printer(name);
    if (!printer || printer.record().empty()) {
      log(level_t::error, fmt::format("printer[{}] is not in driver list.", wstring_to_utf8(name)));
      return false;
    }
  }
  printer_name = name;
  bitmap_width = 0;
  bitmap_height = 0;
  bitmap.reset();
  // weak_from_this is empty unless a shared_ptr owns the queue; then every render result would be
  // dropped. Results arriving after the queue is gone are dropped too.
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
  try {
    worker = std::thread(win::with_signal_stack([this] { work(); }));
  } catch (const std::system_error& error) {
    log(level_t::error, fmt::format("printer[{}] no thread for the queue ({}).", wstring_to_utf8(name), error.what()));
    // Without a worker the queue is unusable, so the browser is closed rather than left running.
    close_renderer();
    return false;
  }
  return true;
}

void receipt_printer::push_task(std::shared_ptr<invoice_task> task) {
  std::unique_lock lock(queue_lock);
  queue.push_back(std::move(task));
  // A new task re-arms the printer-failure notice.
  failure_notified = false;
}

std::size_t receipt_printer::queued_tasks() const {
  std::shared_lock lock(queue_lock);
  return queue.size();
}

void receipt_printer::stop() {
  {
    std::lock_guard lock(signal_mutex);
    // Set under signal_mutex so both wait_for_stop and wait_for_render see it when woken.
    stop_signal = true;
  }
  signal_changed.notify_all();
  if (!worker.joinable()) return;
  // A worker may be sending to the GUI thread: serve it while waiting there.
  if (win::on_gui_thread()) {
    while (!worker_finished) {
      // Sleeps 1 ms only when no message was waiting.
      if (win::pump_messages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  worker.join();
}

void receipt_printer::close_renderer() {
  if (renderer) renderer->close();
}

// True when the wait ran out and work should go on; false once stop is signalled. The fixed
// deadline keeps spurious wakeups from lengthening the wait.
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
      // A throwing pass does not end the worker; it retries after idle_wait.
      wait = idle_wait;
    }
  }
  OutputDebugStringA("quit work thread \n");
  // Ends stop's message-pumping loop.
  worker_finished = true;
}

std::chrono::milliseconds receipt_printer::work_pass() {
  // The front task is only read here; its addon goes into the failure notice.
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
  // exchange(true) sends the notice once per run of failures.
  if (!failure_notified.exchange(true)) {
    const auto kind = state == printer_state::offline ? printer_failure_kind::offline : printer_failure_kind::unreachable;
    notify_printer_failure(printer_name, kind, front->addon);
  }
  return idle_wait;
}

receipt_printer::printer_state receipt_printer::check_printer() const {
  const open_printer printer(printer_name);
  // A printer that cannot be opened is unreachable; one whose record cannot be read still counts
  // as usable.
  if (!printer) return printer_state::unreachable;
  const std::vector<BYTE> record = printer.record();
  const bool offline =
      !record.empty() && (open_printer::info_of(record).Attributes & print::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
  return offline ? printer_state::offline : printer_state::usable;
}

bool receipt_printer::last_job_active() const {
  const open_printer printer(printer_name);
  if (!printer) return false;
  DWORD needed = 0;
  // With no buffer the call only reports the size it needs; a non-zero size means the job is still
  // in the spooler.
  print::GetJobW(printer.get(), static_cast<DWORD>(last_job_id.load()), 2, nullptr, 0, &needed);
  return needed != 0;
}

void receipt_printer::print_front_task() {
  // One job at a time: nothing starts while the previous job is spooled.
  if (last_job_active()) return;
  std::shared_ptr<invoice_task> task;
  bool render_started = false;
  {
    std::unique_lock lock(queue_lock);
    if (queue.empty()) return;
    task = queue.front();
    // Tasks for another printer or with no page file are dropped without rendering.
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
    // Started under queue_lock, so the task cannot leave the queue before the render is set up.
    render_started = start_render(*task);
  }
  if (!render_started) {
    log(level_t::error, fmt::format("rp render task[{}] not started.", task->id));
  } else if (!wait_for_render()) {
    // A stop during the wait is the only case where the task is kept. A render that failed or
    // timed out leaves no bitmap, so the task is finished without printing and its page is
    // removed.
    if (stop_requested()) return;  // the task stays queued
    log(level_t::error, fmt::format("rp render task[{}] timed out.", task->id));
  }
  print_bitmap(*task);
  finish_task(*task);
}

bool receipt_printer::start_render(const invoice_task& task) {
  {
    std::lock_guard lock(signal_mutex);
    // Set before load, so a result arriving before load returns still matches.
    awaited_render = task.id;
    render_done = false;
    bitmap.reset();
    bitmap_width = 0;
    bitmap_height = 0;
  }
  const bool label = task.is_label != 0;
  // Labels render at the fixed label view; their width and height then describe the paper, not the
  // view.
  return renderer->load(task.id, task.page_path, label ? label_view_width : task.width,
                        label ? label_view_height : task.height);
}

bool receipt_printer::wait_for_render() {
  std::unique_lock lock(signal_mutex);
  const auto deadline = steady::now() + render_limit;
  while (!render_done && !stop_signal && steady::now() < deadline) {
    signal_changed.wait_for(lock, task::clock::wait_traits_t::to_wait_duration(deadline));
  }
  // Cleared so a result arriving after the timeout is ignored.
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
  // Cleared whether or not anything printed, so no bitmap reaches the next task.
  bitmap_width = 0;
  bitmap_height = 0;
  bitmap.reset();
}

// Removes the front task and, unless debug_html, its page file.
void receipt_printer::finish_task(const invoice_task& task) {
  {
    std::unique_lock lock(queue_lock);
    // Compared by pointer, so the pop happens only if the front is still this task.
    if (!queue.empty() && queue.front().get() == &task) queue.pop_front();
  }
  if (!debug_html) remove_file(task.page_path);
}

void receipt_printer::on_psqr_okay(std::int32_t render_id, const std::uint8_t* data, int width, int height) {
  OutputDebugStringA("on_psqr_okay.\n");
  {
    std::lock_guard lock(signal_mutex);
    // Results for another id, or after the render ended, are dropped.
    if (awaited_render != render_id || render_done) return;
    log(level_t::info, fmt::format("on_psqr_okay[{}] is trigger.", current_task_id.load()));
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // The pixels are copied because the engine's buffer is only read; 300 x 500 copies 600000
    // bytes.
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
    // An error still ends the wait, with no bitmap, so nothing prints for the task.
    bitmap.reset();
    render_done = true;
  }
  signal_changed.notify_all();
}

namespace {

// Changes the DC's paper to the printer's own settings with `fields` added and the given sizes
// (tenths of a millimetre; 0 keeps the printer's); nothing when the printer cannot be read.
void change_paper(print::HDC dc, const std::wstring& printer_name, DWORD fields, short paper_size,
                  std::uint32_t width, std::uint32_t length) {
  const open_printer printer(printer_name);
  const std::vector<BYTE> record = printer.record();
  if (!record.empty()) {
    const print::PRINTER_INFO_2W& info = open_printer::info_of(record);
    // Starts from the printer's own mode, or from a zeroed one when it has none.
    print::DEVMODEW mode = info.pDevMode ? *info.pDevMode : print::DEVMODEW{};
    mode.dmFields |= fields;
    mode.dmPaperSize = paper_size;
    if (width != 0) mode.dmPaperWidth = static_cast<LONG>(width);
    mode.dmPaperLength = static_cast<LONG>(length);
    print::ResetDCW(dc, &mode);
  }
}

}  // namespace

print::grey_image receipt_printer::working_image() {
  print::grey_image image;
  if (!bitmap || bitmap_width <= 0 || bitmap_height <= 0) return image;
  // The colour pixels are reduced to a grey image; an empty result prints nothing.
  image = bitmap_print::threshold(bitmap->data(), bitmap_width, bitmap_height);
  if (image.empty()) return image;
  log(level_t::info, fmt::format("post actual data[{}] to dc begin.", current_task_id.load()));
  if (debug_image) {
    const std::wstring folder = invoice::queue_folder_name(printer_name);
    const std::wstring file = invoice::task_folder_path(folder) + L"/" +
                              invoice::task_file_name(folder, current_task_id, L".png");
    // With debug_image the grey image is also saved as a PNG named after the task in its queue
    // folder.
    image.save_png(std::filesystem::path(wstring_to_utf8(file)));
  }
  return image;
}

void receipt_printer::print_receipt_bitmap() {
  const print::grey_image image = working_image();
  if (image.empty()) return;
  print_image(
      image,
      [&](print::HDC dc) {
        // The paper changes only when the image is taller than the physical page; its length comes
        // from the image height and the horizontal resolution.
        if (image.height() <= print::GetDeviceCaps(dc, print::PHYSICALHEIGHT)) return;
        const std::uint32_t length =
            bitmap_print::receipt_paper_length(image.height(), print::GetDeviceCaps(dc, print::LOGPIXELSX));
        change_paper(dc, printer_name, print::DM_ORIENTATION | print::DM_PAPERLENGTH | print::DM_PAPERWIDTH | print::DM_DEFAULTSOURCE,
                     /*paper_size=*/0, /*width=*/0, length);
      },
      0, 0);
}

void receipt_printer::print_label_bitmap(int paper_width, int paper_length) {
  const print::grey_image image = working_image();
  if (image.empty()) return;
  // The label's offset comes from the paper size and the image size.
  const POINT at = bitmap_print::label_offset(paper_width, paper_length, image.width(), image.height());
  print_image(
      image,
      [&](print::HDC dc) {
        change_paper(dc, printer_name,
                     print::DM_ORIENTATION | print::DM_PAPERSIZE | print::DM_PAPERLENGTH | print::DM_PAPERWIDTH | print::DM_DEFAULTSOURCE, 0,
                     static_cast<std::uint32_t>(paper_width), static_cast<std::uint32_t>(paper_length));
      },
      at.x, at.y);
}

// One document of one page; any failure after the job was created cancels it and keeps
// last_job_id.
void receipt_printer::print_image(const print::grey_image& image, const std::function<void(print::HDC)>& set_paper,
                                  int x, int y) {
  const print::HDC dc = print::CreateDCW(L"winspool", printer_name.c_str(), nullptr, nullptr);
  if (!dc) {
    log(level_t::error, fmt::format("create dc failed, error={}.", GetLastError()));
    return;
  }
  print::SaveDC(dc);
  // The paper is set before StartDocW, so the reset applies to this job.
  set_paper(dc);
  // Named after the previous job's id, since the new id is known only from StartDocW.
  const std::wstring document_name = L"invoice_" + std::to_wstring(static_cast<std::uint32_t>(last_job_id.load()));
  print::DOCINFOW info;
  info.cbSize = 20;
  info.lpszDocName = document_name.c_str();
  const int job_id = print::StartDocW(dc, &info);
  bool printed = false;
  if (job_id >= 0) {
    // The short-circuit stops at the first failing step; EndDoc runs only when the page succeeded.
    printed = print::StartPage(dc) > 0 && print::BitBlt(dc, x, y, image, print::SRCCOPY) && print::EndPage(dc) > 0;
    if (!printed) print::AbortDoc(dc);
    printed = printed && print::EndDoc(dc) > 0;
  }
  // Pairs with SaveDC before the DC is deleted.
  print::RestoreDC(dc, -1);
  print::DeleteDC(dc);
  if (!printed) {
    log(level_t::error, fmt::format("post actual data[{}] to dc failed: {}.", current_task_id.load(),
                                    print::last_error_text()));
    return;
  }
  // Recorded only on success, so last_job_active watches this job on the next pass.
  last_job_id = job_id;
  log(level_t::info, fmt::format("post actual data[{}] to dc finish.", current_task_id.load()));
}

bool receipt_printer::page_exists(const std::wstring& path) {
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::path(wstring_to_utf8(path)), error);
  // A status error leaves the type as none, so a path that cannot be checked counts as missing.
  return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

}  // namespace zorvik
