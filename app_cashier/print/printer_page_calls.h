#pragma once
// The printer page calls: list the printers, commit a receipt or a label. The commits answer
// nothing; their errors go to the application log.
#include <string>

#include "cpp_lib/framework/logger.h"

class invoice_manager_t;

namespace zorvik {

// {"code":0,"msg":"","data":[{"name","is_local","is_default","is_offline"}...]}; [] before the
// manager has started.
std::string enumate_printers(invoice_manager_t& manager);

// {"name","code","addon","w","h"}: a receipt of view w + 20 by h + 40 pixels, a label of w by h
// millimetres.
void printer_receipt_commit(invoice_manager_t& manager, const logger::log_callback_t& log, const std::string& params);
void printer_label_commit(invoice_manager_t& manager, const logger::log_callback_t& log, const std::string& params);

}  // namespace zorvik
