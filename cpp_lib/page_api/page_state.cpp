// Staff ticket, main-page binding, process parameters and banned words.
#include <string_view>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/api_reply.h"
#include "cpp_lib/page_api/base_api.h"
#include "cpp_lib/page_api/base_api_impl.h"
#include "cpp_lib/page_api/ban_words.h"

namespace zorvik {

// Both fields must be text. When no staff binder is installed, the call fails with the same empty
// detail as unreadable JSON.
std::string base_api_t::bind_staff_ticket(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "bind_staff_ticket failed", "");
  try {
    const std::string id = as_string(*request, "id");
    const std::string ticket = as_string(*request, "ticket");
    if (!state_->bind_staff) return api_reply(-1, "bind_staff_ticket failed", "");
    state_->bind_staff(id, ticket);
    return api_reply(0, "", "");
  } catch (const std::exception& e) {
    return api_reply(-1, "bind_staff_ticket failed", e.what());
  }
}

// Stores the text under `wnd_id` as the main page's name. A missing or non-text field lands in the
// catch, with the exception text as the detail.
std::string base_api_t::bind_main_web(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "bind_main_web failed", "");
  try {
    state_->set_main_web_name(as_string(*request, "wnd_id"));
    return api_reply(0, "", "");
  } catch (const std::exception& e) {
    return api_reply(-1, "bind_main_web failed", e.what());
  }
}

// The raw text stored for a process name is looked up under the lock and parsed outside it. No
// entry, an empty value or text that is not JSON all reply with -1. The values come from
// run_process, keyed by executable base name.
std::string base_api_t::query_process_params(const std::string& name) {
  std::string value;
  {
    std::lock_guard lock(state_->process_params.mutex);
    if (auto found = state_->process_params.data.find(name); found != state_->process_params.data.end()) {
      value = found->second;
    }
  }
  if (value.empty()) return api_reply(-1, "", "");
  const auto parsed = parse_json(value);
  if (!parsed) return api_reply(-1, "", "");
  return api_reply(0, "", *parsed);
}

// The built-in resource is one comma-separated list; each piece that split returns becomes one
// array element.
std::string base_api_t::get_ban_words(const std::string&) {
  Json::Value words(Json::arrayValue);
  for (const std::string& word : sys_util::split(std::string(ban_words_resource()), ',')) words.append(word);
  return api_reply(0, "", words);
}

}  // namespace zorvik
