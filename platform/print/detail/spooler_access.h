#pragma once
// What the spooler and DC calls share: the installed backend, their error reporting and the
// lookup of a queue by its wide name.
#include <optional>
#include <string>

#include "platform/print/detail/spooler_backend.h"
#include "platform/print/spooler.h"

namespace print::detail {

spooler_backend& backend();
// The CUPS backend, used when no other is installed.
spooler_backend& cups_backend();

// Sets the calling thread's last error (RPC_S_SERVER_UNAVAILABLE when the server did not
// answer, else `answered`) and its error text.
void report(const spooler_error& error, DWORD answered);
// Sets the last error alone; the error text becomes "".
void report(DWORD error);

// The queue named `name`; nullopt with the last error set when the name is null or not valid
// text, or the queue cannot be opened.
std::optional<queue_facts> open_queue(const wchar_t* name);

// A queue's state as printer attribute bits.
DWORD printer_attributes(const queue_facts& queue);
// A queue's page as a device mode (tenths of a millimetre; no fields when it reports none).
DEVMODEW queue_paper(const queue_facts& queue);

}  // namespace print::detail
