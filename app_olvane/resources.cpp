/*
 * Files the main window's and the shadow dialog's templates, the tray menu and the icons in the
 * process's resource tables. Icon pictures and the banned-word list are files in the resources
 * folder beside the program, each named by its resource id plus an extension. A missing file reads
 * as no bytes: the icon is then left out, and the word list is empty.
 */
#include "app_olvane/resources.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app_olvane/main_frame.h"
#include "app_olvane/shadow_dialog.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/mfc/dialog.h"
#include "platform/win/resources.h"

namespace {

// The program's own icon, the offline tray icon and one icon per desktop service.
constexpr WORD icon_ids[] = {190, 191, 192, 193, 194, 195, 196, 204, 207, 208, 209, 210, 211};
constexpr int ban_words_id = 198;

// Id 198 with ".txt" gives <app dir>/resources/198.txt. The app directory is converted from wide
// text to UTF-8 first.
std::filesystem::path resource_path(int id, const char* extension) {
  return std::filesystem::path(wstring_to_utf8(sys_util::get_app_dir())) / "resources" /
         (std::to_string(id) + extension);
}

std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, because its stream iterator starts at the
  // end.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void add_olvane_resources() {
  // A pop-up without caption or controls, 157 x 21 dialog units, "MS Shell Dlg" 8 pt.
  mfc::add_dialog_template(IDD_MAIN_FRAME, {WS_POPUP | DS_SETFONT | DS_FIXEDSYS, 0, 157, 21, L"MS Shell Dlg", 8});
  add_shadow_dialog_template();
  win::add_menu_resource(IDR_TRAY_MENU, L"菜单", {{ID_QUIT, L"退出"}});
  for (const WORD id : icon_ids) {
    const auto bytes = file_bytes(resource_path(id, ".png"));
    // Icons whose file is missing or empty are never registered with zero bytes.
    if (!bytes.empty()) win::add_icon_resource(id, bytes);
  }
}

std::wstring icon_file(int id) {
  const std::filesystem::path path = resource_path(id, ".png");
  // Only existence is checked here, not readability.
  return std::filesystem::exists(path) ? utf8_to_wstring(path.string()) : std::wstring();
}

std::wstring program_icon_file() { return icon_file(IDR_MAINFRAME); }

std::string ban_words_text() {
  const auto bytes = file_bytes(resource_path(ban_words_id, ".txt"));
  // The bytes are returned as they are, with no conversion of their encoding.
  return {bytes.begin(), bytes.end()};
}
