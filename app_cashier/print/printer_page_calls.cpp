/*
 * Turns the pages' printer calls into print manager work. enumate_printers answers the printer
 * list as a JSON reply. The two commit calls share one path: read name, code, addon, w and h from
 * the JSON params, check the size through the kind's rule, then call the kind's manager method.
 * Each refusal is logged under the call's name, and a commit never answers anything.
 */
#include "app_cashier/print/printer_page_calls.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "app_cashier/print/invoice_manager.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/framework/wrapping_math.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {
namespace {

using level_t = logger::level_t;

// Pairs a call's log name with its size rule and the manager method it commits through, so receipt
// and label differ only in this table.
struct commit_kind_t {
  const char* name;
  // The size handed to the manager; nullopt when the request's size is refused.
  std::optional<std::pair<int, int>> (*size)(std::int32_t w, std::int32_t h);
  bool (invoice_manager_t::*commit)(const std::wstring&, int, int, const std::string&, const std::string&);
};

std::optional<std::pair<int, int>> receipt_size(std::int32_t w, std::int32_t h) {
  // Receipts render 20 pixels wider and 40 taller; for example, w 300 and h 500 give a 320 by 540
  // view. A sum of 0 or less, or a view windowless_view_fits rejects, is refused.
  const std::int32_t width = wrapping_add(w, 20);
  const std::int32_t height = wrapping_add(h, 40);
  if (width <= 0 || height <= 0 || !cef::windowless_view_fits(width, height)) return std::nullopt;
  return std::pair{width, height};
}

// Millimetres whose tenths fit in 32 bits.
std::optional<std::pair<int, int>> label_size(std::int32_t w, std::int32_t h) {
  // largest is 214748364, so the ×10 in commit_label_task yields at most 2147483640.
  constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max() / 10;
  if (w <= 0 || h <= 0 || w > largest || h > largest) return std::nullopt;
  return std::pair{w, h};
}

const commit_kind_t receipt{"printer_receipt_commit", receipt_size, &invoice_manager_t::commit_receipt_task};
const commit_kind_t label{"printer_label_commit", label_size, &invoice_manager_t::commit_label_task};

void log_error(const logger::log_callback_t& log, const commit_kind_t& kind, const char* what) {
  logger::log_format(log, level_t::error, "%s %s", kind.name, what);
}

// A size member: absent counts as 0; anything but an integer of 32 bits throws.
std::int32_t size_member(const Json::Value& request, const char* key) {
  // The throw is caught in commit and logged as a parse failure.
  return request.isMember(key) ? request[key].asInt() : 0;
}

void commit(invoice_manager_t& manager, const logger::log_callback_t& log, const commit_kind_t& kind,
            const std::string& params) {
  const std::optional<Json::Value> request = parse_json(params);
  // Params that parse_json rejects return without a log line.
  if (!request) return;
  try {
    const std::string name = as_string(*request, "name");
    const std::string code = as_string(*request, "code");
    const std::string addon = as_string(*request, "addon");
    const std::int32_t w = size_member(*request, "w");
    const std::int32_t h = size_member(*request, "h");
    // Checks run in order: empty fields, then size, then the manager's state, so only the first
    // failing one is logged.
    if (name.empty() || code.empty()) return log_error(log, kind, "name or code empty.");
    const auto size = kind.size(w, h);
    if (!size) return log_error(log, kind, "width or height wrong.");
    if (!manager.started()) return log_error(log, kind, "print manager not started.");
    (manager.*kind.commit)(utf8_to_wstring(name), size->first, size->second, code, addon);
  } catch (const std::exception&) {
    log_error(log, kind, "parse param failed.");
  }
}

}  // namespace

std::string enumate_printers(invoice_manager_t& manager) {
  std::vector<printer_record_t> printers;
  // A manager not yet started answers an empty array with code 0.
  if (manager.started()) manager.enum_printers(printers);
  Json::Value data(Json::arrayValue);
  for (const printer_record_t& printer : printers) {
    Json::Value item;
    item["name"] = wstring_to_utf8(printer.name);
    item["is_local"] = printer.is_local;
    item["is_default"] = printer.is_default;
    item["is_offline"] = printer.is_offline;
    data.append(item);
  }
  return api_reply(0, "", data);
}

void printer_receipt_commit(invoice_manager_t& manager, const logger::log_callback_t& log, const std::string& params) {
  commit(manager, log, receipt, params);
}

void printer_label_commit(invoice_manager_t& manager, const logger::log_callback_t& log, const std::string& params) {
  commit(manager, log, label, params);
}

}  // namespace zorvik
