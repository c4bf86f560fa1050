#pragma once
// Names and texts the customer program's files share.

namespace olvane {

// The application name: the single-instance mutex, the main window's mapping and the log file.
inline constexpr char app_name[] = "app_olvane";
// The product's display name: the desktop shortcut's name.
inline constexpr char product_name[] = "禾岚";
// The name of the main page's browser.
inline constexpr char main_page[] = "main";
// The caption of start-up's message boxes.
inline constexpr wchar_t message_caption[] = L"桌面插件";
// The registered message by which a second start hands its service number to the first.
inline constexpr wchar_t short_cut_param_message[] = L"_short_cut_param";
// The number a second start without a service sends.
inline constexpr int no_service_number = 100;
// The mapping whose first 4 bytes hold the main window for a second start.
inline constexpr wchar_t main_frame_mapping[] = L"mainframe_olvane";

}  // namespace olvane
