#include "app_olvane/page_api/service_shortcut.h"

namespace zorvik {

service_shortcut_t::service_shortcut_t(icon_file_t icon_file) : icon_file_(std::move(icon_file)) {}

std::wstring service_shortcut_t::key_for_display_name(const std::wstring&) const { return {}; }

int service_shortcut_t::number_for_key(const std::wstring&) const { return 0; }

std::wstring service_shortcut_t::key_for_number(int) const { return {}; }

bool service_shortcut_t::create_shortcut(const std::wstring&, const std::wstring&) const { return false; }

void delete_service_shortcuts(const std::vector<std::wstring>&) {}

}  // namespace zorvik
