#pragma once
// Holds an engine process (a web or the network process) of a program under test at a moment of
// its start (the preload held_engine_process_preload.cpp): programs and engine processes started
// while the object lives carry the preload, and the first process of the executable named to
// reach the moment stops there. web_processes_ended_at_start and launch_number_reused use the
// same preload otherwise.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace test_support {

class held_engine_process {
 public:
  enum class moment {
    start,  // before the process sent WebKit its id
    page,   // its page made, before the page reported its process (web processes only)
  };
  explicit held_engine_process(moment when, const std::string& executable = "WebKitWebProcess");
  ~held_engine_process();
  held_engine_process(const held_engine_process&) = delete;
  held_engine_process& operator=(const held_engine_process&) = delete;

  // The held process once it stopped at the moment; nullopt before.
  std::optional<pid_t> held() const;
  // The held process, waiting for it (from another thread than the program's GUI thread);
  // nullopt when none stopped within `limit`.
  std::optional<pid_t> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::filesystem::path folder_;  // holds the mark the held process writes
  std::filesystem::path mark_;
  scoped_env preload_;
  scoped_env moment_;
  scoped_env mark_variable_;
  scoped_env executable_;
};

// While it lives, programs and engines of this process started meanwhile have web processes that
// end themselves at once, before they send WebKit their id (as ones the OOM killer or a display
// that takes no more clients ends): the next `count` to start, and as many more as end_next adds
// (64 in all at most).
class web_processes_ended_at_start {
 public:
  explicit web_processes_ended_at_start(int count);
  void end_next(int count);
  ~web_processes_ended_at_start();
  web_processes_ended_at_start(const web_processes_ended_at_start&) = delete;
  web_processes_ended_at_start& operator=(const web_processes_ended_at_start&) = delete;

  // How many have ended so far.
  int ended() const;

 private:
  std::filesystem::path folder_;  // holds the marks a process takes to end
  int marks_ = 0;
  scoped_env preload_;
  scoped_env folder_variable_;
};

// While it lives, the web processes started put their connection to the program at the number of
// the socket they sent WebKit their id on, once their page reports them: the number names another
// descriptor than that socket, as it may once the socket is closed.
class launch_number_reused {
 public:
  launch_number_reused();

 private:
  scoped_env preload_;
  scoped_env reuse_;
};

}  // namespace test_support
