// Desktop shortcut, desktop image, game launch and the monitor start.
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"

namespace zorvik {

std::string base_api_t::run_monitor(const std::string&) { return {}; }

std::string base_api_t::launch_game(const std::string&) { return {}; }

std::string base_api_t::create_desk_shortcut(const std::string&) { return {}; }

std::string base_api_t::create_desk_image(const std::string&) { return {}; }

}  // namespace zorvik
