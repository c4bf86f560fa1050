// A careless host of the plug-in, run as a child process by the tests: it loads the library
// with dlopen, drives it through GetInterface in one of the ways below and ends with status 0
// when the plug-in survived it (a crash ends it with the signal).
//
//   careless_host LIBRARY throw-on-log LINE     the log callback throws on that line
//   careless_host LIBRARY unload-while-blocked  unloaded without Stop while a data call blocks
//   careless_host LIBRARY unload-in-callback    unloaded from inside the data callback
//   careless_host LIBRARY start-during-unload   Start while such an unload is in progress
//   careless_host LIBRARY start-while-callback-unloads
//                                               Start waits for the worker whose data callback
//                                               unloads the library
//   careless_host LIBRARY calls-while-unloading Starts and Stops wait for a blocked worker while
//                                               another thread unloads the library
//   careless_host LIBRARY reload-in-callback    Starts wait for the worker whose data callback
//                                               unloads the library and loads it again
//   careless_host LIBRARY shrinking-block       the user block shrinks and grows during polls
//   careless_host LIBRARY calls-racing-unload N N threads loop over Start and Stop while the
//                                               library unloads
//   careless_host LIBRARY calls-through-unload N N threads call Start and Stop without pause
//                                               until the unload has returned, and another
//                                               thread loads an unrelated library meanwhile
//   careless_host LIBRARY failing-allocations   every allocation fails from the n-th on, for
//                                               n = 0, 1, ...: in Start, Stop, loads and unloads
//   careless_host LIBRARY failing-allocations-in-poll
//                                               a worker's poll that reports runs with every
//                                               allocation failing from the n-th on, for
//                                               n = 0, 1, ... until none fails (test library)
//   careless_host LIBRARY exit-in-callback LINE the callback ends its thread (pthread_exit) on
//                                               that log line, or on a report when LINE is "data"
//   careless_host LIBRARY fork-without-exec     the host forks while its worker sits in a data
//                                               call; one child runs and unloads a worker of its
//                                               own, another just exits
//   careless_host LIBRARY start-after-reload-in-callback
//                                               a data callback unloads the library, loads it
//                                               again and calls Start
//   careless_host LIBRARY start-after-stop-gave-up
//                                               a data callback calls Start once a Stop gave its
//                                               worker up
//   careless_host LIBRARY load-once              one Start and Stop, then the unload; status 3
//                                               when the load was refused (GetInterface null)
//   careless_host LIBRARY unload-beside-a-held-stop
//                                               the library unloads while its worker sits in a
//                                               data call and a Stop, held inside for 4 s, keeps
//                                               the worker's lock; the unload takes no longer
//                                               than the stop time-out and a margin
//   careless_host LIBRARY first-start-held-through-unload
//                                               the first Start, held inside until the unload
//                                               has returned, starts no worker
//
// The unload cases need a user id in the block and a game client running (the test's part).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/core/named_objects.h"
#include "plugins/trellin/plugin_interface.h"
#include "plugins/trellin/test_seam.h"
#include "plugins/trellin/tests/core_seam.h"
#include "plugins/trellin/tests/mapped_file.h"

// Allocations left before every one fails; -1 for no limit. The plug-in's allocations come here
// too: this program's operator new replaces the library's for the whole process.
std::atomic<long> g_allocations_left{-1};

namespace {
// On a host thread that sets it: its next allocation first waits here (a thread the machine
// leaves waiting there, with whatever it holds).
thread_local class gate* t_allocation_gate = nullptr;
void pass(gate& held);
}  // namespace

void* operator new(std::size_t size) {
  if (gate* held = std::exchange(t_allocation_gate, nullptr)) pass(*held);
  long left = g_allocations_left.load();
  while (left > 0 && !g_allocations_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Not inlined: the compiler would take the replaced pair for a mismatched one.
__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

// True in a child forked while the parent's worker held memory: the child has a copy of that
// memory but not the thread that holds it, so the leak checker of a sanitized build, which looks
// only at the child's own threads, would take it for lost. It does not check such a child.
bool g_forked_child = false;
extern "C" int __lsan_is_turned_off() { return g_forked_child ? 1 : 0; }

namespace {

using namespace std::chrono_literals;
constexpr auto patience = 60s;  // only bounds a failing run

class recording_host : public IPluginHost {
 public:
  bool OnData(const char* text, std::size_t length) override { return call("data", text, length); }
  bool OnLog(const char* text, std::size_t length) override { return call("log", text, length); }

  // Runs inside every callback after the call was counted; may throw or block.
  std::function<void(const std::string& kind, const std::string& text)> during_call;

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  bool saw(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls_) {
      if (call == text) return true;
    }
    return false;
  }
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return calls_.size() >= count; });
  }
  bool wait_for_data() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return data_calls_ > 0; });
  }
  // Waits until `text` came at least `count` times.
  bool wait_for(const std::string& text, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return std::count(calls_.begin(), calls_.end(), text) >= static_cast<long>(count); });
  }
  std::size_t count_of(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), text));
  }

 private:
  bool call(const char* kind, const char* text, std::size_t length) {
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(text, length);
      if (std::strcmp(kind, "data") == 0) ++data_calls_;
    }
    changed_.notify_all();
    if (during_call) during_call(kind, std::string(text, length));
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::size_t data_calls_ = 0;
};

// Blocks every callback that passes through it until opened.
class gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_until_someone_waits() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return waiting_ > 0; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

void pass(gate& held) { held.pass(); }

std::size_t thread_count() {
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// True once this process runs on its main thread alone again: every worker of the plug-in is gone.
bool workers_gone() {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (thread_count() > 1) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int fail(const char* why) {
  std::fprintf(stderr, "careless_host: %s\n", why);
  return 1;
}

struct loaded {
  void* library;
  IPlugin* plugin;
};

int throw_on_log(IPlugin* plugin, recording_host& host, const std::string& line) {
  host.during_call = [line](const std::string& kind, const std::string& text) {
    if (kind == "log" && text == line) throw std::runtime_error("the host failed");
  };
  if (!plugin->Start()) return fail("Start failed");
  if (!host.wait_for_calls(1)) return fail("no start line");
  plugin->Stop();
  if (!host.saw("Task Thread Start") || !host.saw("Task Thread Quit")) return fail("the worker did not run to its end");
  return 0;
}

// Loads the library again, and again after that, as a host does after an unload; true when the
// plug-in runs as before on each load (a core an earlier unload kept loaded serves them all).
bool runs_after_reloads(const char* path, recording_host& host) {
  host.during_call = nullptr;
  for (int load = 0; load < 3; ++load) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto get_interface = library ? reinterpret_cast<IPlugin* (*)()>(dlsym(library, "GetInterface")) : nullptr;
    if (!get_interface) return false;
    IPlugin* plugin = get_interface();
    plugin->SetHost(&host);
    const std::size_t before = host.count();
    const bool started = plugin->Start() && host.wait_for_calls(before + 1);
    plugin->Stop();
    dlclose(library);
    if (!started || !workers_gone()) return false;
  }
  return true;
}

// Unloads the library while the worker sits in a data call; the call returns afterwards.
int unload_while_blocked(const char* path, loaded plugin, recording_host& host) {
  gate data_gate;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind == "data") data_gate.pass();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  dlclose(plugin.library);
  const std::size_t calls_at_unload = host.count();
  data_gate.open();
  if (!workers_gone()) return fail("the worker did not end");
  if (host.count() != calls_at_unload) return fail("the host was called after the unload");
  if (!runs_after_reloads(path, host)) return fail("the plug-in does not run after a reload");
  return 0;
}

int unload_in_callback(const char* path, loaded plugin, recording_host& host) {
  std::atomic<bool> unloaded{false};
  std::atomic<std::size_t> calls_at_unload{0};
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind != "data" || unloaded.exchange(true)) return;
    dlclose(plugin.library);
    calls_at_unload = host.count();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!host.wait_for_data()) return fail("no report");
  if (!workers_gone()) return fail("the worker did not end");
  if (host.count() != calls_at_unload) return fail("the host was called after the unload");
  if (!runs_after_reloads(path, host)) return fail("the plug-in does not run after a reload");
  return 0;
}

// A host thread calls Start while another unloads the library under a blocked data call.
int start_during_unload(loaded plugin, recording_host& host) {
  gate data_gate;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind == "data") data_gate.pass();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  std::thread unloading([&] { dlclose(plugin.library); });
  std::this_thread::sleep_for(100ms);  // lets the unload begin; either order must hold
  plugin.plugin->Start();
  unloading.join();
  data_gate.open();
  if (!workers_gone()) return fail("a worker outlived the unload");
  return 0;
}

// A host thread's Start waits for the worker to stop while the worker's data callback unloads
// the library: no worker starts for the unloaded plug-in.
int start_while_callback_unloads(const char* path, loaded plugin, recording_host& host) {
  gate data_gate;
  std::atomic<bool> unloaded{false};
  std::atomic<std::size_t> calls_at_unload{0};
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind != "data" || unloaded.exchange(true)) return;
    data_gate.pass();
    dlclose(plugin.library);
    calls_at_unload = host.count();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  std::thread starting([&] { plugin.plugin->Start(); });
  std::this_thread::sleep_for(100ms);  // lets the Start wait for the worker; either order must hold
  data_gate.open();
  starting.join();
  if (!workers_gone()) return fail("a worker outlived the unload");
  if (host.count() != calls_at_unload) return fail("the host was called after the unload");
  if (!runs_after_reloads(path, host)) return fail("the plug-in does not run after a reload");
  return 0;
}

// Runs `call` on `count` host threads at once; returns once every thread is about to call.
class concurrent_calls {
 public:
  concurrent_calls(int count, const std::function<bool(int)>& call) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, call, i] {
        ++calling_;
        trues_ += call(i) ? 1 : 0;
      });
    }
    while (calling_ < count) std::this_thread::sleep_for(1ms);
  }
  // The number of calls that answered true.
  int join() {
    for (auto& thread : threads_) thread.join();
    return trues_;
  }

 private:
  std::atomic<int> calling_{0};
  std::atomic<int> trues_{0};
  std::vector<std::thread> threads_;
};

// Host threads call Start (and some Stop) while the worker sits in a data call; another thread
// unloads the library meanwhile, then the call returns. Nothing runs after the unload, so every
// Start answers false.
int calls_while_unloading(const char* path, loaded plugin, recording_host& host) {
  gate data_gate;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind == "data") data_gate.pass();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  concurrent_calls calls(8, [&](int i) { return i % 4 == 3 ? (plugin.plugin->Stop(), false) : plugin.plugin->Start(); });
  std::this_thread::sleep_for(50ms);  // lets the calls wait for the worker
  std::thread unloading([&] { dlclose(plugin.library); });
  std::this_thread::sleep_for(50ms);  // lets the unload begin
  data_gate.open();
  unloading.join();
  const std::size_t calls_at_unload = host.count();
  if (calls.join() != 0) return fail("a Start answered true, but no worker runs after the unload");
  if (!workers_gone()) return fail("a worker outlived the unload");
  if (host.count() != calls_at_unload) return fail("the host was called after the unload");
  if (!runs_after_reloads(path, host)) return fail("the plug-in does not run after a reload");
  return 0;
}

// Host threads call Start while the worker sits in a data call that unloads the library and at
// once loads it again. The Starts belong to the unloaded plug-in: none starts a worker for the
// new load, which nobody started.
int reload_in_callback(const char* path, loaded plugin, recording_host& host) {
  gate data_gate;
  std::atomic<bool> unloaded{false};
  std::promise<void*> reloaded;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind != "data" || unloaded.exchange(true)) return;
    data_gate.pass();
    dlclose(plugin.library);
    reloaded.set_value(dlopen(path, RTLD_NOW | RTLD_LOCAL));
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  concurrent_calls starts(8, [&](int) { return plugin.plugin->Start(); });
  std::this_thread::sleep_for(200ms);  // lets the Starts begin and wait for the worker
  data_gate.open();
  if (starts.join() != 0) return fail("a Start of the unloaded plug-in answered true");
  auto reload = reloaded.get_future();
  if (reload.wait_for(patience) != std::future_status::ready) return fail("the callback did not return");
  void* library = reload.get();
  if (!library) return fail(dlerror());
  if (!workers_gone()) return fail("a worker runs for the new load, which nobody started");
  dlclose(library);
  if (!runs_after_reloads(path, host)) return fail("the plug-in does not run after a reload");
  return 0;
}

// The worker's wait passes at once: it polls as fast as it can.
class no_wait_clock : public IWaitClock {
 public:
  void WaitFor(std::unique_lock<std::mutex>&, std::condition_variable&, unsigned, const std::function<bool()>&) override {}
};

constexpr std::size_t user_block_size = 32;

// The user block, mapped for writing (created when the test made none); null when it cannot be.
char* map_user_block() {
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, user_block_size, L"Local\\ZorvikUser");
  return static_cast<char*>(mapping ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) : nullptr);
}

using set_wait_clock = void (*)(IWaitClock*);

// Another program of the user shrinks the block to nothing and grows it again, over and over,
// while the worker polls without pause.
int shrinking_block(loaded plugin) {
  auto set_clock = test_support::trellin_core_seam<set_wait_clock>(plugin.plugin, "TrellinSetWaitClock");
  if (!set_clock) return fail("the library has no clock seam");
  char* view = map_user_block();
  if (!view) return fail("cannot create the block");
  const int block = open(test_support::file_behind(view).c_str(), O_RDWR | O_CLOEXEC);
  if (block < 0) return fail("cannot open the block's file");
  no_wait_clock clock;
  set_clock(&clock);
  if (!plugin.plugin->Start()) return fail("Start failed");
  for (int round = 0; round < 20000; ++round) {
    if (ftruncate(block, 0) != 0 || ftruncate(block, user_block_size) != 0 || pwrite(block, "10086", 5, 0) != 5) {
      return fail("cannot resize the block");
    }
  }
  plugin.plugin->Stop();
  set_clock(nullptr);
  return 0;
}

IPlugin* plugin_of(void* library) {
  auto get_interface = library ? reinterpret_cast<IPlugin* (*)()>(dlsym(library, "GetInterface")) : nullptr;
  return get_interface ? get_interface() : nullptr;
}

// Host threads call Start and Stop without pause, and stop only once the unload returned; an
// unrelated library is loaded meanwhile, which waits for the system loader's lock the unload holds.
int calls_through_unload(loaded plugin, int callers) {
  std::atomic<bool> unloaded{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      while (!unloaded.load()) {
        plugin.plugin->Start();
        plugin.plugin->Stop();
        ++calls;
      }
    });
  }
  while (calls.load() < callers) std::this_thread::sleep_for(1ms);
  auto unloading = std::async(std::launch::async, [&] { dlclose(plugin.library); });
  auto unrelated = std::async(std::launch::async, [] {
    void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (zlib) dlclose(zlib);
  });
  if (unloading.wait_for(patience) != std::future_status::ready) _exit(fail("the unload did not return"));
  if (unrelated.wait_for(patience) != std::future_status::ready) _exit(fail("the unrelated load did not return"));
  unloaded = true;
  for (auto& thread : threads) thread.join();
  if (!workers_gone()) return fail("a worker outlived the unload");
  return 0;
}

// Runs `call` with every allocation from the `allowed`-th on failing.
template <typename Call>
auto with_allocations(long allowed, Call call) {
  g_allocations_left = allowed;
  auto result = call();
  g_allocations_left = -1;
  return result;
}

// Start, Stop, the load and the unload, each with allocations failing from the n-th on: none
// throws into the host or ends a thread of it; a Start answers true exactly when a worker runs.
int failing_allocations(const char* path, loaded plugin, recording_host& host) {
  constexpr long rounds = 300;
  bool started_once = false;
  for (long allowed = 0; allowed < rounds; ++allowed) {
    const bool started = with_allocations(allowed, [&] { return plugin.plugin->Start(); });
    if (started != (thread_count() == 2)) return fail("Start answered other than what runs");
    started_once = started_once || started;
    with_allocations(allowed, [&] { return plugin.plugin->Stop(); });
    if (!plugin.plugin->Stop() || !workers_gone()) return fail("the worker did not stop");
  }
  if (!started_once) return fail("no Start succeeded");
  dlclose(plugin.library);
  bool loaded_once = false;
  for (long allowed = 0; allowed < rounds; ++allowed) {
    void* library = with_allocations(allowed, [&] { return dlopen(path, RTLD_NOW | RTLD_LOCAL); });
    if (!library) return fail(dlerror());
    if (IPlugin* again = plugin_of(library)) {
      loaded_once = true;
      again->SetHost(&host);
      if (!again->Start()) return fail("Start failed");
    }
    with_allocations(allowed, [&] { return dlclose(library); });
    if (!workers_gone()) return fail("a worker outlived the unload");
  }
  if (!loaded_once) return fail("no load succeeded");
  return 0;
}

// The worker's waits: the first passes at once, and the poll after it runs with every allocation
// failing from the armed n-th on; the next one lifts the limit and tells the host the poll is over.
class failing_poll_clock : public IWaitClock {
 public:
  // For the next worker.
  void arm(long allowed) {
    std::lock_guard held(mutex_);
    allowed_ = allowed;
    waits_ = 0;
    polled_ = false;
  }
  // Waits until the armed poll is over; false when it did not end. `refused` tells whether an
  // allocation of the poll failed.
  bool wait_for_poll(bool& refused) {
    std::unique_lock held(mutex_);
    if (!changed_.wait_for(held, patience, [&] { return polled_; })) return false;
    refused = refused_;
    return true;
  }

  void WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
               const std::function<bool()>& ready) override {
    std::unique_lock held(mutex_);
    const int wait = waits_++;
    if (wait == 0) {
      g_allocations_left = allowed_;
      return;
    }
    if (wait == 1) {
      // 0 also when exactly the allowed number were made; the next n tells.
      refused_ = g_allocations_left.exchange(-1) == 0;
      polled_ = true;
      changed_.notify_all();
    }
    held.unlock();
    wake.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long allowed_ = -1;
  int waits_ = 0;
  bool polled_ = false;
  bool refused_ = false;
};

// Each round a new user is in the block, so the worker's first poll reports; that poll's
// allocations fail from the n-th on. The poll ends and the worker stops, whichever failed.
int failing_allocations_in_poll(loaded plugin, recording_host& host) {
  auto set_clock = test_support::trellin_core_seam<set_wait_clock>(plugin.plugin, "TrellinSetWaitClock");
  if (!set_clock) return fail("the library has no clock seam");
  char* block = map_user_block();
  if (!block) return fail("cannot open the block");
  failing_poll_clock clock;
  set_clock(&clock);
  constexpr long most_rounds = 100000;
  for (long allowed = 0; allowed < most_rounds; ++allowed) {
    std::snprintf(block, user_block_size, "%ld", 10000 + allowed);
    clock.arm(allowed);
    const std::size_t calls_before = host.count();
    if (!plugin.plugin->Start()) return fail("Start failed");
    bool refused = true;
    if (!clock.wait_for_poll(refused)) return fail("the worker did not finish its poll");
    if (!plugin.plugin->Stop() || !workers_gone()) return fail("the worker did not stop");
    if (refused) continue;
    set_clock(nullptr);
    // The start and quit lines, the report's log line and the report itself.
    return host.count() == calls_before + 4 ? 0 : fail("the poll that had all it asked for did not report");
  }
  return fail("every round's poll ran out of allocations");
}

// The callback ends the worker's thread on `line` ("data": a report); the plug-in goes on.
int exit_in_callback(IPlugin* plugin, recording_host& host, const std::string& line) {
  std::atomic<bool> exited{false};
  host.during_call = [&](const std::string& kind, const std::string& text) {
    if ((line == "data" ? kind == "data" : text == line) && !exited.exchange(true)) pthread_exit(nullptr);
  };
  if (!plugin->Start()) return fail("Start failed");
  if (!host.wait_for("Task Thread Start", 1)) return fail("no start line");
  if (line == "Task Thread Quit") plugin->Stop();
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!exited.load() || thread_count() > 1) {
    if (std::chrono::steady_clock::now() > give_up) return fail("the callback was not called on that line");
    std::this_thread::sleep_for(1ms);
  }
  plugin->Stop();
  if (!plugin->Start() || !host.wait_for("Task Thread Start", 2)) return fail("no worker runs after it");
  plugin->Stop();
  if (!workers_gone()) return fail("the worker did not end");
  return 0;
}

// The host forks while its worker sits in a data call. The child has no worker but its own:
// one child starts one, stops it and unloads the library, another just exits; neither waits
// for the parent's worker or touches it.
int fork_without_exec(loaded plugin, recording_host& host) {
  gate data_gate;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind == "data") data_gate.pass();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  const char* failed = nullptr;
  for (const bool runs_its_own : {true, false}) {
    const pid_t child = fork();
    if (child < 0) {
      failed = "cannot fork";
      break;
    }
    if (child == 0) {
      g_forked_child = true;
      host.during_call = nullptr;
      if (runs_its_own) {
        if (!plugin.plugin->Start()) _exit(fail("Start failed in the child"));
        if (!host.wait_for("Task Thread Start", 2)) _exit(fail("no worker runs in the child"));
        plugin.plugin->Stop();
        dlclose(plugin.library);
      }
      std::exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failed = runs_its_own ? "the child that ran a worker failed" : "the child that exited failed";
      break;
    }
  }
  data_gate.open();  // also on failure: the gate goes with this call, and the worker waits in it
  if (failed) return fail(failed);
  plugin.plugin->Stop();
  if (!workers_gone()) return fail("the worker did not end");
  return 0;
}

// A Start answered true from a data callback: a worker must run.
int expect_a_worker(std::future<bool> answer, recording_host& host) {
  if (answer.wait_for(patience) != std::future_status::ready) return fail("the callback did not return");
  if (!answer.get()) return fail("the Start from the callback answered false");
  if (!host.wait_for("Task Thread Start", 2)) return fail("the Start from the callback answered true, but no worker runs");
  return 0;
}

int start_after_reload_in_callback(const char* path, loaded plugin, recording_host& host) {
  std::promise<bool> answer;
  std::atomic<bool> reloaded_once{false};
  void* reloaded = nullptr;
  IPlugin* again = nullptr;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind != "data" || reloaded_once.exchange(true)) return;
    dlclose(plugin.library);
    reloaded = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    again = plugin_of(reloaded);
    if (again) again->SetHost(&host);
    answer.set_value(again && again->Start());
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (const int failed = expect_a_worker(answer.get_future(), host)) return failed;
  again->Stop();
  dlclose(reloaded);
  if (!workers_gone()) return fail("a worker outlived the unload");
  return 0;
}

int start_after_stop_gave_up(loaded plugin, recording_host& host) {
  gate data_gate;
  std::promise<bool> answer;
  std::atomic<bool> started_once{false};
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind != "data" || started_once.exchange(true)) return;
    data_gate.pass();
    answer.set_value(plugin.plugin->Start());
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  plugin.plugin->Stop();  // gives the worker up after the stop time-out
  data_gate.open();
  if (const int failed = expect_a_worker(answer.get_future(), host)) return failed;
  plugin.plugin->Stop();
  if (!workers_gone()) return fail("a worker was left running");
  return 0;
}

// Status of a host whose load was refused.
constexpr int refused = 3;

// One Start and Stop and the unload, as a host does; `refused` when GetInterface answers null.
int load_once(loaded plugin, recording_host& host) {
  if (!plugin.plugin) return refused;
  plugin.plugin->SetHost(&host);
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!host.wait_for("Task Thread Start", 1)) return fail("no start line");
  plugin.plugin->Stop();
  dlclose(plugin.library);
  if (!workers_gone()) return fail("a worker outlived the unload");
  return 0;
}

// The worker sits in a data call; a Stop on another thread is held for 4 s inside, with the
// worker's lock, which the unload needs too. Whatever the unload waits for shares one deadline:
// it returns within the stop time-out (and a margin for a busy machine), not 4 s and a full
// stop time-out more.
int unload_beside_a_held_stop(loaded plugin, recording_host& host) {
  using clock = std::chrono::steady_clock;
  gate data_gate;
  host.during_call = [&](const std::string& kind, const std::string&) {
    if (kind == "data") data_gate.pass();
  };
  if (!plugin.plugin->Start()) return fail("Start failed");
  if (!data_gate.wait_until_someone_waits()) return fail("no report");
  gate allocation_gate;
  std::thread held_stop([&] {
    t_allocation_gate = &allocation_gate;
    plugin.plugin->Stop();
  });
  if (!allocation_gate.wait_until_someone_waits()) _exit(fail("the Stop made no allocation"));
  const auto began = clock::now();
  auto unloading = std::async(std::launch::async, [&] {
    dlclose(plugin.library);
    return clock::now() - began;
  });
  std::this_thread::sleep_for(4s);
  allocation_gate.open();
  held_stop.join();
  if (unloading.wait_for(patience) != std::future_status::ready) _exit(fail("the unload did not return"));
  const auto took = unloading.get();
  data_gate.open();
  if (!workers_gone()) return fail("a worker outlived the unload");
  if (took > 7s) {
    std::fprintf(stderr, "careless_host: the unload took %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return fail("the unload waited longer than the stop time-out");
  }
  return 0;
}

// The process's first Start is held inside (making the worker object) until the unload, which
// waits for it no longer than the stop time-out, has returned: it then answers false and starts
// no worker, and the host is not called after the unload.
int first_start_held_through_unload(loaded plugin, recording_host& host) {
  gate allocation_gate;
  auto held_start = std::async(std::launch::async, [&] {
    t_allocation_gate = &allocation_gate;
    return plugin.plugin->Start();
  });
  if (!allocation_gate.wait_until_someone_waits()) _exit(fail("the Start made no allocation"));
  auto unloading = std::async(std::launch::async, [&] { dlclose(plugin.library); });
  if (unloading.wait_for(patience) != std::future_status::ready) _exit(fail("the unload did not return"));
  const std::size_t calls_at_unload = host.count();
  allocation_gate.open();
  if (held_start.wait_for(patience) != std::future_status::ready) _exit(fail("the held Start did not return"));
  const bool started = held_start.get();
  if (!workers_gone()) return fail("a worker runs after the unload");
  if (host.count() != calls_at_unload) return fail("the host was called after the unload");
  if (started) return fail("the held Start answered true");
  return 0;
}

}  // namespace

// This program's own code, from the linker's symbols.
extern "C" const char __executable_start;
extern "C" const char etext;

namespace racing_unload {

std::atomic<bool> stop_calling{false};
std::atomic<long> calls_made{0};
sem_t settled;  // posted once per caller: it is inside a call, or has left its loop
thread_local sigjmp_buf leave_loop;
thread_local std::atomic<bool> t_settled{false};

void settle() {
  if (!t_settled.exchange(true)) sem_post(&settled);
}

// Where the unload found this caller: stopped in this program's code it has not begun a call
// (or has returned from one) and leaves its loop as a host that stops calling before it unloads;
// stopped anywhere else it is inside a call begun before the unload, which must carry through.
void on_interrupt(int, siginfo_t*, void* context) {
  const auto* at = reinterpret_cast<const char*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  settle();
  if (at >= &__executable_start && at < &etext) siglongjmp(leave_loop, 1);
}

void call_until_told(IPlugin* plugin) {
  // The callers run only while the unloading thread waits: the unload runs on while they sit
  // wherever they were stopped, as on a machine busy with other work.
  const sched_param lowest{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
  if (sigsetjmp(leave_loop, 0) == 0) {
    while (!stop_calling.load()) {
      plugin->Start();
      plugin->Stop();
      ++calls_made;
    }
  }
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);  // the jump target ends here
  settle();
}

// Callers loop over Start and Stop on one processor with the unloading thread; once they made
// some calls, each is interrupted where it is and the library is unloaded. Every call begun
// before the unload returns into the host, and no worker is left.
int run(loaded plugin, int callers) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return fail("no processor set");
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    break;
  }
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) return fail("cannot keep to one processor");
  struct sigaction interrupt {};
  interrupt.sa_sigaction = on_interrupt;
  interrupt.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGUSR1, &interrupt, nullptr);
  sem_init(&settled, 0, 0);

  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) threads.emplace_back(call_until_told, plugin.plugin);
  while (calls_made.load() < callers) std::this_thread::sleep_for(1ms);
  stop_calling = true;
  for (auto& thread : threads) pthread_kill(thread.native_handle(), SIGUSR1);
  for (int i = 0; i < callers; ++i) {
    while (sem_wait(&settled) != 0) {
    }
  }
  dlclose(plugin.library);
  for (auto& thread : threads) thread.join();
  if (!workers_gone()) return fail("a worker outlived the unload");
  return 0;
}

}  // namespace racing_unload

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: careless_host LIBRARY SCENARIO [ARG]");
  const std::string scenario = argv[2];
  recording_host host;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(dlerror());
  auto get_interface = reinterpret_cast<IPlugin* (*)()>(dlsym(library, "GetInterface"));
  if (!get_interface) return fail("no GetInterface");
  loaded plugin{library, get_interface()};
  if (scenario == "load-once") return load_once(plugin, host);
  if (!plugin.plugin) return fail("GetInterface answered null");
  plugin.plugin->SetHost(&host);

  if (scenario == "throw-on-log" && argc > 3) return throw_on_log(plugin.plugin, host, argv[3]);
  if (scenario == "unload-while-blocked") return unload_while_blocked(argv[1], plugin, host);
  if (scenario == "unload-in-callback") return unload_in_callback(argv[1], plugin, host);
  if (scenario == "start-during-unload") return start_during_unload(plugin, host);
  if (scenario == "start-while-callback-unloads") return start_while_callback_unloads(argv[1], plugin, host);
  if (scenario == "calls-while-unloading") return calls_while_unloading(argv[1], plugin, host);
  if (scenario == "reload-in-callback") return reload_in_callback(argv[1], plugin, host);
  if (scenario == "shrinking-block") return shrinking_block(plugin);
  if (scenario == "calls-racing-unload" && argc > 3) return racing_unload::run(plugin, std::atoi(argv[3]));
  if (scenario == "calls-through-unload" && argc > 3) return calls_through_unload(plugin, std::atoi(argv[3]));
  if (scenario == "failing-allocations") return failing_allocations(argv[1], plugin, host);
  if (scenario == "failing-allocations-in-poll") return failing_allocations_in_poll(plugin, host);
  if (scenario == "exit-in-callback" && argc > 3) return exit_in_callback(plugin.plugin, host, argv[3]);
  if (scenario == "fork-without-exec") return fork_without_exec(plugin, host);
  if (scenario == "start-after-reload-in-callback") return start_after_reload_in_callback(argv[1], plugin, host);
  if (scenario == "start-after-stop-gave-up") return start_after_stop_gave_up(plugin, host);
  if (scenario == "unload-beside-a-held-stop") return unload_beside_a_held_stop(plugin, host);
  if (scenario == "first-start-held-through-unload") return first_start_held_through_unload(plugin, host);
  return fail("unknown scenario");
}
