#include "platform/win/core/shell.h"

#include <spawn.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/win/core/child_reaper.h"
#include "platform/win/core/codepage.h"
#include "platform/win/core/atomic_file.h"
#include "platform/win/core/open_files.h"
#include "platform/win/core/trusted_file.h"

extern char** environ;

namespace {

// How long shell_open watches the opener for an early failure, in milliseconds.
std::atomic<std::chrono::milliseconds::rep> opener_look{1000};

std::string to_utf8(const std::wstring& text) {
  return win::wide_to_multibyte(win::code_page::utf8, text).value_or(std::string());
}

// Spawns argv[0] (searched on PATH when it holds no "/") in `folder` and hands it to the reaper:
// what the reaper reports of it, or nullptr and an errno (EAGAIN: the reaper got no thread).
struct spawn_result_t {
  std::shared_ptr<const win::child_exit> exit;
  int error = 0;
};

spawn_result_t spawn(const std::vector<std::string>& argv, const std::string& folder) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The opener gets no descriptor of ours: sockets and files the libraries open without
  // close-on-exec among them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  spawn_result_t result;
  result.exit = win::start_reaped_child([&] {
    pid_t pid = -1;
    result.error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    if (result.error != 0) return pid_t{-1};
    // posix_spawn runs no code in the child; it is running the opener by now.
    win::restore_starting_open_file_limit(pid);
    return pid;
  });
  if (!result.exit && result.error == 0) result.error = EAGAIN;
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Runs the program and watches it for at most `look`: 0 when it exited with 0 in that time, else
// its status or the spawn error; nullopt when it is still running (the reaper reaps it later).
std::optional<int> run_and_look(const std::vector<std::string>& argv, std::chrono::milliseconds look) {
  const spawn_result_t child = spawn(argv, "");
  if (!child.exit) return child.error;
  return child.exit->wait_for(look);
}

// Text of a desktop-entry string value: backslash, line breaks and tabs escaped.
std::string entry_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value += c;
    }
  }
  return value;
}

// One argument of an Exec line: quoted, with the characters the format reserves escaped and
// '%' doubled so that no field code is expanded.
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string desktop_entry(const shell_link_t& link, const std::string& name) {
  std::string exec = exec_argument(to_utf8(link.target));
  for (const std::wstring& argument : link.arguments) {
    exec += ' ';
    exec += exec_argument(to_utf8(argument));
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=" + entry_value(name) + "\n";
  text += "Exec=" + entry_value(exec) + "\n";
  if (!link.working_folder.empty()) text += "Path=" + entry_value(to_utf8(link.working_folder)) + "\n";
  if (!link.icon.empty()) text += "Icon=" + entry_value(to_utf8(link.icon)) + "\n";
  if (!link.description.empty()) text += "Comment=" + entry_value(to_utf8(link.description)) + "\n";
  text += "Terminal=false\n";
  return text;
}

// Desktops take only files ending in ".desktop" for desktop entries: a shortcut name ending in
// ".lnk" (any letter case) ends in ".desktop" instead.
std::string desktop_entry_path(const std::string& path) {
  constexpr std::string_view link_extension = ".lnk";
  if (path.size() < link_extension.size()) return path;
  const std::size_t stem_end = path.size() - link_extension.size();
  for (std::size_t i = 0; i < link_extension.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[stem_end + i])) != link_extension[i]) return path;
  }
  return path.substr(0, stem_end) + ".desktop";
}

// The text of a desktop-entry string value (entry_value undone).
std::string unescaped_entry_value(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 's': text += ' '; break;
      default: text += value[i];
    }
  }
  return text;
}

// The first argument of an Exec line (exec_argument undone; a bare word ends at a blank).
std::string first_exec_argument(const std::string& exec) {
  std::string argument;
  if (exec.empty() || exec[0] != '"') {
    argument = exec.substr(0, exec.find(' '));
  } else {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      argument += exec[i];
    }
  }
  std::string unpercented;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    unpercented += argument[i];
    if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
  }
  return unpercented;
}

// A file URI for an absolute path: every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace

bool shell_open(const std::wstring& target) {
  // An opener still running after the look has started (nullopt); a lost status is no success.
  return run_and_look({"xdg-open", to_utf8(target)}, std::chrono::milliseconds(opener_look.load())).value_or(0) == 0;
}

namespace win {
std::chrono::milliseconds set_opener_look(std::chrono::milliseconds look) {
  return std::chrono::milliseconds(opener_look.exchange(look.count()));
}
}  // namespace win

bool shell_start_program(const std::wstring& file, const std::vector<std::wstring>& arguments,
                         const std::wstring& folder) {
  std::vector<std::string> argv{to_utf8(file)};
  for (const std::wstring& argument : arguments) argv.push_back(to_utf8(argument));
  // A program name without a folder is not searched on PATH: start exactly the named file.
  if (argv[0].find('/') == std::string::npos) argv[0] = "./" + argv[0];
  return spawn(argv, to_utf8(folder)).exit != nullptr;
}

int save_shell_link(const shell_link_t& link, const std::wstring& file) {
  if (file.empty()) return ENOENT;
  const std::string path = desktop_entry_path(to_utf8(file));
  const std::string name = std::filesystem::path(path).stem().string();
  // Desktops start only desktop entries marked executable.
  constexpr unsigned executable_entry = 0755;
  return win::replace_file_atomically(path, desktop_entry(link, name), executable_entry) ? 0
                                                                                           : (errno != 0 ? errno : EIO);
}

std::wstring read_shell_link_target(const std::wstring& file) {
  const std::string path = desktop_entry_path(to_utf8(file));
  std::istringstream entry(win::read_trusted_file(path, win::any_regular_file).value_or(""));
  for (std::string line; std::getline(entry, line);) {
    if (line.rfind("Exec=", 0) == 0) {
      const std::string target = first_exec_argument(unescaped_entry_value(line.substr(5)));
      return win::multibyte_to_wide(win::code_page::utf8, target).value_or(std::wstring());
    }
  }
  return {};
}

namespace {

const char* picture_options(wallpaper_style style) {
  switch (style) {
    case wallpaper_style::center: return "centered";
    case wallpaper_style::tile: return "wallpaper";
    case wallpaper_style::stretch: break;
  }
  return "stretched";
}

}  // namespace

int set_desktop_wallpaper(const std::wstring& image, wallpaper_style style) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(to_utf8(image), error);
  if (error) return error.value();
  const std::string uri = file_uri(absolute.string());
  // A settings call that does not end in this time (a settings service that hangs) fails.
  constexpr std::chrono::seconds settings_limit(5);
  const auto set = [&](const char* key, const std::string& value) {
    const std::vector<std::string> argv{"gsettings", "set", "org.gnome.desktop.background", key, value};
    return run_and_look(argv, settings_limit).value_or(ETIMEDOUT);
  };
  if (int status = set("picture-options", picture_options(style))) return status;
  return set("picture-uri", uri);
}
