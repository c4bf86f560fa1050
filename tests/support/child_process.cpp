/*
 * Starts a test's child programs with posix_spawn and drives them. One constructor links the
 * child's stdin and stdout to pipes that write_stdin, read_line and read_all use; the other reads
 * stdin from /dev/null and sends both output streams to a file. The pid_ field is shared by kill,
 * wait and wait_for: a wait that reaps the child sets it to -1, so later waits return at once and
 * the destructor kills only a child not yet reaped. read_line and read_all share buffered_, so
 * text read past a line's end is handed out by the next call.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "tests/support/time_scale.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace test_support {
namespace {

// Gives a shell-style code: 3 for exit(3), and 128 plus the signal for a child ended by one, so
// SIGKILL (9) gives 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The args pointers point into argv's strings, and posix_spawn takes args[0] as a path without
// searching PATH, so the first element must name the program's file; -1 means nothing started.
pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv) {
  int to_child[2], from_child[2];
  // With O_CLOEXEC the child keeps no pipe end except the two that dup2 places on its stdin and
  // stdout.
  if (pipe2(to_child, O_CLOEXEC) != 0) return;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  pid_ = spawn(argv, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // With the child's ends closed above, a read on stdout_fd_ meets end of file once every holder
  // of the child's stdout has closed it.
  stdin_fd_ = to_child[1];
  stdout_fd_ = from_child[0];
}

child_process::child_process(const std::vector<std::string>& argv, const std::string& output_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in order, so this dup2 copies the file just opened on stdout, and stderr
  // appends to the same file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_ = spawn(argv, actions);
  posix_spawn_file_actions_destroy(&actions);
}

child_process::~child_process() {
  if (pid_ > 0) {
    // Killing first keeps the destructor from blocking on a child that is still running.
    kill(SIGKILL);
    wait();
  }
  close_stdin();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::string child_process::read_line() {
  for (;;) {
    auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[256];
    ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // At end of file or on an error, the unfinished rest is returned, possibly empty.
    if (got <= 0) return std::exchange(buffered_, {});
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> child_process::read_all(std::chrono::milliseconds limit) {
  const auto deadline = deadline_after(limit);
  std::string text = std::exchange(buffered_, {});
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{stdout_fd_, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll failure gives nullopt; text comes back only once end of file is read.
    if (ready <= 0) return std::nullopt;
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

bool child_process::write_stdin(std::string_view text) {
  // A child that has closed its stdin must not end the test with SIGPIPE: the signal is held
  // while writing and a pending one taken back.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool written = stdin_fd_ >= 0;
  while (written && !text.empty()) {
    const ssize_t count = ::write(stdin_fd_, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      written = false;
      if (errno == EPIPE) {
        const timespec no_wait{};
        // With a zero timeout this takes back the SIGPIPE the failed write left pending, so
        // restoring the mask does not deliver it.
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
      }
      break;
    }
    text.remove_prefix(static_cast<size_t>(count));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

void child_process::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void child_process::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int child_process::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return exit_code_of(status);
}

std::optional<int> child_process::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = deadline_after(limit);
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = -1;
      return exit_code_of(status);
    }
    // A result of 0 means the child still runs; any failure other than EINTR ends the wait.
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test_support
