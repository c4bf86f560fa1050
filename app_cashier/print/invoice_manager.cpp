/*
 * Runs the process-wide print manager. A commit wraps the page's HTML in a receipt or label
 * template and writes it as a 0600 file in a folder named after the printer. It then pushes the
 * task onto that printer's queue, made on first use with a renderer from the factory or a psqr_t.
 * Logging goes nowhere until start opens the "invoice" channel. stop takes the queues out of the
 * map before stopping them and closing their renderers on the GUI thread. queue_lock guards the
 * queue map; state_mutex guards the channel, the default printer and the factory.
 */
#include "app_cashier/print/invoice_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app_cashier/print/psqr.h"
#include "app_cashier/print/receipt_printer.h"
#include "cpp_lib/framework/safe_path.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/print/spooler.h"
#include "platform/win/gui_thread.h"
#include "platform/win/messages.h"
#include "platform/win/core/private_files.h"

namespace {

using level_t = logger::level_t;

constexpr const char* receipt_body_style = "margin:5px 0px 0px 0px;";
constexpr const char* label_body_style = "margin:10px 0px 0px 10px;";
constexpr DWORD default_printer_buffer = 256;

std::filesystem::path fs_path(const std::wstring& path) { return std::filesystem::path(wstring_to_utf8(path)); }

// Writes `text` in one write into a new file of mode 0600 (an existing one is replaced). nullopt
// when the file cannot be created, else whether every byte was written.
std::optional<bool> write_page_file(const std::wstring& path, const std::string& text) {
  const int fd = ::open(wstring_to_utf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, 0600);
  // One write may write fewer bytes than asked; a short write is reported as false and is not
  // retried.
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}

// The default printer's name; "" when there is none.
std::wstring read_default_printer() {
  wchar_t name[default_printer_buffer] = {};
  DWORD size = default_printer_buffer;
  // A name longer than default_printer_buffer makes the call fail, which reads as no default
  // printer.
  return print::GetDefaultPrinterW(name, &size) ? std::wstring(name) : std::wstring();
}

// The printers of the server (level 2 records); empty when the server has none or fails.
std::vector<BYTE> enumerate_printer_records(DWORD& count) {
  DWORD needed = 0;
  count = 0;
  // The sizing call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and a nonzero size;
  // success, any other error or a zero size all mean no records.
  if (print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    count = 0;
    return {};
  }
  std::vector<BYTE> buffer(needed);
  if (!print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) {
    count = 0;
    return {};
  }
  return buffer;
}

}  // namespace

// The log channel "invoice"; its file sink is made after the task pool.
struct invoice_manager_t::invoice_log_t {
  // Members are built in declaration order: the logger, then the callback writing to it, then the
  // task pool using the callback, then the file sink using both. They are destroyed in reverse,
  // sink first.
  invoice_log_t()
      : log(logger::make_log_callback(logger)),
        tasks(log),
        log_file(std::make_unique<logger::sink::per_day_file_t>(logger, tasks, "invoice")) {
    logger.write(level_t::info, "====================================");
  }
  logger::logger_t logger;
  logger::log_callback_t log;
  task::task_pool_t tasks;
  std::unique_ptr<logger::sink::per_day_file_t> log_file;
};

namespace invoice {

std::string page_text(bool is_label, const std::string& code) {
  // code goes in as it is; the fixed 15 by 1 pixel red div at the bottom-right corner is the
  // marker that bitmap_print::threshold whitens in the bottom row.
  return std::string(R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8" />)") +
         R"(</head><body style=")" + (is_label ? label_body_style : receipt_body_style) + R"(">)" + code +
         "\n\t\t\t\t\t\t " +
         R"(<div style="width:15px;height:1px;background-color:rgb(255,0,0);bottom:0px;right:0px;position:fixed;"/>)"
         "</body></html>";
}

}  // namespace invoice

invoice_manager_t* invoice_manager_t::instance() {
  // Made once, thread-safely, on the first call and never deleted, so the private destructor never
  // runs and the this pointer that log_callback captures stays valid.
  static invoice_manager_t* manager = new invoice_manager_t();
  return manager;
}

invoice_manager_t::invoice_manager_t() = default;
invoice_manager_t::~invoice_manager_t() = default;

void invoice_manager_t::start() {
  // Ids restart at 0 on every start; a repeated file name is overwritten, since write_page_file
  // truncates.
  task_counter = 0;
  const std::wstring default_name = read_default_printer();
  auto channel = std::make_shared<invoice_log_t>();
  // The pool runs before the channel is published, so any log call that finds the channel has a
  // working sink.
  channel->tasks.start();
  {
    std::lock_guard lock(state_mutex);
    if (!default_name.empty()) default_printer = default_name;
    log_channel_ = channel;
  }
  log(level_t::info, "invoice print manager start.");
}

void invoice_manager_t::stop() {
  std::map<std::wstring, std::shared_ptr<zorvik::receipt_printer>> stopping;
  {
    std::unique_lock lock(queue_lock);
    // Swapping under the lock leaves the map empty, so stop works on its own copy and later
    // commits make fresh queues.
    stopping.swap(queues);
  }
  for (auto& [name, queue] : stopping) queue->stop();
  for (auto& [name, queue] : stopping) {
    // Renderers must be closed on the GUI thread. They are closed directly when stop runs there
    // and posted otherwise; the lambda's shared pointer keeps the queue alive until the post runs.
    if (win::on_gui_thread()) {
      queue->close_renderer();
    } else {
      win::post_to_gui_thread([queue = queue] { queue->close_renderer(); });
    }
  }
  std::lock_guard lock(state_mutex);
  // The channel goes last, so the queues can still log while they stop.
  log_channel_.reset();
}

bool invoice_manager_t::started() const { return log_channel() != nullptr; }

std::shared_ptr<invoice_manager_t::invoice_log_t> invoice_manager_t::log_channel() const {
  std::lock_guard lock(state_mutex);
  return log_channel_;
}

void invoice_manager_t::log(level_t level, const std::string& text) {
  // The pointer is copied under state_mutex and used outside it, so a concurrent stop cannot free
  // the channel during the write.
  if (const auto channel = log_channel()) channel->log(level, text);
}

std::wstring invoice_manager_t::default_printer_name() const {
  std::lock_guard lock(state_mutex);
  return default_printer;
}

void invoice_manager_t::set_renderer_factory(page_renderer_factory_t factory) {
  std::lock_guard lock(state_mutex);
  renderer_factory = std::move(factory);
}

void invoice_manager_t::set_main_window(HWND window) { main_window = window; }

bool invoice_manager_t::commit_receipt_task(const std::wstring& printer, int width, int height,
                                            const std::string& code, const std::string& addon) {
  return commit_task(printer, 0, width, height, code, addon);
}

bool invoice_manager_t::commit_label_task(const std::wstring& printer, int width, int height,
                                          const std::string& code, const std::string& addon) {
  // The page calls refuse sizes whose tenths do not fit.
  return commit_task(printer, 1, static_cast<int>(std::int64_t{width} * 10), static_cast<int>(std::int64_t{height} * 10),
                     code, addon);
}

bool invoice_manager_t::commit_task(const std::wstring& printer, int is_label, int width, int height,
                                    const std::string& code, const std::string& addon) {
  const std::wstring folder = invoice::queue_folder_name(printer);
  const std::filesystem::path folder_path = fs_path(invoice::task_folder_path(folder));
  // The name is checked after '/' is stripped; a failed check or a directory that cannot be made
  // refuses the task before any id is taken.
  if (!sys_util::safe_component(folder) || !win::create_private_directories(folder_path)) {
    log(level_t::error, "invoice create directory failed.");
    return false;
  }
  // The atomic increment gives concurrent commits distinct ids. For example, the first task after
  // start is 0, so for printer P its page is invoice/P/P_000000.html.
  const std::int32_t id = task_counter++;
  const std::wstring file_name = invoice::task_file_name(folder, id, L".html");
  const std::wstring page_path = invoice::task_folder_path(folder) + L"/" + file_name;
  log(level_t::info, fmt::format("commit invoice task[{}][{}] begin.", wstring_to_utf8(printer), id));
  const std::optional<bool> written = write_page_file(page_path, invoice::page_text(is_label != 0, code));
  if (!written) {
    log(level_t::error, fmt::format("invoice create temporary file[{}] failed.", wstring_to_utf8(file_name)));
    return false;
  }
  if (!*written) {
    log(level_t::error, fmt::format("invoice write temporary file[{}] failed.", wstring_to_utf8(file_name)));
    return false;
  }
  auto task = std::make_shared<invoice_task>(invoice_task{id, is_label, width, height, addon, printer, page_path});
  const auto queue = find_or_create_queue(printer, is_label, addon);
  if (!queue) return false;
  queue->push_task(std::move(task));
  log(level_t::info, fmt::format("commit invoice task[{}][{}] finish.", wstring_to_utf8(printer), id));
  return true;
}

std::shared_ptr<zorvik::receipt_printer> invoice_manager_t::find_or_create_queue(const std::wstring& printer,
                                                                                int is_label,
                                                                                const std::string& addon) {
  {
    // The lookup, the build and the insert are one locked step, so two commits for a new printer
    // cannot make two queues.
    std::unique_lock lock(queue_lock);
    if (const auto found = queues.find(printer); found != queues.end()) return found->second;
    log(level_t::info, fmt::format(fmt::runtime(is_label ? "invoice try create new print queue[{}]."
                                                         : "invoice try create new print queuep[{}]."),
                                   wstring_to_utf8(printer)));
    auto queue = std::make_shared<zorvik::receipt_printer>(make_renderer(), log_callback());
    // Only a queue whose init succeeds is kept; after a failure, the next commit for that printer
    // tries again.
    if (queue->init(printer)) {
      queues.emplace(printer, queue);
      log(level_t::info, fmt::format("invoice create new print queue[{}] okay.", wstring_to_utf8(printer)));
      return queue;
    }
    log(level_t::error, fmt::format("invoice create new print queue[{}] failed.", wstring_to_utf8(printer)));
  }
  // Notified after the lock is released: the send may wait for the GUI thread.
  notify_printer_failure(printer, printer_failure_kind::unreachable, addon);
  return nullptr;
}

std::shared_ptr<zorvik::page_renderer_t> invoice_manager_t::make_renderer() const {
  page_renderer_factory_t factory;
  {
    std::lock_guard lock(state_mutex);
    factory = renderer_factory;
  }
  // The factory is copied under state_mutex and called outside it; with none set, each queue gets
  // its own psqr_t.
  return factory ? factory() : std::make_shared<zorvik::psqr_t>();
}

void invoice_manager_t::enum_printers(std::vector<printer_record_t>& printers) {
  log(level_t::info, "start enumate printers.");
  const std::wstring default_name = read_default_printer();
  DWORD count = 0;
  const std::vector<BYTE> buffer = enumerate_printer_records(count);
  if (buffer.empty()) return;
  // The buffer holds count records first, and their strings point further into the same buffer, so
  // the buffer must outlive the loop.
  const auto* records = reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data());
  std::string summary;
  for (DWORD i = 0; i < count; ++i) {
    printer_record_t record;
    record.name = records[i].pPrinterName ? records[i].pPrinterName : L"";
    record.is_local = (records[i].Attributes & print::PRINTER_ATTRIBUTE_LOCAL) != 0;
    record.is_default = record.name == default_name;
    record.is_offline = (records[i].Attributes & print::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    // For example, a default, online printer P adds "[P:true:false]." to the summary.
    summary += fmt::format("[{}:{}:{}].", wstring_to_utf8(record.name), record.is_default, record.is_offline);
    printers.push_back(std::move(record));
  }
  log(level_t::info, summary);
}

void invoice_manager_t::notify_printer_failure(const std::wstring& printer, printer_failure_kind kind,
                                               const std::string& addon) {
  // unreachable (3) sends type 1, offline (2) sends type 2, and any other value sends nothing.
  const std::int32_t type = kind == printer_failure_kind::unreachable ? 1 : kind == printer_failure_kind::offline ? 2 : 0;
  if (type == 0) return;
  log(level_t::info, fmt::format("notify printer[{}] print failure[{}].", wstring_to_utf8(printer), type));
  const HWND window = main_window.load();
  // Before set_main_window is called, the failure is only logged.
  if (!window) return;
  const std::string name = wstring_to_utf8(printer);
  const printer_failure_t failure{type, addon};
  // SendMessageW waits until the window procedure returns, so the addresses of these locals stay
  // valid for it. This wait is also why find_or_create_queue notifies only after releasing
  // queue_lock.
  SendMessageW(window, WM_PRINTER_FAILURE, reinterpret_cast<WPARAM>(name.c_str()), reinterpret_cast<LPARAM>(&failure));
}

logger::log_callback_t invoice_manager_t::log_callback() {
  return [this](logger::level_t level, const std::string& text) { log(level, text); };
}

void notify_printer_failure(const std::wstring& printer, printer_failure_kind kind, const std::string& addon) {
  invoice_manager_t::instance()->notify_printer_failure(printer, kind, addon);
}
