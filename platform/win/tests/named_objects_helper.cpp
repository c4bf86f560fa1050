// Holds, sets or reads named objects on behalf of tests, in a process of its own.
//   hold-mapping NAME TEXT   create the mapping, write TEXT, print "created"/"exists", wait for stdin to close
//   map-and-exit NAME        create the mapping, map a view and exit normally with it still mapped
//   hold-mutex NAME          create the mutex as owner, print "created"/"exists", wait for stdin to close
//   wait-event NAME MANUAL   create the event, print "waiting", exit 0 once it is set
//   set-event NAME           open and set the event; exit 2 when it does not exist
//   read-mapping NAME        print the mapping's text; exit 2 when it does not exist
//   hold-lock FILE sh|ex     open FILE (made when missing, as ": > FILE" does), take that flock on it,
//                            print "held", wait for stdin to close
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/core/named_objects.h"

namespace {

std::wstring widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void say_created_or_exists() { say(GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created"); }

void wait_for_stdin_to_close() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

int hold_mapping(const std::wstring& name, const char* text) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  if (!mapping) return 1;
  say_created_or_exists();
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 1;
  std::strcpy(view, text);
  say("written");
  wait_for_stdin_to_close();
  return 0;
}

int map_and_exit(const std::wstring& name) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  return mapping && MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) ? 0 : 1;
}

int hold_mutex(const std::wstring& name) {
  if (!CreateMutexW(nullptr, TRUE, name.c_str())) return 1;
  say_created_or_exists();
  wait_for_stdin_to_close();
  return 0;
}

int wait_event(const std::wstring& name, bool manual_reset) {
  HANDLE event = CreateEventW(nullptr, manual_reset, FALSE, name.c_str());
  if (!event) return 1;
  say("waiting");
  return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

int set_event(const std::wstring& name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!event) return 2;
  return SetEvent(event) ? 0 : 1;
}

int read_mapping(const std::wstring& name) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (!mapping) return 2;
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (!view) return 1;
  say(view);
  return 0;
}

int hold_lock(const char* file, bool exclusive) {
  const int fd = open(file, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) return 1;
  say("held");
  wait_for_stdin_to_close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string command = argv[1];
  if (command == "hold-lock" && argc == 4) return hold_lock(argv[2], std::string(argv[3]) == "ex");
  std::wstring name = widen(argv[2]);
  if (command == "hold-mapping" && argc == 4) return hold_mapping(name, argv[3]);
  if (command == "map-and-exit") return map_and_exit(name);
  if (command == "hold-mutex") return hold_mutex(name);
  if (command == "wait-event" && argc == 4) return wait_event(name, std::string(argv[3]) == "1");
  if (command == "set-event") return set_event(name);
  if (command == "read-mapping") return read_mapping(name);
  return 64;
}
