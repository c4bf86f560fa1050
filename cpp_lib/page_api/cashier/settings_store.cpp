// The key/value store's read call.
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"

namespace zorvik {

// With a non-empty key, answers {key, val} for that one key; with an empty or absent key, answers
// every stored pair under "data".
std::string base_api_t::read_keylocal(const std::string& params) {
  return page_call(params, failure_with_error_text("read file fail"), [this](const Json::Value& request) {
    const std::string key = as_string(request, "key");
    if (!key.empty()) {
      Json::Value data(Json::objectValue);
      data["key"] = key;
      std::lock_guard lock(state_->keylocal.mutex);
      auto found = state_->keylocal.data.find(key);
      // A missing key answers an empty val, the same as a key stored with empty text.
      data["val"] = found == state_->keylocal.data.end() ? std::string() : found->second;
      return api_reply(0, "", data);
    }
    // The result stays null when the store is empty, because "data" is only created by the first
    // append.
    Json::Value result;
    {
      std::lock_guard lock(state_->keylocal.mutex);
      // The pairs are copied while the lock is held; logging and the reply come after it is
      // released.
      for (const auto& [entry_key, entry_val] : state_->keylocal.data) {
        Json::Value pair(Json::objectValue);
        pair["key"] = entry_key;
        pair["val"] = entry_val;
        result["data"].append(pair);
      }
    }
    // An empty store therefore answers null data and logs "empty" instead of dumping the text.
    if (result.isNull()) {
      logger::log_format(state_->log, logger::level_t::info, "read_file all empty");
    } else {
      logger::log_format(state_->log, logger::level_t::info, "read_file all : %s", result.toStyledString());
    }
    return api_reply(0, "", result);
  });
}

}  // namespace zorvik
