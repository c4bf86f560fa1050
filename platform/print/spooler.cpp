/*
 * Answers the Windows-shaped spooler calls from the installed backend, or else the CUPS one, and
 * asks it afresh on each call; a printer handle keeps only the queue's name. Calls that return
 * records lay them out twice through fill_buffer: once to measure and once into the caller's
 * buffer. Argument and server failures go through report(), which sets the last error and the
 * calling thread's text that last_error_text() returns.
 */
#include "platform/print/spooler.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/print/detail/record_buffer.h"
#include "platform/print/detail/spooler_access.h"
#include "platform/win/core/codepage.h"
#include "platform/win/core/handles.h"

namespace print {

namespace {

// Null means none was installed, so backend() falls back to CUPS; it is atomic so it can be
// swapped while other threads call in.
std::atomic<detail::spooler_backend*> installed_backend{nullptr};
thread_local std::string error_text;

// What a printer handle points at: just the queue's name, so each call on the handle asks the
// backend for the queue again.
struct printer_object final : win::kernel_object {
  explicit printer_object(std::string queue_name) : name(std::move(queue_name)) {}
  std::string name;  // UTF-8
};

std::wstring wide(const std::string& utf8) {
  return win::multibyte_to_wide(win::code_page::utf8, utf8).value_or(std::wstring());
}

// Lays out PRINTER_INFO_2W records of `queues`; returns the bytes they take.
std::size_t lay_out_printers(const std::vector<detail::queue_facts>& queues, detail::record_buffer& out) {
  // Null when the record_buffer only counts, as in fill_buffer's first pass; the texts and
  // DEVMODEs are still passed through so their bytes are counted.
  PRINTER_INFO_2W* records = out.records<PRINTER_INFO_2W>(queues.size());
  for (std::size_t i = 0; i < queues.size(); ++i) {
    PRINTER_INFO_2W record;
    record.pPrinterName = out.copy_text(wide(queues[i].name));
    record.pDevMode = out.copy(detail::queue_paper(queues[i]));
    record.Attributes = detail::printer_attributes(queues[i]);
    if (records != nullptr) records[i] = record;
  }
  return out.used();
}

// Fills `buffer` from `lay_out` (a function of a record_buffer); FALSE with
// ERROR_INSUFFICIENT_BUFFER and the needed size when it is too small.
template <class LayOut>
BOOL fill_buffer(LayOut lay_out, BYTE* buffer, DWORD buffer_size, DWORD* needed) {
  // The first pass runs on a buffer with no storage and only counts bytes. The second repeats the
  // same layout into the caller's bytes, so lay_out must give the same result both times.
  detail::record_buffer counter;
  *needed = static_cast<DWORD>(lay_out(counter));
  if (buffer == nullptr || buffer_size < *needed) {
    detail::report(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  detail::record_buffer out(buffer, buffer_size);
  lay_out(out);
  return TRUE;
}

std::shared_ptr<printer_object> printer_of(HANDLE printer) { return win::find_handle_object<printer_object>(printer); }

// Only these states count as still in the spooler; any other state makes GetJobW fail.
bool in_spooler(detail::job_state state) {
  using detail::job_state;
  return state == job_state::pending || state == job_state::held || state == job_state::processing ||
         state == job_state::processing_stopped;
}

DWORD job_status(detail::job_state state) {
  switch (state) {
    case detail::job_state::held:
      return JOB_STATUS_PAUSED;
    case detail::job_state::processing:
      return JOB_STATUS_PRINTING;
    case detail::job_state::processing_stopped:
      return JOB_STATUS_PRINTING | JOB_STATUS_BLOCKED_DEVOQ;
    default:
      return 0;
  }
}

}  // namespace

namespace detail {

// Returns the backend it replaces, so a caller can put it back; passing null restores the CUPS
// default.
spooler_backend* set_spooler_backend(spooler_backend* backend) { return installed_backend.exchange(backend); }

spooler_backend& backend() {
  spooler_backend* installed = installed_backend.load();
  return installed != nullptr ? *installed : cups_backend();
}

// An unreachable server always reads as RPC_S_SERVER_UNAVAILABLE; a server that answered gives the
// caller's code instead.
void report(const spooler_error& error, DWORD answered) {
  SetLastError(error.unreachable ? RPC_S_SERVER_UNAVAILABLE : answered);
  error_text = error.text;
}

// Failures found without the server clear the text, so last_error_text() shows no older server
// message.
void report(DWORD error) {
  SetLastError(error);
  error_text.clear();
}

std::optional<queue_facts> open_queue(const wchar_t* name) {
  // A null name, one that does not convert to UTF-8, or an empty one fails as an invalid name
  // without asking the server.
  const auto utf8 = name == nullptr ? std::nullopt : win::wide_to_multibyte(win::code_page::utf8, name);
  if (!utf8 || utf8->empty()) {
    report(ERROR_INVALID_PRINTER_NAME);
    return std::nullopt;
  }
  spooler_error error;
  auto queue = backend().queue(*utf8, error);
  if (!queue) report(error, ERROR_INVALID_PRINTER_NAME);
  return queue;
}

DWORD printer_attributes(const queue_facts& queue) {
  DWORD attributes = queue.remote ? 0 : PRINTER_ATTRIBUTE_LOCAL;
  if (queue.stopped || !queue.accepting_jobs) attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
  return attributes;
}

DEVMODEW queue_paper(const queue_facts& queue) {
  DEVMODEW paper;
  // The queue's sizes are divided by 10 into tenths of a millimetre. When either is not above 0,
  // neither field is set and the DEVMODE reports no page.
  if (queue.media_width > 0 && queue.media_length > 0) {
    paper.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH;
    paper.dmPaperWidth = queue.media_width / 10;
    paper.dmPaperLength = queue.media_length / 10;
  }
  return paper;
}

}  // namespace detail

std::string last_error_text() { return error_text; }

}  // namespace print

BOOL print::EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, BYTE* buffer, DWORD buffer_size, DWORD* needed,
                          DWORD* returned) {
  if (level != 2 || (flags & PRINTER_ENUM_LOCAL) == 0 || name != nullptr || needed == nullptr || returned == nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = 0;
  *returned = 0;
  detail::spooler_error error;
  const std::vector<detail::queue_facts> queues = detail::backend().queues(error);
  // A non-empty error text or the unreachable flag counts as failure even if some queues came
  // back.
  if (!error.text.empty() || error.unreachable) {
    detail::report(error, RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  // With no queues, needed stays 0 and TRUE is returned even when the buffer is null.
  if (queues.empty()) return TRUE;
  if (!fill_buffer([&](detail::record_buffer& out) { return lay_out_printers(queues, out); }, buffer, buffer_size,
                   needed))
    return FALSE;
  *returned = static_cast<DWORD>(queues.size());
  return TRUE;
}

BOOL print::GetDefaultPrinterW(LPWSTR buffer, DWORD* size) {
  if (size == nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring name = wide(detail::backend().default_queue());
  if (name.empty()) {
    detail::report(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const DWORD wanted = static_cast<DWORD>(name.size() + 1);
  if (buffer == nullptr || *size < wanted) {
    *size = wanted;
    detail::report(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(name.c_str(), name.c_str() + wanted, buffer);
  *size = wanted;
  return TRUE;
}

BOOL print::OpenPrinterW(LPWSTR name, HANDLE* printer, void* /*defaults*/) {
  if (printer == nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  const auto queue = detail::open_queue(name);
  if (!queue) return FALSE;
  *printer = win::add_handle(std::make_shared<printer_object>(queue->name));
  return TRUE;
}

BOOL print::ClosePrinter(HANDLE printer) {
  // Checks that the handle is a printer before closing it, so a handle of another kind is not
  // closed here.
  if (!printer_of(printer)) return FALSE;
  return CloseHandle(printer);
}

BOOL print::GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD buffer_size, DWORD* needed) {
  const auto opened = printer_of(printer);
  if (!opened) return FALSE;
  if (level != 2 || needed == nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = 0;
  detail::spooler_error error;
  const auto queue = detail::backend().queue(opened->name, error);
  if (!queue) {
    detail::report(error, ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  const std::vector<detail::queue_facts> one{*queue};
  return fill_buffer([&](detail::record_buffer& out) { return lay_out_printers(one, out); }, buffer, buffer_size,
                     needed);
}

BOOL print::GetJobW(HANDLE printer, DWORD job_id, DWORD level, BYTE* buffer, DWORD buffer_size, DWORD* needed) {
  const auto opened = printer_of(printer);
  if (!opened) return FALSE;
  if (level != 2 || needed == nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = 0;
  // 0 and ids above the largest int are refused before the backend is asked, since it takes an
  // int.
  const auto state = job_id == 0 || job_id > 0x7FFFFFFFu
                         ? std::nullopt
                         : detail::backend().job_state_of(opened->name, static_cast<int>(job_id));
  // Unknown ids, unanswered requests and finished jobs all fail alike, with needed left at 0,
  // which the job watch reads as the job having left.
  if (!state || !in_spooler(*state)) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return fill_buffer(
      [&](detail::record_buffer& out) {
        if (JOB_INFO_2W* record = out.records<JOB_INFO_2W>(1)) *record = {job_id, job_status(*state)};
        return out.used();
      },
      buffer, buffer_size, needed);
}
