// The main page's name and the banned words.
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/page_handlers.h"

namespace zorvik::page_handlers {

std::string bind_main_web(main_web_name_t& main_web, const std::string& params) {
  return page_call(params, failure_with_error_text("bind_main_web failed"), [&main_web](const Json::Value& request) {
    // as_string runs before set, so a "wnd_id" it rejects throws into page_call. The stored name
    // then stays unchanged and the reply carries the exception's text.
    main_web.set(as_string(request, "wnd_id"));
    return api_reply(0, "", "");
  });
}

std::string get_ban_words(std::string_view words) {
  Json::Value list(Json::arrayValue);
  // Words are not trimmed, so "a, b" yields "a" and " b".
  for (const std::string& word : sys_util::split(std::string(words), ',')) list.append(word);
  return api_reply(0, "", list);
}

}  // namespace zorvik::page_handlers
