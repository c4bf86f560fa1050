/*
 * Routes the page API's advertising calls to the shared material downloader: sinks and closing
 * pass straight through.
 */
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {

void base_api_t::set_ad_material_sinks(ad_report_t report, ad_server_start_t start_server) {
  state_->ad_materials->set_sinks(std::move(report), std::move(start_server));
}

void base_api_t::close_ad_materials() { state_->ad_materials->close(); }

std::string base_api_t::download_materials(const std::string& params) {
  state_->ad_materials->download_in_background(params);
  logger::log_format(state_->log, logger::level_t::debug, "download_ad_materials {%s}", logger::clipped(params));
  // The reply is success at once, whatever the download later does; its outcome reaches the page
  // only through the report sink.
  return api_reply(0, "", "");
}

}  // namespace zorvik
