#include "app_olvane/page_pushes.h"

#include "app_olvane/olvane_app.h"
#include "cpp_lib/page_api/common/page_push.h"

namespace zorvik {

std::string make_api_base_url(const std::string& server_ip) { return "http://" + server_ip + ":16520"; }

}  // namespace zorvik

bool CpclientApp::run_js_function(const std::string& browser_name, const std::string& fun, const std::string& json) {
  return zorvik::run_js_function(*m_pWeb, browser_name, fun, json);
}
