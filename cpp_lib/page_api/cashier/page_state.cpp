// Staff ticket, process parameters and banned words.
#include "cpp_lib/page_api/cashier/ban_words.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"

namespace zorvik {

// Reads "id" and "ticket" from the request and hands them to the staff binder kept in the shared
// state, answering code 0 once it has been called.
std::string base_api_t::bind_staff_ticket(const std::string& params) {
  return page_call(params, failure_with_error_text("bind_staff_ticket failed"), [this](const Json::Value& request) {
    const std::string id = as_string(request, "id");
    const std::string ticket = as_string(request, "ticket");
    // Without a binder installed the call is refused with code -1 instead of being dropped, so the
    // page learns that the ticket went nowhere.
    if (!state_->bind_staff) return api_reply(-1, "bind_staff_ticket failed", "");
    state_->bind_staff(id, ticket);
    return api_reply(0, "", "");
  });
}

std::string base_api_t::query_process_params(const std::string& name) {
  // The lookup is done by the shared handler over this object's process-parameter table.
  return page_handlers::query_process_params(state_->process_params, name);
}

// The request text is ignored; every call answers from the same banned-words resource.
std::string base_api_t::get_ban_words(const std::string&) { return page_handlers::get_ban_words(ban_words_resource()); }

}  // namespace zorvik
