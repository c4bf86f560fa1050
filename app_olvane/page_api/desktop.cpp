// The monitor start, game launch, desktop shortcut and desktop image.
#include <chrono>
#include <filesystem>
#include <thread>

#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/process_helpers.h"
#include "platform/win/core/process.h"
#include "platform/win/core/registry.h"
#include "platform/win/core/shell.h"

namespace zorvik {

namespace {

// A path with "." and ".." steps resolved by text.
std::wstring canonical_text(const std::string& path) {
  if (path.empty()) return {};
  return utf8_to_wstring(std::filesystem::path(path).lexically_normal().string());
}

// Whether `target` is this program's own executable file.
bool is_this_program(const std::wstring& target) {
  std::error_code error;
  return !target.empty() &&
         std::filesystem::equivalent(wstring_to_utf8(target), wstring_to_utf8(sys_util::get_app_path()), error);
}

struct wallpaper_option_t {
  const char* tile;
  const char* style;
  wallpaper_style desktop_style;
};

wallpaper_option_t wallpaper_option(int option) {
  if (option == 0) return {"0", "0", wallpaper_style::center};
  if (option == 1) return {"1", "0", wallpaper_style::tile};
  return {"0", "2", wallpaper_style::stretch};
}

// The registry values of the wallpaper; skipped silently when the key cannot be written.
void write_wallpaper_values(const std::wstring& image, const wallpaper_option_t& option) {
  using namespace win::registry;
  std::optional<key> desktop;
  if (key::create(hive::current_user, "Control Panel\\Desktop", desktop) != error_success) return;
  desktop->set("TileWallpaper", value::string(option.tile));
  desktop->set("WallpaperStyle", value::string(option.style));
  desktop->set("Wallpaper", value::string(wstring_to_utf8(image)));
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

// A resource wallpaper: the file `name` in resource/wallpaper two folders above the program,
// else in resource/customdesk.
std::string resource_wallpaper(const std::string& name) {
  const std::string resources = wstring_to_utf8(sys_util::get_app_dir()) + "../../resource/";
  const std::string wallpaper = resources + "wallpaper/" + name;
  return exists(wallpaper) ? wallpaper : resources + "customdesk/" + name;
}

}  // namespace

std::string base_api_t::run_monitor(const std::string& params) {
  return page_handlers::run_monitor(params, [this](const std::string& path, const std::string& monitor_params) {
    return state_->run_monitor(path, monitor_params);
  });
}

std::string base_api_t::impl::run_monitor(const std::string& path, const std::string& params) {
  const std::wstring wide_path = utf8_to_wstring(path);
  const std::wstring wide_params = utf8_to_wstring(params);
  logger::log_format(log, logger::level_t::debug, "before transfer:%s", logger::clipped(params));
  logger::log_format(log, logger::level_t::debug, "after transfer:%s",
                     logger::clipped(wstring_to_utf8(wide_params)));
  const std::wstring name = win::executable_base_name(wide_path);
  if (sys_util::is_process_running(name)) kill_and_wait(name);
  if (started(sys_util::create_process(wide_path, wide_params, false))) return api_reply(0, "", "fail", true);
  return api_reply(-1, "zorvik::base_api_t::impl::run_monitor" + params, "fail", true);
}

std::string base_api_t::launch_game(const std::string& params) {
  return page_call(params, failure_with_params("zorvik::base_api_t::launch_game", Json::Value(), true),
                   [](const Json::Value& request) {
                     shell_open(utf8_to_wstring("trn://gid=" + as_string(request, "game_id") + "&runtype=2"));
                     return api_reply(0, "", "");
                   });
}

std::string base_api_t::create_desk_shortcut(const std::string& params) {
  return page_call(params, failure_with_params("zorvik::base_api_t::create_desk_shortcut", "", true),
                   [this](const Json::Value& request) {
                     as_string(request, "ico_file");  // not used, but refused when it is no text
                     return state_->create_desk_shortcut(
                         as_string(request, "lnk_file_dir"), as_string(request, "lnk_file_name"),
                         as_string(request, "exc_file_path"), as_string(request, "exc_file_dir"),
                         as_string(request, "exc_params"), as_string(request, "lnk_desc"));
                   });
}

std::string base_api_t::impl::create_desk_shortcut(const std::string& lnk_file_dir,
                                                   const std::string& lnk_file_name,
                                                   const std::string& exc_file_path,
                                                   const std::string& exc_file_dir,
                                                   const std::string& exc_params, const std::string& lnk_desc) {
  shell_link_t link;
  link.target = canonical_text(exc_file_path);
  link.working_folder = canonical_text(exc_file_dir);
  if (!exc_params.empty()) link.arguments = {L"command", utf8_to_wstring(exc_params)};
  link.description = utf8_to_wstring(lnk_desc);
  link.icon = is_this_program(link.target) && !program_icon.empty() ? program_icon : utf8_to_wstring(exc_file_path);
  return page_handlers::save_desk_shortcut(link, lnk_file_dir, lnk_file_name);
}

std::string base_api_t::create_desk_image(const std::string& params) {
  const auto failure = [this, &params](const char* log_text) {
    logger::log_format(state_->log, logger::level_t::error, log_text);
    return api_reply(-1, "zorvik::base_api_t::create_desk_image" + params, "", true);
  };
  return page_call(
      params, [&](const std::string&, const std::exception*) { return failure("create_desk_image failed, parse param error."); },
      [&](const Json::Value& request) {
        logger::log_format(state_->log, logger::level_t::info, "create_desk_image is called, params=%s.",
                           logger::clipped(params));
        std::string image = as_string(request, "image_file");
        const int option = request["option"].asInt();
        if (request["is_resource"].asBool()) {
          const auto slash = image.rfind('/');
          if (slash == std::string::npos || slash + 1 == image.size()) {
            return failure("create_desk_image failed, process path error.");
          }
          image = resource_wallpaper(image.substr(slash + 1));
        }
        if (!exists(image)) {
          logger::log_format(state_->log, logger::level_t::error, "create_desk_image failed, file not exist:%s.", image);
          return api_reply(-1, "zorvik::base_api_t::create_desk_image" + params, "", true);
        }
        logger::log_format(state_->log, logger::level_t::info, "create_desk_image okay, file exists:%s.", image);
        return state_->create_desk_image(image, option);
      });
}

std::string base_api_t::impl::create_desk_image(const std::string& image, int option) {
  const std::wstring path = canonical_text(image);
  const wallpaper_option_t chosen = wallpaper_option(option);
  write_wallpaper_values(path, chosen);
  if (const int error = set_desktop_wallpaper(path, chosen.desktop_style)) {
    return api_reply(-1, "zorvik::base_api_t::impl::create_desk_image fail,code=" + std::to_string(error), "", true);
  }
  return api_reply(0, "", "");
}

}  // namespace zorvik
