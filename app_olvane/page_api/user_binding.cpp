// The customer's user id in the shared user block.
#include <cstring>

#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "platform/win/core/named_objects.h"

namespace zorvik {

namespace {

// The block's size: the id, its terminating NUL and zero bytes.
constexpr std::size_t user_block_size = 32;

// Writes `user_id` zero-filled into the block; false when the block cannot be mapped.
bool write_user_block(HANDLE mapping, const std::string& user_id) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, user_block_size);
  if (!view) return false;
  std::memset(view, 0, user_block_size);
  std::memcpy(view, user_id.data(), user_id.size());
  UnmapViewOfFile(view);
  return true;
}

}  // namespace

std::string base_api_t::bind_zorvik_user(const std::string& params) {
  const std::string failed = "bind_zorvik_user failed";
  return page_call(params, failure_with_error_text(failed), [this, &failed](const Json::Value& request) {
    const std::string user_id = as_string(request, "user_id");
    if (user_id.size() >= user_block_size) return api_reply(-1, failed, "");
    state_->bound_user.set(user_id);
    const HANDLE mapping = state_->user_block.get();
    if (mapping && write_user_block(mapping, user_id)) {
      logger::log_format(state_->log, logger::level_t::info, "set filemap user okay, user=%s.", user_id);
    }
    return api_reply(0, "", "");
  });
}

}  // namespace zorvik
