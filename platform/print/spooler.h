#pragma once
// The print spooler: Windows-shaped calls over the installed spooler backend (the CUPS server of
// the process by default, the fake spooler in unit tests). Names are wide text; any thread.
//
// Buffers follow the Windows habit: a call with a buffer too small (or none) fails with
// ERROR_INSUFFICIENT_BUFFER and reports the size it needs; the records come first in the
// buffer, the texts they point to after them.
#include <string>

#include "platform/win/core/last_error.h"
#include "platform/win/types.h"

#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_PRINTER_NAME 1801u
#define RPC_S_SERVER_UNAVAILABLE 1722u  // the print server did not answer
#define ERROR_PRINT_CANCELLED 63u       // the server refused a job or its document

namespace print {

constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;

// Attributes of a printer.
constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;         // a queue of this server, not a remote one
constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;  // stopped, or not accepting jobs

// Device mode fields.
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;

// A printer's paper settings. Width and length are in tenths of a millimetre and 32 bits wide:
// a long receipt's length is kept in full. The printer's own settings give its page size (0
// when the queue reports none).
struct DEVMODEW {
  DWORD dmFields = 0;
  short dmOrientation = 1;
  short dmPaperSize = 0;
  LONG dmPaperLength = 0;
  LONG dmPaperWidth = 0;
  short dmDefaultSource = 0;
};

struct PRINTER_INFO_2W {
  LPWSTR pPrinterName = nullptr;
  DEVMODEW* pDevMode = nullptr;
  DWORD Attributes = 0;
};

// What a job's Status holds.
constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;         // held
constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;       // processing
constexpr DWORD JOB_STATUS_BLOCKED_DEVOQ = 0x00000200;  // processing, stopped by the printer

// A job still in the spooler (pending, held, processing, or stopped while processing).
struct JOB_INFO_2W {
  DWORD JobId = 0;
  DWORD Status = 0;
};

// Levels: only 2. Flags must hold PRINTER_ENUM_LOCAL; `name` must be null (this server). The
// server's own queues in its order; a server without queues returns TRUE with no record.
// FALSE (RPC_S_SERVER_UNAVAILABLE) when the server does not answer.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, BYTE* buffer, DWORD buffer_size, DWORD* needed,
                   DWORD* returned);

// The user's default printer (LPDEST or PRINTER, then the user's lpoptions, then the server's
// default). `size` is in wide characters with the terminating zero; too small a buffer fails
// with ERROR_INSUFFICIENT_BUFFER and sets `size` to what it needs. FALSE
// (ERROR_FILE_NOT_FOUND) when there is no default.
BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size);

// Opens a queue of the server by name; FALSE with ERROR_INVALID_PRINTER_NAME when it has no
// such queue, RPC_S_SERVER_UNAVAILABLE when it does not answer. `defaults` is not used.
BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);
// The queue's state now (level 2 only).
BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD buffer_size, DWORD* needed);
// Job `job_id` of the queue (level 2 only) while it is in the spooler. A job that has
// completed, was cancelled or aborted, an unknown id (0 included) and an unanswered request all
// give FALSE with a needed size of 0.
BOOL GetJobW(HANDLE printer, DWORD job_id, DWORD level, BYTE* buffer, DWORD buffer_size, DWORD* needed);

// The print server of the process: a host name, "host:port" or a socket path. Empty (the
// start value): the one the client library finds (CUPS_SERVER, client.conf, else the system's
// local socket), looked up once at the first call. Set it before printing starts.
void set_print_server(const std::string& server);

// The server's text for the last failed spooler call of the calling thread ("" when none).
std::string last_error_text();

}  // namespace print
