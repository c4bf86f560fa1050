// Cache data: JSON values the pages file per type.
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/page_handlers.h"

namespace zorvik::page_handlers {

std::string read_cache_data(cache_map_t& cache, const std::string& type) {
  Json::Value values;  // null when the type has no entry
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.data.find(type); found != cache.data.end()) {
      values = Json::Value(Json::arrayValue);
      for (const Json::Value& value : found->second) values.append(value);
    }
  }
  return api_reply(0, "", values);
}

std::string write_cache_data(cache_map_t& cache, const std::string& params) {
  // A type that is no text stores nothing, like invalid JSON; the answer is "" either way.
  const auto nothing = [](const std::string&, const std::exception*) { return std::string(); };
  return page_call(params, nothing, [&cache](const Json::Value& request) {
    const std::string type = as_string(request, "type");
    std::lock_guard lock(cache.mutex);
    cache.data[type].push_back(request["value"]);
    return std::string();
  });
}

void clear_cache_data(cache_map_t& cache, const std::string& type) {
  std::lock_guard lock(cache.mutex);
  cache.data.erase(type);
}

}  // namespace zorvik::page_handlers
