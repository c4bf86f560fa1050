#pragma once
// The process-wide print manager: receipts and labels committed by the pages as HTML fragments
// are written to page files under "invoice" and queued on one printer queue per printer name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app_cashier/print/invoice_task.h"
#include "app_cashier/print/print_failure.h"
#include "cpp_lib/framework/logger.h"
#include "platform/win/types.h"

namespace zorvik {
class receipt_printer;
class page_renderer_t;
}  // namespace zorvik

// One enumerated printer.
struct printer_record_t {
  bool is_local = false;
  bool is_default = false;
  bool is_offline = false;
  std::wstring name;
};

// Makes the renderer of a new printer queue.
using page_renderer_factory_t = std::function<std::shared_ptr<zorvik::page_renderer_t>()>;

class invoice_manager_t {
 public:
  // Created on the first call, once, also when several threads call at the same time.
  static invoice_manager_t* instance();

  // Resets the task counter, keeps the default printer's name, opens the log channel
  // "invoice" (replacing any earlier one) and logs "invoice print manager start.".
  void start();
  // Raises every queue's stop signal, joins the workers and closes their browsers on the GUI
  // thread; the manager is then as before start (queues gone, log channel closed).
  void stop();
  bool started() const;

  // Queue a receipt (view size in pixels) or a label (paper size in millimetres) on the
  // printer's queue, made on first use. True when the task was queued.
  bool commit_receipt_task(const std::wstring& printer, int width, int height, const std::string& code,
                           const std::string& addon);
  bool commit_label_task(const std::wstring& printer, int width, int height, const std::string& code,
                         const std::string& addon);

  // Appends one record per printer of the print server, in the server's order.
  void enum_printers(std::vector<printer_record_t>& printers);

  // Where printer failures go; until it is set they are logged and not sent.
  void set_main_window(HWND window);
  // Logs and sends WM_PRINTER_FAILURE (types 2 and 1) to the main window; returns when it was
  // handled.
  void notify_printer_failure(const std::wstring& printer, printer_failure_kind kind, const std::string& addon);

  // Hands a finished text to the log channel (nothing before start).
  void log(logger::level_t level, const std::string& text);
  // What log does, as the callback a printer queue writes its lines through.
  logger::log_callback_t log_callback();

  // The default printer's name as start read it.
  std::wstring default_printer_name() const;

  // Test seam: makes the renderer of each new queue (empty: the off-screen page renderer).
  void set_renderer_factory(page_renderer_factory_t factory);

 private:
  invoice_manager_t();
  ~invoice_manager_t();
  struct invoice_log_t;

  bool commit_task(const std::wstring& printer, int is_label, int width, int height, const std::string& code,
                   const std::string& addon);
  std::shared_ptr<zorvik::receipt_printer> find_or_create_queue(const std::wstring& printer, int is_label,
                                                                const std::string& addon);
  std::shared_ptr<invoice_log_t> log_channel() const;
  std::shared_ptr<zorvik::page_renderer_t> make_renderer() const;

  std::shared_ptr<invoice_log_t> log_channel_;
  std::atomic<std::int32_t> task_counter{0};
  std::shared_mutex queue_lock;
  std::map<std::wstring, std::shared_ptr<zorvik::receipt_printer>> queues;

  mutable std::mutex state_mutex;
  std::wstring default_printer;
  page_renderer_factory_t renderer_factory;
  std::atomic<HWND> main_window{nullptr};
};

namespace invoice {

// The page text of a task: the template of its kind with `code` in place.
std::string page_text(bool is_label, const std::string& code);

}  // namespace invoice
