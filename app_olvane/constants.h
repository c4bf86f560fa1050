#pragma once
// Names and texts the customer program's files share.

namespace olvane {

// The application name: the single-instance mutex, the main window's mapping and the log file.
inline constexpr char app_name[] = "app_olvane";
// The product's display name (UTF-8 and wide).
inline constexpr char product_name[] = "禾岚";
inline constexpr wchar_t product_title[] = L"禾岚";
// Page names.
inline constexpr char main_page[] = "main";
inline constexpr char main_index_page[] = "main_index";
inline constexpr char award_notice_page[] = "awardNotice";
// Start-up failures: the message boxes' caption and texts.
inline constexpr wchar_t message_caption[] = L"桌面插件";
inline constexpr wchar_t config_error_text[] = L"读取配置文件失败";
inline constexpr wchar_t network_error_text[] = L"网络未初始化，请稍后重试";
// The registered message by which a second start hands its service number to the first.
inline constexpr wchar_t short_cut_param_message[] = L"_short_cut_param";
// The number a second start without a service sends.
inline constexpr int no_service_number = 100;
// The mapping whose first 4 bytes hold the main window for a second start.
inline constexpr wchar_t main_frame_mapping[] = L"mainframe_olvane";

}  // namespace olvane
