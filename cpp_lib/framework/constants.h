#pragma once
// Names shared by the render side, the browser side and the applications. Constant-initialised,
// so they hold their values before any static constructor runs.

namespace zorvik {

// Process message carrying a page's call from the render side to the browser side.
inline constexpr char js_call_cpp_msg[] = "js_call_cpp_msg";
// Process message carrying a DOM-visit result.
inline constexpr char visit_dom_msg[] = "visit_dom_msg";
// Reserved function name: files the calling browser under the name given as parameter.
inline constexpr char register_browser_name[] = "RegisterBrowser";
// JavaScript functions bound on window.
inline constexpr char excute_cpp_function[] = "ExcuteCpp";
inline constexpr char ui_int_function[] = "UIInt";
// Name of the console's main page browser.
inline constexpr char main_page_name[] = "main";
// The console page: it has a size grip, owns the page dialogs and gets the console's pushes.
inline constexpr char main_index_page_name[] = "mainIndex";
// The console's side notice page, drawn with a colour key.
inline constexpr char side_message_page_name[] = "side_message";
// The café software's key under HKEY_LOCAL_MACHINE (64-bit view).
inline constexpr char cafe_registry_key[] = "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";
// Caption of the console's message boxes and tooltip of its tray icon.
inline constexpr wchar_t console_title[] = L"收银台";
// Key/value storage file, relative to the executable's folder.
inline constexpr wchar_t keylocal_file[] = L"config/keylocal.data";
// Name of the registered window message by which a second instance wakes the first. Its
// number comes from RegisterWindowMessageW(notify_exists_message_name) in the window module.
inline constexpr wchar_t notify_exists_message_name[] = L"notify_exists";

}  // namespace zorvik
