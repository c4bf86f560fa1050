// Loads the built plug-in as a host does and drives it against a real user block and a real
// process bearing the game client's name; time runs on a clock the test advances.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/core/named_objects.h"
#include "platform/win/core/object_names.h"
#include "plugins/trellin/plugin_interface.h"
#include "plugins/trellin/test_seam.h"
#include "plugins/trellin/tests/core_seam.h"
#include "plugins/trellin/tests/mapped_file.h"
#include "tests/support/child_process.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr auto patience = 20s;  // only bounds a failing test; nothing is timed

struct host_call {
  std::string kind;  // "log" or "data"
  std::string text;
  bool operator==(const host_call&) const = default;
};

void PrintTo(const host_call& call, std::ostream* out) { *out << call.kind << ": " << call.text; }

host_call log_line(const std::string& text) { return {"log", text}; }

std::string report_text(pid_t pid, unsigned online) {
  return "{\n    \"type\": \"NZM\",\n    \"data\": {\n        \"pid\": " + std::to_string(pid) +
         ",\n        \"online\": " + std::to_string(online) + "\n    }\n}";
}

// A report reaches the host twice: as a log line, then as data.
std::vector<host_call> report(pid_t pid, unsigned online) {
  return {{"log", report_text(pid, online)}, {"data", report_text(pid, online)}};
}

class recording_host : public IPluginHost {
 public:
  bool OnData(const char* text, std::size_t length) override { return record("data", text, length); }
  bool OnLog(const char* text, std::size_t length) override { return record("log", text, length); }

  std::vector<host_call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count() { return calls().size(); }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return calls_.size() >= count; });
  }
  // The calls from `first` on.
  std::vector<host_call> calls_since(std::size_t first) {
    auto all = calls();
    return std::vector<host_call>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
  }
  // Runs inside every callback, on the plug-in's worker, after the call was recorded.
  std::function<void(const host_call&)> during_call;

 private:
  bool record(const char* kind, const char* text, std::size_t length) {
    host_call call{kind, std::string(text, length)};
    EXPECT_EQ(std::strlen(text), length);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
    if (during_call) during_call(call);
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<host_call> calls_;
};

// The worker's clock: time moves only when the test advances it.
class fake_clock : public IWaitClock {
 public:
  void WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
               const std::function<bool()>& ready) override {
    std::uint64_t deadline;
    {
      std::lock_guard guard(mutex_);
      deadline = now_ + milliseconds;
      waiter_mutex_ = lock.mutex();
      waiter_wake_ = &wake;
      waiter_ready_ = &ready;
    }
    while (!ready() && now() < deadline) {
      set_blocked(true);
      wake.wait(lock);
      set_blocked(false);
    }
  }

  // Waits until the worker sits in its 10 s wait, then lets those 10 s pass and waits until
  // the poll step they lead to is over.
  bool step() {
    if (!wait_until_idle()) return false;
    std::uint64_t blocks_before = blocks();
    advance(10000);
    return wait_until([&] { return blocks() > blocks_before && idle(); });
  }
  bool steps(int count) {
    for (int i = 0; i < count; ++i) {
      if (!step()) return false;
    }
    return true;
  }
  // Waits until the worker sits in its wait with no wake-up pending.
  bool wait_until_idle() {
    return wait_until([&] { return idle(); });
  }

 private:
  template <typename Condition>
  static bool wait_until(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool idle() {
    std::mutex* waiter_mutex;
    {
      std::lock_guard guard(mutex_);
      waiter_mutex = waiter_mutex_;
    }
    if (!waiter_mutex) return false;
    std::lock_guard waiter(*waiter_mutex);  // the worker's order too: its lock, then this clock's
    std::lock_guard guard(mutex_);
    return blocked_ && !(*waiter_ready_)();
  }
  std::uint64_t now() {
    std::lock_guard guard(mutex_);
    return now_;
  }
  std::uint64_t blocks() {
    std::lock_guard guard(mutex_);
    return blocks_;
  }
  void set_blocked(bool blocked) {
    std::lock_guard guard(mutex_);
    blocked_ = blocked;
    if (blocked) ++blocks_;
  }
  void advance(unsigned milliseconds) {
    std::mutex* waiter_mutex;
    std::condition_variable* waiter_wake;
    {
      std::lock_guard guard(mutex_);
      now_ += milliseconds;
      waiter_mutex = waiter_mutex_;
      waiter_wake = waiter_wake_;
    }
    std::lock_guard waiter(*waiter_mutex);
    waiter_wake->notify_all();
  }

  std::mutex mutex_;
  std::uint64_t now_ = 0;
  bool blocked_ = false;
  std::uint64_t blocks_ = 0;
  std::mutex* waiter_mutex_ = nullptr;
  std::condition_variable* waiter_wake_ = nullptr;
  const std::function<bool()>* waiter_ready_ = nullptr;
};

// A private copy of a built plug-in (the library and its core beside it): each load is a fresh
// one, whatever earlier loads left mapped in this process.
class library_copy {
 public:
  explicit library_copy(const char* built) {
    std::string pattern = (fs::temp_directory_path() / "trellin-lib-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::copy_file(built, path());
    fs::copy_file(fs::path(built).parent_path() / "trellin_core.so", dir_ / "trellin_core.so");
  }
  ~library_copy() { fs::remove_all(dir_); }
  fs::path path() const { return dir_ / "trellin.so"; }
  fs::path core_path() const { return dir_ / "trellin_core.so"; }

 private:
  fs::path dir_;
};

// The plug-in library (the tests' build, which exports the test seams), loaded and unloaded as a
// host does.
class loaded_plugin {
 public:
  explicit loaded_plugin(std::shared_ptr<library_copy> copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY))
      : copy_(std::move(copy)), library_(dlopen(copy_->path().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~loaded_plugin() { unload(); }

  bool loaded() const { return library_ != nullptr; }
  IPlugin* plugin() { return symbol<IPlugin* (*)()>("GetInterface")(); }
  void use_clock(IWaitClock* clock) { seam<void (*)(IWaitClock*)>("TrellinSetWaitClock")(clock); }
  void set_process_listing_available(bool available) {
    seam<void (*)(bool)>("TrellinSetProcessListingAvailable")(available);
  }
  void unload() {
    if (library_) dlclose(library_);
    library_ = nullptr;
  }

 private:
  template <typename F>
  F symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(library_, name));
  }
  template <typename F>
  F seam(const char* name) {
    return test_support::trellin_core_seam<F>(plugin(), name);
  }
  std::shared_ptr<library_copy> copy_;
  void* library_;
};

// The threads of this process.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The user block as the desktop program publishes it.
class user_block {
 public:
  explicit user_block(const char* text) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, L"Local\\ZorvikUser");
    view_ = static_cast<char*>(MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    write(text);
  }
  ~user_block() {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  void write(const char* text) {
    std::memset(view_, 0, 32);
    std::memcpy(view_, text, std::strlen(text));
  }
  // The block's file, as another program of the user opens it.
  int open_file() const { return open(test_support::file_behind(view_).c_str(), O_RDWR | O_CLOEXEC); }

 private:
  HANDLE mapping_;
  char* view_;
};

// A running process whose executable file bears the given name.
class game_client {
 public:
  explicit game_client(const std::string& file_name = "NZMClient.exe") {
    std::string pattern = (fs::temp_directory_path() / "trellin-game-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::copy_file(GAME_CLIENT_PROGRAM, dir_ / file_name);
    process_ = std::make_unique<test_support::child_process>(std::vector<std::string>{(dir_ / file_name).string()});
  }
  ~game_client() {
    process_.reset();
    fs::remove_all(dir_);
  }
  pid_t pid() const { return process_->pid(); }
  void end() {
    process_->close_stdin();
    process_->wait();
  }

 private:
  fs::path dir_;
  std::unique_ptr<test_support::child_process> process_;
};

bool is_data(const host_call& call) { return call.kind == "data"; }

// Holds the worker inside the host's calls that `holds` picks (data calls unless told) until opened.
class host_gate {
 public:
  explicit host_gate(recording_host& host, std::function<bool(const host_call&)> holds = is_data) {
    host.during_call = [this, holds](const host_call& call) {
      if (holds(call)) std::lock_guard wait_for_gate(gate_);
    };
  }
  void open() { closed_.unlock(); }

 private:
  std::mutex gate_;
  std::unique_lock<std::mutex> closed_{gate_};
};

class TrellinPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.loaded()) << dlerror();
    library.use_clock(&clock);
    plugin = library.plugin();
    ASSERT_NE(plugin, nullptr);
    plugin->SetHost(&host);
  }
  void TearDown() override {
    if (library.loaded()) plugin->Stop();
  }

  // Starts the worker and waits until its first poll is over.
  void start() {
    ASSERT_TRUE(plugin->Start());
    ASSERT_TRUE(clock.wait_until_idle());
  }

  fake_clock clock;
  recording_host host;
  loaded_plugin library;
  IPlugin* plugin = nullptr;
};

TEST_F(TrellinPlugin, FirstSightReportsOnlineZeroThenThreeHundredEveryThirtyPolls) {
  user_block block("10086");
  game_client game;
  start();
  std::vector<host_call> expected{log_line("Task Thread Start")};
  for (const auto& call : report(game.pid(), 0)) expected.push_back(call);
  EXPECT_EQ(host.calls(), expected);

  for (int round = 0; round < 2; ++round) {
    std::size_t before = host.count();
    ASSERT_TRUE(clock.steps(29));
    EXPECT_EQ(host.count(), before) << "nothing before 300 s of play";
    ASSERT_TRUE(clock.step());
    EXPECT_EQ(host.calls_since(before), report(game.pid(), 300));
  }
}

TEST_F(TrellinPlugin, NewUserOrNewProcessRestartsTheCount) {
  user_block block("10086");
  auto game = std::make_unique<game_client>();
  start();
  ASSERT_TRUE(clock.steps(5));

  std::size_t before = host.count();
  block.write("10087");
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(before), report(game->pid(), 0));
  ASSERT_TRUE(clock.steps(29));
  EXPECT_EQ(host.calls_since(before).size(), 2u);
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(before + 2), report(game->pid(), 300));

  game.reset();
  game_client next_game;
  before = host.count();
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(before), report(next_game.pid(), 0));
}

TEST_F(TrellinPlugin, UserComingBackIsNotNewAndItsPlayTimeKeptCounting) {
  user_block block("10086");
  game_client game;
  start();
  std::size_t before = host.count();
  block.write("0");
  ASSERT_TRUE(clock.steps(10));
  block.write("10086");
  ASSERT_TRUE(clock.steps(19));
  EXPECT_EQ(host.count(), before);
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(before), report(game.pid(), 300));
}

// A FIFO left at the user block's name or its guard's: a poll that opened it would wait for a
// writer, holding the guard (and with it the desktop program's own opens). It is never waited
// on, and the block the desktop program then publishes is found.
TEST_F(TrellinPlugin, AFifoAtTheUserBlocksNamesNeitherHoldsTheWorkerNorHidesTheBlock) {
  const std::string block_file = win::shared_object_path(L"Local\\ZorvikUser", win::object_kind::mapping).path;
  ASSERT_FALSE(block_file.empty());
  for (const std::string& planted : {block_file, block_file + ".guard"}) {
    SCOPED_TRACE(planted);
    ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0) << std::strerror(errno);
    const std::size_t before = host.count();
    start();
    EXPECT_EQ(host.calls_since(before), std::vector<host_call>{log_line("Task Thread Start")}) << "no block yet";
    {
      user_block block("10086");
      game_client game;
      const std::size_t published = host.count();
      ASSERT_TRUE(clock.step());
      EXPECT_EQ(host.calls_since(published), report(game.pid(), 0));
    }
    EXPECT_TRUE(plugin->Stop());
    unlink(planted.c_str());  // when it is still there
  }
}

// The user block's guard held by another process of the user (a desktop program that hangs): a
// poll that cannot read the block in time counts as no user for that round, each Start and Stop
// ends its worker and leaves no thread behind, and the user counts again once the guard is let go.
TEST_F(TrellinPlugin, AHeldUserBlockGuardReadsAsNoUserAndLeavesNoThreadBehind) {
  user_block block("10086");
  game_client game;
  const std::string guard = win::shared_object_path(L"Local\\ZorvikUser", win::object_kind::mapping).path + ".guard";
  const int holder = open(guard.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0) << guard;
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const std::size_t threads_before = thread_count();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t before = host.count();
    start();
    EXPECT_EQ(host.calls_since(before), std::vector<host_call>{log_line("Task Thread Start")}) << "no user, no report";
    EXPECT_TRUE(plugin->Stop());
  }
  EXPECT_TRUE(test_support::wait_until([&] { return thread_count() == threads_before; })) << "a worker was left behind";
  close(holder);
  const std::size_t before = host.count();
  start();
  std::vector<host_call> expected{log_line("Task Thread Start")};
  for (const auto& call : report(game.pid(), 0)) expected.push_back(call);
  EXPECT_EQ(host.calls_since(before), expected);
}

TEST_F(TrellinPlugin, BlockTextsThatNameNoUserReportNothing) {
  game_client game;
  start();  // no block at all
  struct block_case {
    const char* text;
    bool names_a_user;
  } cases[] = {
      {"0", false}, {"", false}, {"abc12", false}, {"2147483648", false}, {"-2147483649", false}, {"  42abc", true},
  };
  user_block block("0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("block text \"") + c.text + "\"");
    std::size_t before = host.count();
    block.write(c.text);
    ASSERT_TRUE(clock.step());
    EXPECT_EQ(host.calls_since(before).empty(), !c.names_a_user);
  }
  EXPECT_EQ(host.calls().back(), report(game.pid(), 0).back());
  EXPECT_EQ(host.calls()[0], log_line("Task Thread Start"));
  EXPECT_EQ(host.count(), 3u);
}

TEST_F(TrellinPlugin, OnlyAProcessNamedLikeTheGameClientCounts) {
  user_block block("10086");
  start();
  game_client without_extension("NZMClient");
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls(), std::vector<host_call>{log_line("Task Thread Start")});

  game_client other_case("nzmclient.EXE");
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(1), report(other_case.pid(), 0));
}

TEST_F(TrellinPlugin, WithoutAProcessListingNoGameIsEverFound) {
  user_block block("10086");
  game_client game;
  library.set_process_listing_available(false);
  start();
  ASSERT_TRUE(clock.steps(3));
  EXPECT_EQ(host.calls(), std::vector<host_call>{log_line("Task Thread Start")});

  library.set_process_listing_available(true);
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(1), report(game.pid(), 0));
}

TEST_F(TrellinPlugin, WithoutAHostNothingIsSentButTheCountAdvances) {
  user_block block("10086");
  game_client game;
  plugin->SetHost(nullptr);
  start();
  ASSERT_TRUE(clock.steps(29));
  plugin->SetHost(&host);
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls(), report(game.pid(), 300));
}

TEST_F(TrellinPlugin, ALogCallbackThatThrowsOnAReportStillGetsTheReportsData) {
  user_block block("10086");
  game_client game;
  host.during_call = [](const host_call& call) {
    if (call.kind == "log" && call.text != "Task Thread Start") throw std::runtime_error("the host failed");
  };
  start();
  EXPECT_EQ(host.calls_since(1), report(game.pid(), 0));
  ASSERT_TRUE(clock.steps(30));
  EXPECT_EQ(host.calls_since(3), report(game.pid(), 300)) << "the worker went on polling";
}

TEST_F(TrellinPlugin, ABlockCutToNothingReadsAsNoUserAndCountsAgainOnceRegrown) {
  user_block block("10086");
  game_client game;
  start();
  const int file = block.open_file();
  ASSERT_GE(file, 0);
  ASSERT_EQ(ftruncate(file, 0), 0);
  const std::size_t before = host.count();
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.count(), before);
  ASSERT_EQ(ftruncate(file, 32), 0);
  close(file);
  block.write("10087");
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(before), report(game.pid(), 0));
}

TEST_F(TrellinPlugin, StartsAndAStopQueuedBehindStuckWorkersEachWaitNoLongerThanTheStopTimeOut) {
  const std::size_t threads_before = thread_count();
  host_gate gate(host, [](const host_call& call) { return call.text == "Task Thread Start"; });
  ASSERT_TRUE(plugin->Start());
  ASSERT_TRUE(host.wait_for_count(1)) << "the worker sits in its start line, as each new one will";
  using clock_type = std::chrono::steady_clock;
  auto timed = [](std::function<void()> call) {
    return std::async(std::launch::async, [call] {
      const auto started = clock_type::now();
      call();
      return clock_type::now() - started;
    });
  };
  std::vector<std::future<clock_type::duration>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(timed([&] { plugin->Start(); }));
  calls.push_back(timed([&] { plugin->Stop(); }));
  for (auto& call : calls) EXPECT_LT(call.get(), 5s + 4s) << "the stop time-out and a margin";
  gate.open();
  EXPECT_TRUE(plugin->Stop());
  EXPECT_TRUE(test_support::wait_until([&] { return thread_count() == threads_before; }));
}

TEST_F(TrellinPlugin, StopStartStopSequences) {
  user_block block("10086");
  game_client game;
  EXPECT_TRUE(plugin->Stop());
  EXPECT_TRUE(plugin->Stop());
  EXPECT_TRUE(host.calls().empty());

  start();
  EXPECT_EQ(host.count(), 3u);
  start();  // restarts: the old worker quits, the new one polls at once; counters carry over
  EXPECT_EQ(host.calls_since(3), (std::vector<host_call>{log_line("Task Thread Quit"), log_line("Task Thread Start")}));
  ASSERT_TRUE(clock.steps(28));  // the restart's poll counted as one step
  EXPECT_EQ(host.count(), 5u);
  ASSERT_TRUE(clock.step());
  EXPECT_EQ(host.calls_since(5), report(game.pid(), 300));

  EXPECT_TRUE(plugin->Stop());
  EXPECT_EQ(host.calls().back(), log_line("Task Thread Quit"));
  std::size_t stopped = host.count();
  EXPECT_TRUE(plugin->Stop());
  EXPECT_EQ(host.count(), stopped);
}

TEST_F(TrellinPlugin, StopAndStartFromInsideAHostCallback) {
  user_block block("10086");
  game_client game;
  std::atomic<int> stop_results{0};
  host.during_call = [&](const host_call& call) {
    if (call.kind == "data") stop_results += plugin->Stop() ? 1 : 0;
  };
  ASSERT_TRUE(plugin->Start());
  ASSERT_TRUE(host.wait_for_count(4));
  EXPECT_EQ(host.calls().back(), log_line("Task Thread Quit"));
  EXPECT_EQ(stop_results, 1);

  std::atomic<int> start_results{0};
  host.during_call = [&](const host_call& call) {
    if (call.text == "Task Thread Start") start_results += plugin->Start() ? 1 : 0;
  };
  start();
  EXPECT_EQ(start_results, 1);
  EXPECT_EQ(host.calls_since(4), std::vector<host_call>{log_line("Task Thread Start")}) << "still one worker";
  host.during_call = nullptr;
  EXPECT_TRUE(plugin->Stop());
  EXPECT_EQ(host.calls().back(), log_line("Task Thread Quit"));
}

TEST_F(TrellinPlugin, ConcurrentStartsLeaveExactlyOneWorker) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    auto start_when_told = [&] {
      while (!go) std::this_thread::yield();
      EXPECT_TRUE(plugin->Start());
    };
    std::thread first(start_when_told), second(start_when_told);
    go = true;
    first.join();
    second.join();
  }
  EXPECT_TRUE(plugin->Stop());
  int running = 0;
  for (const auto& call : host.calls()) {
    if (call.text == "Task Thread Start") ++running;
    if (call.text == "Task Thread Quit") --running;
    ASSERT_GE(running, 0);
    ASSERT_LE(running, 1) << "two workers at once";
  }
  EXPECT_EQ(running, 0);
}

TEST_F(TrellinPlugin, UnloadingWhileTheWorkerRunsStopsItFirst) {
  user_block block("10086");
  game_client game;
  start();
  library.unload();
  EXPECT_EQ(host.calls().back(), log_line("Task Thread Quit"));

  loaded_plugin again;  // a fresh load starts from a clean state
  ASSERT_TRUE(again.loaded());
  fake_clock clock_again;
  again.use_clock(&clock_again);
  IPlugin* reloaded = again.plugin();
  reloaded->SetHost(&host);
  std::size_t before = host.count();
  ASSERT_TRUE(reloaded->Start());
  ASSERT_TRUE(clock_again.wait_until_idle());
  std::vector<host_call> expected{log_line("Task Thread Start")};
  for (const auto& call : report(game.pid(), 0)) expected.push_back(call);
  EXPECT_EQ(host.calls_since(before), expected);
  EXPECT_TRUE(reloaded->Stop());
}

// A worker that sits in the host's data call until the gate opens.
class TrellinStuckWorker : public TrellinPlugin {
 protected:
  void SetUp() override {
    TrellinPlugin::SetUp();
    ASSERT_TRUE(plugin->Start());
    ASSERT_TRUE(host.wait_for_count(3));
  }
  bool all_workers_gone() {
    return test_support::wait_until([&] { return thread_count() == threads_before; });
  }

  struct overtaken {
    std::vector<bool> answers;  // of the overtaken Starts
    bool running;               // a worker runs once every call returned
  };
  // Starts on host threads wait for the stuck worker; then `overtaking` is called on another
  // thread, and the worker is let go.
  overtaken overtaken_starts(int starts, const std::function<void()>& overtaking) {
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < starts; ++i) answers.push_back(std::async(std::launch::async, [&] { return plugin->Start(); }));
    std::this_thread::sleep_for(100ms);  // lets the Starts ask for the stop first; either order must hold
    auto last = std::async(std::launch::async, overtaking);
    std::this_thread::sleep_for(100ms);
    gate.open();
    last.get();
    overtaken result{{}, false};
    for (auto& answer : answers) result.answers.push_back(answer.get());
    const std::size_t threads = thread_count();
    EXPECT_TRUE(threads == threads_before || threads == threads_before + 1) << "at most one worker";
    result.running = threads == threads_before + 1;
    return result;
  }

  user_block block{"10086"};
  game_client game;
  const std::size_t threads_before = thread_count();
  host_gate gate{host};
};

TEST_F(TrellinStuckWorker, IsLeftToFinishNotKilledAndCallsNobodyAfterStop) {
  EXPECT_TRUE(plugin->Stop());  // gives up after its time-out
  EXPECT_EQ(host.count(), 3u) << "the stuck worker has not quit";
  ASSERT_TRUE(plugin->Start());
  gate.open();
  ASSERT_TRUE(clock.wait_until_idle());
  EXPECT_TRUE(plugin->Stop());
  ASSERT_TRUE(all_workers_gone());
  EXPECT_EQ(host.calls_since(3), (std::vector<host_call>{log_line("Task Thread Start"), log_line("Task Thread Quit")}))
      << "only the new worker's lines; the stuck one was given up";
}

TEST_F(TrellinStuckWorker, StartsOvertakenByAStopAnswerWhatItDecided) {
  const overtaken result = overtaken_starts(3, [&] { EXPECT_TRUE(plugin->Stop()); });
  for (bool answer : result.answers) EXPECT_EQ(answer, result.running) << "true when a worker runs afterwards";
}

TEST_F(TrellinStuckWorker, StartsOvertakenByAStartAnswerWhatItDecided) {
  const overtaken result = overtaken_starts(3, [&] { EXPECT_TRUE(plugin->Start()); });
  EXPECT_TRUE(result.running);
  for (bool answer : result.answers) EXPECT_EQ(answer, result.running) << "true when a worker runs afterwards";
}

TEST_F(TrellinStuckWorker, AfterAStopThatGaveUpTheUnloadNeitherWaitsForItNorLetsItCallOut) {
  EXPECT_TRUE(plugin->Stop());
  auto unloading = std::async(std::launch::async, [&] { library.unload(); });
  const bool unloaded = unloading.wait_for(patience) == std::future_status::ready;
  gate.open();
  unloading.get();
  EXPECT_TRUE(unloaded) << "the unload waited for the stuck worker";
  ASSERT_TRUE(all_workers_gone());
  EXPECT_EQ(host.count(), 3u) << "nothing reaches the host once Stop returned";
}

// Runs the careless host (careless_host.cpp) on a library as a child process; its exit status
// (128 + the signal when one ended it).
int run_careless_host(const char* library, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {CARELESS_HOST_PROGRAM, library});
  test_support::child_process host(arguments);
  return host.wait();
}

// As above; `output` gets what the host printed, the plug-in's debugger output included.
int run_careless_host(const char* library, std::vector<std::string> arguments, std::string& output) {
  arguments.insert(arguments.begin(), {CARELESS_HOST_PROGRAM, library});
  const fs::path output_file = fs::temp_directory_path() / ("trellin-host-" + std::to_string(getpid()) + ".out");
  fs::remove(output_file);
  int status;
  {
    test_support::child_process host(arguments, output_file.string());
    status = host.wait();
  }
  std::ifstream printed(output_file);
  output.assign(std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>());
  fs::remove(output_file);
  return status;
}

// The careless host's status when its load was refused (GetInterface answered null).
constexpr int refused_load = 3;

TEST(TrellinCarelessHost, ACallbackThatThrowsOnTheStartOrQuitLineLeavesTheHostRunning) {
  for (const char* line : {"Task Thread Start", "Task Thread Quit"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {"throw-on-log", line}), 0);
  }
}

TEST(TrellinCarelessHost, UnloadingWhileTheWorkerIsInsideACallbackLeavesTheHostRunning) {
  user_block block("10086");
  game_client game;
  for (const char* scenario :
       {"unload-while-blocked", "unload-in-callback", "start-during-unload", "start-while-callback-unloads"}) {
    SCOPED_TRACE(scenario);
    EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {scenario}), 0);
  }
}

// Each run ends the way its races fell; enough runs that a race lost one time in ten shows.
TEST(TrellinCarelessHost, HostCallsInProgressWhileTheLibraryUnloadsLeaveTheHostRunningAndNoWorker) {
  user_block block("10086");
  game_client game;
  for (const char* scenario : {"calls-while-unloading", "reload-in-callback"}) {
    SCOPED_TRACE(scenario);
    for (int run = 0; run < 40; ++run) ASSERT_EQ(run_careless_host(TRELLIN_LIBRARY, {scenario}), 0) << "run " << run;
  }
}

// Fresh host processes, each with 1 to 16 threads looping over Start and Stop while another
// unloads the library (careless_host.cpp): every call begun before the unload returns into the
// host. Where a call was counted only once it held the core's lock, about one run in forty
// ended in a crash: in the core's code, or in the system's loader reading the core's
// thread-local index (a call not yet at the lock).
TEST(TrellinCarelessHost, CallsBegunBeforeTheUnloadReturnIntoTheHost) {
  for (int run = 0; run < 400; ++run) {
    const std::string callers = std::to_string(1 + run % 16);
    ASSERT_EQ(run_careless_host(TRELLIN_LIBRARY, {"calls-racing-unload", callers}), 0)
        << "run " << run << " with " << callers << " calling threads";
  }
}

// Host threads that never pause, refused from the moment the unload began, hold up neither the
// unload nor the system loader's lock it holds (an unrelated load waits for that lock). Where
// every call was counted before it was refused, 64 such threads kept the unload waiting for
// longer than the host's patience.
TEST(TrellinCarelessHost, AnUnloadReturnsWhileHostThreadsGoOnCalling) {
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(run_careless_host(TRELLIN_LIBRARY, {"calls-through-unload", "64"}), 0) << "run " << run;
  }
}

// The unload waits for the worker it stops and for the calls admitted before it until one
// deadline, the stop time-out from its start. Where each wait had a time-out of its own, an unload
// that met a Stop held for 4 s inside (the worker's lock held) waited 4 s and then 5 s more.
TEST(TrellinCarelessHost, AnUnloadWaitsNoLongerThanTheStopTimeOutForAllItWaitsFor) {
  user_block block("10086");
  game_client game;
  EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {"unload-beside-a-held-stop"}), 0);
}

// The process's first Start, held inside while it makes the worker object until the unload gave
// up waiting for it, starts no worker once it goes on. Where it did, that worker called the host
// after the unload had returned.
TEST(TrellinCarelessHost, AFirstStartHeldThroughTheUnloadStartsNoWorker) {
  EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {"first-start-held-through-unload"}), 0);
}

TEST(TrellinCarelessHost, FailingAllocationsReachNeitherTheHostNorAWorkersEnd) {
  user_block block("10086");
  game_client game;
  EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {"failing-allocations"}), 0);
}

// Every allocation of a poll that reports fails in turn, on the worker alone. Where the report's
// lock stayed held when writing the report threw, the worker's next report waited for it for good.
TEST(TrellinCarelessHost, EachFailingAllocationOfAReportingPollLeavesTheWorkerFreeToStop) {
  game_client game;
  EXPECT_EQ(run_careless_host(TRELLIN_TEST_LIBRARY, {"failing-allocations-in-poll"}), 0);
}

TEST(TrellinCarelessHost, ACallbackThatEndsItsThreadLeavesThePluginWorking) {
  user_block block("10086");
  game_client game;
  for (const char* line : {"Task Thread Start", "data", "Task Thread Quit"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {"exit-in-callback", line}), 0);
  }
}

TEST(TrellinCarelessHost, AForkedChildRunsNoneOfTheParentsWorkers) {
  user_block block("10086");
  game_client game;
  EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {"fork-without-exec"}), 0);
}

// A worker given up (by an unload from its callback, or by a Stop that timed out) cannot carry
// on running: a Start from its callback starts a new one.
TEST(TrellinCarelessHost, AStartFromTheCallbackOfAGivenUpWorkerStartsANewOne) {
  user_block block("10086");
  game_client game;
  for (const char* scenario : {"start-after-reload-in-callback", "start-after-stop-gave-up"}) {
    SCOPED_TRACE(scenario);
    EXPECT_EQ(run_careless_host(TRELLIN_LIBRARY, {scenario}), 0);
  }
}

TEST(TrellinCarelessHost, ABlockShrinkingWhileItIsReadLeavesTheHostRunning) {
  EXPECT_EQ(run_careless_host(TRELLIN_TEST_LIBRARY, {"shrinking-block"}), 0);
}

TEST(TrellinIsolation, OnlyThisTestsProcessesAreVisible) {
  if (!(test_support::isolated() & test_support::isolate::processes)) GTEST_SKIP() << "runs without namespaces of its own";
  EXPECT_EQ(getpid(), 2) << "the test is the second process of its own namespace";
}

TEST(TrellinLibrary, ShippedLibraryExportsGetInterfaceOnly) {
  std::unique_ptr<FILE, int (*)(FILE*)> symbols(popen("nm -D --defined-only " TRELLIN_LIBRARY, "r"), pclose);
  ASSERT_TRUE(symbols);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, symbols.get())) {
    std::string text(line);
    const auto name_start = text.find_last_of(' ') + 1;
    exported.insert(text.substr(name_start, text.find_last_not_of("\n") + 1 - name_start));
  }
  EXPECT_EQ(exported, std::set<std::string>{"GetInterface"});
}

TEST(TrellinLibrary, LoadingPollingAndUnloadingLeavesNoMemoryBehind) {
  user_block block("10086");
  game_client game;
  // One copy for all cycles: the system's loader keeps a small record of every folder it
  // searched for the core, for the life of the process.
  auto copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY);
  auto load_run_unload = [&] {
    recording_host host;
    loaded_plugin library(copy);
    ASSERT_TRUE(library.loaded()) << dlerror();
    fake_clock clock;
    library.use_clock(&clock);
    library.plugin()->SetHost(&host);
    EXPECT_TRUE(library.plugin()->Start());
    EXPECT_TRUE(clock.wait_until_idle()) << "the first poll is over";
    EXPECT_TRUE(library.plugin()->Stop());
  };
  for (int i = 0; i < 10; ++i) load_run_unload();  // until the loader's own bookkeeping stops growing
  auto in_use = [] { return static_cast<long long>(mallinfo2().uordblks); };
  auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const long long in_use_before = in_use();
  const auto descriptors_before = descriptors();
  constexpr int cycles = 50;
  for (int i = 0; i < cycles; ++i) load_run_unload();
  EXPECT_LT(in_use() - in_use_before, cycles * 64) << "bytes left in use after " << cycles << " cycles";
  EXPECT_EQ(descriptors(), descriptors_before) << "each load of the same core takes the copy loaded before";
}

// A copy of the plug-in as a host loads it, with a host and a clock of its own.
struct running_copy {
  explicit running_copy(std::shared_ptr<library_copy> copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY))
      : library(std::move(copy)) {}
  recording_host host;
  fake_clock clock;
  loaded_plugin library;  // unloaded before the clock and the host go
};

TEST(TrellinCopies, CopiesInTwoFoldersRunApartWhicheverIsUnloadedFirst) {
  user_block block("10086");
  game_client game;
  std::vector<host_call> first_poll{log_line("Task Thread Start")};
  for (const auto& call : report(game.pid(), 0)) first_poll.push_back(call);
  for (int unloaded_first : {0, 1}) {
    SCOPED_TRACE("copy " + std::to_string(unloaded_first) + " unloaded first");
    std::vector<std::unique_ptr<running_copy>> copies;
    for (int i = 0; i < 2; ++i) {
      auto& copy = *copies.emplace_back(std::make_unique<running_copy>());
      ASSERT_TRUE(copy.library.loaded()) << dlerror();
      copy.library.use_clock(&copy.clock);
      ASSERT_NE(copy.library.plugin(), nullptr);
      copy.library.plugin()->SetHost(&copy.host);
    }
    ASSERT_NE(copies[0]->library.plugin(), copies[1]->library.plugin());
    for (auto& copy : copies) {
      ASSERT_TRUE(copy->library.plugin()->Start());
      ASSERT_TRUE(copy->clock.wait_until_idle());
    }
    for (auto& copy : copies) EXPECT_EQ(copy->host.calls(), first_poll) << "each copy polls and reports on its own";

    running_copy& unloaded = *copies[unloaded_first];
    running_copy& other = *copies[1 - unloaded_first];
    unloaded.library.unload();
    EXPECT_EQ(unloaded.host.calls().back(), log_line("Task Thread Quit"));
    const std::size_t unloaded_calls = unloaded.host.count();
    ASSERT_TRUE(other.clock.step()) << "the other copy's worker still polls";
    EXPECT_TRUE(other.library.plugin()->Stop());
    EXPECT_EQ(other.host.calls_since(first_poll.size()), std::vector<host_call>{log_line("Task Thread Quit")});
    EXPECT_EQ(unloaded.host.count(), unloaded_calls);
  }
}

// The descriptors of this process that hold an in-memory copy of the core.
std::vector<int> core_copy_descriptors() {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == "/memfd:trellin_core.so (deleted)") found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Each version of the core loaded stays loaded for good, with a descriptor: a core whose bytes
// change on every load is refused, with the reason, once a few copies are loaded, and a version
// loaded before still serves. Where nothing bounded them, every load added a copy.
TEST(TrellinCopies, ACoreChangingOnEveryLoadIsRefusedPastAFewCopies) {
  test_support::scoped_env debug_output("ZORVIK_DEBUG_OUTPUT", "1");
  auto copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY);
  const auto first_version_size = fs::file_size(copy->core_path()) + 1;
  std::size_t served = 0;
  std::string refusal;
  for (int version = 0; version < 20; ++version) {
    std::ofstream(copy->core_path(), std::ios::binary | std::ios::app) << 'v';  // bytes after the whole object
    ::testing::internal::CaptureStderr();
    bool serves;
    {
      loaded_plugin library(copy);
      ASSERT_TRUE(library.loaded()) << dlerror();
      serves = library.plugin() != nullptr;
    }
    const std::string output = ::testing::internal::GetCapturedStderr();
    if (serves) {
      ASSERT_TRUE(refusal.empty()) << "version " << version << " served after one was refused";
      ++served;
    } else {
      refusal = output;
    }
  }
  EXPECT_GE(served, 2u);
  EXPECT_EQ(refusal, "trellin: " + copy->core_path().string() + ": " + std::to_string(served) +
                         " copies of the core stay loaded in this process already, the most it takes; GetInterface answers null\n");
  EXPECT_EQ(core_copy_descriptors().size(), served);
  fs::resize_file(copy->core_path(), first_version_size);
  loaded_plugin first_version_again(copy);
  EXPECT_NE(first_version_again.plugin(), nullptr) << "the first version's copy serves again";
  EXPECT_EQ(core_copy_descriptors().size(), served);
}

// A host closed the descriptor of a loaded copy, and the next load's copy gets its number: that
// load runs the core installed now (the shipped build, without the tests' seams), not the copy
// loaded earlier under that number. Where copies were matched by the number, it compared the new
// copy with itself and took the earlier one.
TEST(TrellinCopies, ACopyWhoseDescriptorTheHostClosedIsNotTakenForALaterOne) {
  auto copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY);
  const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);  // a number below the copy's
  ASSERT_GE(spare, 0);
  {
    loaded_plugin first(copy);
    ASSERT_NE(first.plugin(), nullptr) << dlerror();
  }
  const std::vector<int> kept = core_copy_descriptors();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(close(kept.front()), 0);
  // The spare number is left the only free one below the closed one: the installed core opens
  // there, and its copy gets the closed number.
  std::vector<int> fillers;
  int next;
  while ((next = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && next < kept.front()) fillers.push_back(next);
  ASSERT_EQ(next, kept.front());
  close(next);
  close(spare);
  fs::copy_file(fs::path(TRELLIN_LIBRARY).parent_path() / "trellin_core.so", copy->core_path(), fs::copy_options::overwrite_existing);

  loaded_plugin again(copy);
  IPlugin* plugin = again.plugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(test_support::trellin_core_seam<void (*)(IWaitClock*)>(plugin, "TrellinSetWaitClock"), nullptr)
      << "the load runs the core installed now";
  for (int fd : fillers) close(fd);
}

// A FIFO at the core's path would hold the system's loader (and its lock) until someone writes.
// The core runs with the host's rights: one of another account, or that another account may
// write or reach by a link, is refused.
TEST(TrellinCopies, ACopyWhoseCoreIsMissingNotAFileOrNotTrustedRefusesAndSaysWhy) {
  test_support::scoped_env debug_output("ZORVIK_DEBUG_OUTPUT", "1");
  const auto other_copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY);
  auto replace = [](const fs::path& core, auto make) {
    fs::remove(core);
    make(core);
  };
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make_core;
    const char* why;
  } cores[] = {
      {"missing", [&](const fs::path& core) { fs::remove(core); }, "No such file or directory"},
      {"a FIFO", [&](const fs::path& core) { replace(core, [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }); },
       "is a link or not a regular file"},
      {"a folder", [&](const fs::path& core) { replace(core, [](const fs::path& at) { fs::create_directory(at); }); },
       "is a link or not a regular file"},
      {"a link to another copy's core",
       [&](const fs::path& core) { replace(core, [&](const fs::path& at) { fs::create_symlink(other_copy->core_path(), at); }); },
       "is a link or not a regular file"},
      {"a second name of another copy's core",
       [&](const fs::path& core) { replace(core, [&](const fs::path& at) { fs::create_hard_link(other_copy->core_path(), at); }); },
       "more than one link"},
      {"writable by its group", [](const fs::path& core) { ASSERT_EQ(chmod(core.c_str(), 0775), 0); }, "writable by other users"},
      {"writable by anyone", [](const fs::path& core) { ASSERT_EQ(chmod(core.c_str(), 0757), 0); }, "writable by other users"},
      {"another account's", [](const fs::path& core) { ASSERT_EQ(chown(core.c_str(), 65534, 65534), 0) << std::strerror(errno); },
       "neither this user's nor root's"},
  };
  for (const auto& [kind, make_core, why] : cores) {
    SCOPED_TRACE(kind);
    if (std::string(kind) == "another account's" && geteuid() != 0) continue;  // only root gives a file away
    auto copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY);
    make_core(copy->core_path());
    ::testing::internal::CaptureStderr();
    auto loading = std::async(std::launch::async, [&] { return std::make_unique<loaded_plugin>(copy); });
    const bool returned = loading.wait_for(patience) == std::future_status::ready;
    if (!returned) close(open(copy->core_path().c_str(), O_WRONLY | O_NONBLOCK));  // ends the loader's wait
    const auto library = loading.get();
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(returned) << "the load waited for a writer";
    ASSERT_TRUE(library->loaded()) << dlerror();
    EXPECT_EQ(library->plugin(), nullptr);
    EXPECT_EQ(output, "trellin: " + copy->core_path().string() + (why[0] == 'i' ? " " : ": ") + why + "; GetInterface answers null\n");
  }
  loaded_plugin trusted(other_copy);
  EXPECT_NE(trusted.plugin(), nullptr) << "a core of this account, writable by it alone, serves";
}

// The file offsets of the core's loadable segments, from its program headers.
std::vector<std::pair<std::uint64_t, std::uint64_t>> loadable_segments(const fs::path& core) {
  std::ifstream file(core, std::ios::binary);
  ElfW(Ehdr) header{};
  file.read(reinterpret_cast<char*>(&header), sizeof header);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    file.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (file && segment.p_type == PT_LOAD) segments.emplace_back(segment.p_offset, segment.p_filesz);
  }
  return segments;
}

// Writes `bytes` over the core at `offset`.
void patch(const fs::path& core, std::streamoff offset, const std::string& bytes) {
  std::fstream file(core, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A core an updater left short, or a file that is no core of this machine, is refused with the
// reason, in a fresh host each. Where the copy was loaded whatever it held, a core cut inside a
// loadable segment killed the host inside the system's loader (a bus error).
TEST(TrellinCores, ACoreCutShortOrOfAnotherKindIsRefusedAndSaysWhy) {
  test_support::scoped_env debug_output("ZORVIK_DEBUG_OUTPUT", "1");
  const auto segments = loadable_segments(fs::path(TRELLIN_LIBRARY).parent_path() / "trellin_core.so");
  ASSERT_GE(segments.size(), 2u);
  struct core_case {
    std::string kind;
    std::function<void(const fs::path&)> make_core;
    std::string why;
  };
  auto cut_to = [](std::uint64_t size) { return [size](const fs::path& core) { fs::resize_file(core, size); }; };
  std::vector<core_case> cases{
      {"cut to nothing", cut_to(0), "is shorter than an ELF header"},
      {"cut inside its program headers", cut_to(sizeof(ElfW(Ehdr)) + 8), "is cut short: its program headers end beyond it"},
      {"cut one byte short", [](const fs::path& core) { fs::resize_file(core, fs::file_size(core) - 1); },
       "is cut short: its section headers end beyond it"},
      {"a text file", [](const fs::path& core) { std::ofstream(core, std::ios::trunc) << std::string(4096, 'x'); }, "is not an ELF file"},
      {"built for another machine", [](const fs::path& core) { patch(core, offsetof(ElfW(Ehdr), e_machine), std::string("\xb7\x00", 2)); },
       "is built for another kind of machine"},
      {"a program, not a library", [](const fs::path& core) { patch(core, offsetof(ElfW(Ehdr), e_type), std::string("\x02\x00", 2)); },
       "is not a shared library"},
      {"grown past 64 MiB", cut_to((std::uint64_t{64} << 20) + 1), "is larger than 67108864 bytes"},
  };
  for (const auto& [offset, size] : segments) {
    cases.push_back({"cut inside the loadable segment at " + std::to_string(offset), cut_to(offset + size / 2),
                     "is cut short: a loadable segment ends beyond it"});
  }
  for (const auto& [kind, make_core, why] : cases) {
    SCOPED_TRACE(kind);
    library_copy copy(TRELLIN_LIBRARY);
    make_core(copy.core_path());
    std::string output;
    EXPECT_EQ(run_careless_host(copy.path().c_str(), {"load-once"}, output), refused_load);
    EXPECT_EQ(output, "trellin: " + copy.core_path().string() + ": " + why + "; GetInterface answers null\n");
  }
}

// An updater rewrites the core in place (cut to nothing, then written in pieces 10 ms apart)
// while fresh hosts load it: each is served the whole core or refused, and none is harmed.
// Where a copy was loaded whatever it held, about one host in three died inside the system's
// loader.
TEST(TrellinCores, HostsLoadingACoreBeingRewrittenAreServedOrRefusedNeverHarmed) {
  library_copy copy(TRELLIN_LIBRARY);
  std::ifstream source(copy.core_path(), std::ios::binary);
  const std::string core((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::atomic<bool> done{false};
  std::thread updater([&] {
    while (!done.load()) {
      const int file = open(copy.core_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(file, 0) << std::strerror(errno);
      for (std::size_t at = 0; at < core.size() && !done.load(); at += 16384) {
        const std::size_t piece = std::min<std::size_t>(16384, core.size() - at);
        ASSERT_EQ(write(file, core.data() + at, piece), static_cast<ssize_t>(piece));
        std::this_thread::sleep_for(10ms);
      }
      close(file);
    }
  });
  for (int run = 0; run < 40; ++run) {
    const int status = run_careless_host(copy.path().c_str(), {"load-once"});
    EXPECT_TRUE(status == 0 || status == refused_load) << "run " << run << " ended with status " << status;
    if (status != 0 && status != refused_load) break;
  }
  done = true;
  updater.join();
}

// An updater rewrites the core in place, or replaces it, after the host unloaded the plug-in:
// the host is not harmed (its next load of any library included), and the next load runs the
// core now installed. The shipped core lacks the tests' seams: that tells the two builds apart.
TEST(TrellinUpdates, ACoreRewrittenOrReplacedAfterTheUnloadHarmsNothingAndServesTheNextLoad) {
  user_block block("10086");
  game_client game;
  const fs::path shipped_core = fs::path(TRELLIN_LIBRARY).parent_path() / "trellin_core.so";
  auto rewrite_in_place = [](const fs::path& core, const fs::path& from) {
    std::ifstream source(from, std::ios::binary);
    std::ofstream target(core, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    target << source.rdbuf();
  };
  auto replace_by_rename = [](const fs::path& core, const fs::path& from) {
    const fs::path next = core.string() + ".next";
    fs::copy_file(from, next);
    fs::rename(next, core);
  };
  const struct {
    const char* update;
    bool to_shipped;  // else the same bytes again
    std::function<void(const fs::path&, const fs::path&)> apply;
  } updates[] = {
      {"the same bytes rewritten in place", false, rewrite_in_place},
      {"another build rewritten in place", true, rewrite_in_place},
      {"another build renamed over it", true, replace_by_rename},
  };
  for (const auto& [update, to_shipped, apply] : updates) {
    SCOPED_TRACE(update);
    auto copy = std::make_shared<library_copy>(TRELLIN_TEST_LIBRARY);
    const fs::path installed_before = copy->core_path().string() + ".before";
    fs::copy_file(copy->core_path(), installed_before);
    {
      running_copy first(copy);
      ASSERT_TRUE(first.library.loaded()) << dlerror();
      first.library.use_clock(&first.clock);
      first.library.plugin()->SetHost(&first.host);
      ASSERT_TRUE(first.library.plugin()->Start());
      ASSERT_TRUE(first.clock.wait_until_idle());
    }
    apply(copy->core_path(), to_shipped ? shipped_core : installed_before);
    void* unrelated = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(unrelated, nullptr) << dlerror();
    dlclose(unrelated);

    recording_host host;
    loaded_plugin again(copy);
    ASSERT_TRUE(again.loaded()) << dlerror();
    IPlugin* plugin = again.plugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(test_support::trellin_core_seam<void (*)(IWaitClock*)>(plugin, "TrellinSetWaitClock") == nullptr, to_shipped)
        << "the load runs the core installed now";
    plugin->SetHost(&host);
    ASSERT_TRUE(plugin->Start());
    ASSERT_TRUE(host.wait_for_count(3)) << "it polls and reports";
    EXPECT_EQ(host.calls().front(), log_line("Task Thread Start"));
    EXPECT_TRUE(plugin->Stop());
  }
}

TEST(TrellinLibrary, ExportsGetInterfaceReturningOneObject) {
  loaded_plugin library;
  ASSERT_TRUE(library.loaded()) << dlerror();
  EXPECT_NE(library.plugin(), nullptr);
  EXPECT_EQ(library.plugin(), library.plugin());
}

}  // namespace
