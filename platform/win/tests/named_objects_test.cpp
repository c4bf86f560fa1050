#include "platform/win/core/named_objects.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/core/object_names.h"
#include "platform/win/core/session.h"
#include "tests/support/child_process.h"
#include "tests/support/named_object_attacks.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

using test_support::child_process;
using namespace win;

// A name of this test process alone, so that tests running in parallel never meet.
std::string unique_name(const std::string& base) {
  return base + "_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

child_process helper(std::vector<std::string> args) {
  args.insert(args.begin(), NAMED_OBJECTS_HELPER);
  return child_process(args);
}

// The file behind a mapping name.
std::string mapping_file(const std::wstring& name) { return shared_object_path(name, object_kind::mapping).path; }

// True while the shared-memory object behind a mapping name still exists.
bool shared_memory_exists(const std::wstring& name) {
  struct stat info {};
  return lstat(mapping_file(name).c_str(), &info) == 0;
}

std::string read_text(HANDLE mapping) {
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (!view) return "<no view>";
  std::string text(view);
  UnmapViewOfFile(view);
  return text;
}

TEST(NamedMapping, WrittenInOneProcessReadInAnotherAndGoneAfterItsCreatorIsKilled) {
  const std::string name = "Local\\" + unique_name("map");
  child_process writer = helper({"hold-mapping", name, "10086"});
  ASSERT_EQ(writer.read_line(), "created");
  ASSERT_EQ(writer.read_line(), "written");

  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str());
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(read_text(mapping), "10086");
  CloseHandle(mapping);

  writer.kill(SIGKILL);
  writer.wait();
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(shared_memory_exists(wide(name))) << "the stale block is removed by the failed open";
}

TEST(NamedMapping, AReaderKeepsTheMappingAliveAfterTheCreatorDiedUntilItCloses) {
  const std::wstring name = wide(unique_name("map"));
  child_process writer = helper({"hold-mapping", std::string(name.begin(), name.end()), "kept"});
  ASSERT_EQ(writer.read_line(), "created");
  ASSERT_EQ(writer.read_line(), "written");
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  CloseHandle(mapping);  // the view alone holds it now

  writer.kill(SIGKILL);
  writer.wait();
  child_process reader = helper({"read-mapping", std::string(name.begin(), name.end())});
  EXPECT_EQ(reader.read_line(), "kept");
  EXPECT_EQ(reader.wait(), 0);

  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(shared_memory_exists(name));
  child_process late_reader = helper({"read-mapping", std::string(name.begin(), name.end())});
  EXPECT_EQ(late_reader.wait(), 2);
}

TEST(NamedMapping, CreateOverAStaleMappingStartsAFreshZeroedOne) {
  const std::string name = unique_name("map");
  child_process writer = helper({"hold-mapping", name, "old"});
  ASSERT_EQ(writer.read_line(), "created");
  ASSERT_EQ(writer.read_line(), "written");
  writer.kill(SIGKILL);
  writer.wait();

  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, wide(name).c_str());
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(read_text(mapping), "");
  CloseHandle(mapping);
}

TEST(NamedMapping, SecondCreateOpensTheSameMemoryAndTheLastCloseRemovesIt) {
  const std::wstring name = wide(unique_name("map"));
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  auto* written = static_cast<char*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(written, nullptr);
  std::strcpy(written, "shared");
  EXPECT_EQ(read_text(second), "shared");
  UnmapViewOfFile(written);

  CloseHandle(first);
  EXPECT_TRUE(shared_memory_exists(name));
  CloseHandle(second);
  EXPECT_FALSE(shared_memory_exists(name));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
}

TEST(NamedMapping, LocalAndUnprefixedNamesMeetGlobalNamesDoNot) {
  const std::string base = unique_name("map");
  HANDLE local = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, wide("Local\\" + base).c_str());
  ASSERT_NE(local, nullptr);
  HANDLE plain = OpenFileMappingW(FILE_MAP_READ, FALSE, wide(base).c_str());
  EXPECT_NE(plain, nullptr);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, wide("Global\\" + base).c_str()), nullptr);
  CloseHandle(plain);
  CloseHandle(local);
}

TEST(NamedMapping, AnotherUserDoesNotSeeALocalMapping) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = "Local\\" + unique_name("map");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, wide(name).c_str());
  ASSERT_NE(mapping, nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (setuid(65534) != 0) _exit(3);
    _exit(OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str()) == nullptr ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(mapping);
}

TEST(NamedMapping, GoneAfterItsLastHolderExitsNormallyWithAViewStillMapped) {
  const std::string name = "Local\\" + unique_name("map");
  child_process holder = helper({"map-and-exit", name});
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(shared_memory_exists(wide(name)));
}

enum class planted_kind { file, fifo, link };

// Something planted under an object's name: a file (sized, with text, held with `lock` as a
// live holder or an open in progress would hold it), a FIFO or a symbolic link to a file, owned
// by `owner` with `mode`. Removed again when still there.
class planted_file {
 public:
  planted_file(const std::string& path, planted_kind kind, uid_t owner, mode_t mode, int lock = LOCK_SH) : path_(path) {
    switch (kind) {
      case planted_kind::file: ready_ = plant_file(owner, mode, lock); break;
      case planted_kind::fifo:
        ready_ = mkfifo(path.c_str(), mode) == 0 && lchown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), mode) == 0;
        break;
      case planted_kind::link:
        ready_ = symlink("/etc/hostname", path.c_str()) == 0 && lchown(path.c_str(), owner, owner) == 0;
        break;
    }
  }
  ~planted_file() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());  // when it is still there
  }
  bool ready() const { return ready_; }
  bool still_there() const {
    struct stat info {};
    return lstat(path_.c_str(), &info) == 0;
  }

 private:
  bool plant_file(uid_t owner, mode_t mode, int lock) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd_ >= 0 && fchown(fd_, owner, owner) == 0 && fchmod(fd_, mode) == 0 && ftruncate(fd_, 4096) == 0 &&
           pwrite(fd_, "planted", 8, 0) == 8 && flock(fd_, lock) == 0;
  }

  std::string path_;
  int fd_ = -1;
  bool ready_ = false;
};

// How long an open may take before it counts as blocked.
constexpr std::chrono::seconds blocked_after{20};

TEST(NamedMapping, ALocalMappingThatIsNotThisUsersAloneIsReplacedNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another user";
  struct planted_case {
    const char* what;
    const char* suffix;  // "" the object, ".guard" its guard
    planted_kind kind;
    uid_t owner;
    mode_t mode;
    int lock;
  };
  const planted_case cases[] = {
      {"another user's object open to all", "", planted_kind::file, 65534, 0666, LOCK_SH},
      {"another user's object", "", planted_kind::file, 65534, 0600, LOCK_SH},
      {"own object open to others", "", planted_kind::file, 0, 0644, LOCK_SH},
      {"another user's guard, locked", ".guard", planted_kind::file, 65534, 0666, LOCK_EX},
      {"a FIFO as the object", "", planted_kind::fifo, 0, 0600, 0},
      {"a FIFO as the guard", ".guard", planted_kind::fifo, 0, 0600, 0},
      {"a link as the object", "", planted_kind::link, 0, 0600, 0},
      {"a link as the guard", ".guard", planted_kind::link, 0, 0600, 0},
  };
  for (const auto& c : cases) {
    for (const bool read_only : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (read_only ? ", opened to read" : ", created"));
      const std::wstring name = wide("Local\\" + unique_name("map") + "_" + std::to_string(&c - cases));
      std::optional<planted_file> planted;
      planted.emplace(mapping_file(name) + c.suffix, c.kind, c.owner, c.mode, c.lock);
      ASSERT_TRUE(planted->ready());
      auto opened = std::async(std::launch::async, [&] {
        if (read_only) return !OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()) && GetLastError() == ERROR_FILE_NOT_FOUND;
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
        const bool fresh = mapping && GetLastError() == ERROR_SUCCESS && read_text(mapping).empty();
        CloseHandle(mapping);
        return fresh;
      });
      const bool returned = opened.wait_for(blocked_after) == std::future_status::ready;
      if (!returned) planted.reset();  // lets the blocked open go on
      EXPECT_TRUE(returned) << "blocked";
      EXPECT_TRUE(opened.get());
      if (planted) {
        EXPECT_FALSE(planted->still_there()) << "removed, never used";
      }
    }
  }
}

// Something other than a regular file at a machine-wide name is never waited on: it is removed,
// an open finds no object and a create makes a fresh one.
TEST(NamedMapping, AMachineWideNameThatIsNotARegularFileIsReplacedNeverWaitedOn) {
  struct planted_case {
    const char* what;
    const char* suffix;  // "" the object, ".guard" its guard
    bool read_only;
    DWORD expected;  // ERROR_SUCCESS: a fresh mapping is created
  };
  const planted_case cases[] = {
      {"a FIFO as the object, opened to read", "", true, ERROR_FILE_NOT_FOUND},
      {"a FIFO as the object, created", "", false, ERROR_SUCCESS},
      {"a FIFO as the guard", ".guard", false, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring name = wide("Global\\" + unique_name("map") + "_" + std::to_string(&c - cases));
    planted_file planted(mapping_file(name) + c.suffix, planted_kind::fifo, geteuid(), 0600);
    ASSERT_TRUE(planted.ready());
    const int result = test_support::run_in_child(
        [&] {
          HANDLE mapping = c.read_only
                               ? OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str())
                               : CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
          const DWORD error = GetLastError();
          const bool as_expected =
              c.expected == ERROR_SUCCESS ? mapping && read_text(mapping).empty() : !mapping && error == c.expected;
          CloseHandle(mapping);
          return as_expected ? 0 : 1;
        },
        blocked_after);
    EXPECT_EQ(result, 0) << "-1: blocked or crashed";
    EXPECT_FALSE(planted.still_there());
  }
}

// The helper run as `user`.
// Another user's own runtime folder, as its desktop session gives it (its session folder lies
// there: it has none in root's HOME), made on first use and removed when the tests end.
std::string runtime_folder_of(uid_t user) {
  static const test_support::temp_app_dir runtimes;
  const std::filesystem::path folder = runtimes.path() / std::to_string(user);
  if (!std::filesystem::exists(folder) &&
      (chmod(runtimes.path().c_str(), 0755) != 0 || mkdir(folder.c_str(), 0700) != 0 ||
       chown(folder.c_str(), user, user) != 0)) {
    ADD_FAILURE() << "no runtime folder for user " << user;
  }
  return folder.string();
}

std::unique_ptr<child_process> helper_as(uid_t user, std::vector<std::string> args) {
  args.insert(args.begin(), NAMED_OBJECTS_HELPER);
  if (user != geteuid()) {
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                               "--clear-groups", "/usr/bin/env", "-u", "ZORVIK_SESSION_DIR",
                               "XDG_RUNTIME_DIR=" + runtime_folder_of(user)});
  }
  return std::make_unique<child_process>(args);
}

// Runs `body` in a child as `user`; -1 when it blocked or crashed.
int run_as_user(uid_t user, const std::function<int()>& body) {
  if (user == geteuid()) return test_support::run_in_child(body, blocked_after);
  const std::string runtime = runtime_folder_of(user);
  return test_support::run_as(user, [&] {
    unsetenv("ZORVIK_SESSION_DIR");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return body();
  }, blocked_after);
}

// Whether `call` returned within `blocked_after`; when it did not, `unblock` lets it go on.
template <typename Result>
bool returned_in_time(std::future<Result>& call, const std::function<void()>& unblock) {
  if (call.wait_for(blocked_after) == std::future_status::ready) return true;
  unblock();
  return false;
}

// A lock held on a name's guard, or on an object no holder has any more, as any process of the
// user can take on the user's names: an open gives up with ERROR_TIMEOUT instead of waiting for
// it, closing a handle still returns, and the name works again once the holder lets go.
TEST(NamedObjects, ALockAnotherProcessHoldsFailsTheCallInsteadOfHoldingIt) {
  struct held_case {
    const char* what;
    const char* prefix;
    const char* suffix;  // "" the object, ".guard" its guard
    const char* lock;
  };
  const held_case cases[] = {
      {"another process's exclusive lock on a machine-wide guard", "Global\\", ".guard", "ex"},
      {"another process's shared lock on a machine-wide guard", "Global\\", ".guard", "sh"},
      {"another process's exclusive lock on a machine-wide object left behind", "Global\\", "", "ex"},
      {"another process's exclusive lock on a user's guard", "Local\\", ".guard", "ex"},
      {"another process's exclusive lock on a user's object left behind", "Local\\", "", "ex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text_name = c.prefix + unique_name("event") + "_" + std::to_string(&c - cases);
    const std::wstring name = wide(text_name);
    HANDLE event = nullptr;
    if (*c.suffix) {  // held here
      event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
      ASSERT_NE(event, nullptr);
    } else {  // left by a holder that was killed: only then can anyone lock the object itself
      child_process maker = helper({"wait-event", text_name, "1"});
      ASSERT_EQ(maker.read_line(), "waiting");
      maker.kill(SIGKILL);
      maker.wait();
    }
    const std::string file = shared_object_path(name, object_kind::event).path + c.suffix;
    auto holder = helper_as(geteuid(), {"hold-lock", file, c.lock});
    ASSERT_EQ(holder->read_line(), "held");
    const auto let_go = [&] { holder.reset(); };

    auto opened = std::async(std::launch::async, [&] {
      HANDLE handle = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return !handle && error == ERROR_TIMEOUT;
    });
    EXPECT_TRUE(returned_in_time(opened, let_go)) << "the open blocked";
    EXPECT_TRUE(opened.get()) << "the open fails with ERROR_TIMEOUT";
    if (event && holder) {
      auto closed = std::async(std::launch::async, [&] { return CloseHandle(event); });
      EXPECT_TRUE(returned_in_time(closed, let_go)) << "the close blocked";
      EXPECT_TRUE(closed.get());
    }
    if (holder) {
      holder->close_stdin();
      EXPECT_EQ(holder->wait(), 0);
    }
    HANDLE again = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    EXPECT_NE(again, nullptr) << "the name works again";
    CloseHandle(again);
  }
}

// Each user's machine-wide objects are its own: another user's (root's included) is no object to an
// open and no obstacle to a create, which makes the opener's own; a user's own is found.
TEST(NamedObjects, EachUsersMachineWideObjectsAreItsOwn) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as two other users";
  const uid_t guest = test_support::other_user;
  const uid_t third = test_support::third_user;
  struct made_case {
    const char* what;
    uid_t maker;
    uid_t opener;
    DWORD open_error;    // ERROR_SUCCESS: OpenEventW finds the maker's event
    DWORD create_error;  // CreateEventW's last error, on success ERROR_SUCCESS (made) or ERROR_ALREADY_EXISTS
  };
  const made_case cases[] = {
      {"another user's event, for root", guest, 0, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"another user's event, for a third user", guest, third, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"root's event, for another user", 0, guest, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"the user's own event", guest, guest, ERROR_SUCCESS, ERROR_ALREADY_EXISTS},
      {"root's own event", 0, 0, ERROR_SUCCESS, ERROR_ALREADY_EXISTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text_name = "Global\\" + unique_name("ZaredeRevarar") + "_" + std::to_string(&c - cases);
    const std::wstring name = wide(text_name);
    auto maker = helper_as(c.maker, {"wait-event", text_name, "1"});
    ASSERT_EQ(maker->read_line(), "waiting");
    const int result = run_as_user(c.opener, [&] {
      HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
      const DWORD open_error = opened ? ERROR_SUCCESS : GetLastError();
      CloseHandle(opened);
      HANDLE created = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
      const DWORD create_error = GetLastError();
      CloseHandle(created);
      return (open_error == c.open_error ? 0 : 1) + (create_error == c.create_error ? 0 : 2);
    });
    EXPECT_EQ(result, 0) << "1: open, 2: create, 3: both not as expected; -1: blocked";
    EXPECT_EQ(helper_as(c.maker, {"set-event", text_name})->wait(), 0) << "the maker's own event, set by the maker";
    EXPECT_EQ(maker->wait(), 0);
  }
}

// A folder of the other user's in /dev/shm, where it may rename what it links there.
std::string other_users_shm_folder() {
  return test_support::make_other_users_folder("/dev/shm/zorvik-test-" + unique_name("other"));
}

// The last error of a look-up of the event `name` (ERROR_SUCCESS when found), or ERROR_TIMEOUT
// when the call itself did not return in time (`unblock` then lets it go on).
DWORD look_up_event(const std::wstring& name, const std::function<void()>& unblock) {
  auto opened = std::async(std::launch::async, [&] {
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    const DWORD error = event ? ERROR_SUCCESS : GetLastError();
    CloseHandle(event);
    return error;
  });
  if (!returned_in_time(opened, unblock)) return ERROR_TIMEOUT;
  return opened.get();
}

// The prefixes of root's names another account may try its moves on.
constexpr const char* name_prefixes[] = {"Global\\", "Local\\"};

// Each of `attacks` on a name of each prefix.
template <std::size_t count>
std::vector<std::pair<const char*, const test_support::object_attack&>> every_prefix_with(
    const test_support::object_attack (&attacks)[count]) {
  std::vector<std::pair<const char*, const test_support::object_attack&>> cases;
  for (const char* prefix : name_prefixes) {
    for (const auto& attack : attacks) cases.emplace_back(prefix, attack);
  }
  return cases;
}

// Root's event, machine-wide or its own, held by a waiter of root's, whatever another account
// does to its files meanwhile: every look finds it at once, a set wakes the waiter, and the event
// goes with its last holder.
TEST(NamedObjects, NoMoveOfAnotherUserLosesHidesOrKeepsRootsObject) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  for (const auto& [prefix, attack] : every_prefix_with(test_support::attacks_on_a_live_object)) {
    SCOPED_TRACE(std::string(prefix) + ": " + attack.what);
    const std::string text_name =
        prefix + unique_name("Upg") + "_" + std::to_string(&attack - test_support::attacks_on_a_live_object);
    const std::wstring name = wide(text_name);
    child_process waiter = helper({"wait-event", text_name, "1"});
    ASSERT_EQ(waiter.read_line(), "waiting");
    const std::string folder = other_users_shm_folder();
    ASSERT_FALSE(folder.empty());
    auto attacker = test_support::attack_named_object(attack, shared_object_path(name, object_kind::event).path,
                                                      folder, "");
    EXPECT_EQ(attacker->report(), 0) << "another account reached a file of root's object";
    for (int look = 0; look < 3; ++look) {
      EXPECT_EQ(look_up_event(name, [&] { attacker->finish(); }), ERROR_SUCCESS) << "look " << look;
    }
    child_process setter = helper({"set-event", text_name});
    EXPECT_EQ(setter.wait(), 0);
    EXPECT_EQ(waiter.wait_for(blocked_after), std::optional<int>(0)) << "the set woke root's waiter";
    waiter.kill(SIGKILL);  // when it still waits
    waiter.wait();
    EXPECT_EQ(look_up_event(name, [&] { attacker->finish(); }), ERROR_FILE_NOT_FOUND) << "gone with its holder";
    attacker->finish();
    std::filesystem::remove_all(folder);
  }
}

// Whatever another account puts under a name of root's, machine-wide or its own, before root's
// object exists (a file of its own, or another root program's file every account may write,
// linked and renamed there), root's look finds no object, and root's create makes a fresh one
// that root's processes share.
TEST(NamedObjects, NoFileAnotherUserPutsUnderANameIsTakenForRootsObject) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  for (const auto& [prefix, attack] : every_prefix_with(test_support::attacks_before_the_object)) {
    SCOPED_TRACE(std::string(prefix) + ": " + attack.what);
    const std::string suffix = "_" + std::to_string(&attack - test_support::attacks_before_the_object);
    const std::string text_name = prefix + unique_name("Upg") + suffix;
    const std::wstring name = wide(text_name);
    const std::string file = shared_object_path(name, object_kind::event).path;
    const std::string folder = other_users_shm_folder();
    ASSERT_FALSE(folder.empty());
    // Another root program's semaphore: root's, every account may read and write it.
    const std::string foreign = "/dev/shm/sem.zorvik-test-" + unique_name("sem") + suffix;
    const int foreign_fd = open(foreign.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(foreign_fd, 0);
    ASSERT_EQ(fchmod(foreign_fd, 0666), 0);
    ASSERT_EQ(ftruncate(foreign_fd, 32), 0);
    close(foreign_fd);
    auto attacker = test_support::attack_named_object(attack, file, folder, foreign);
    EXPECT_EQ(attacker->report(), 0) << "another account put a file under root's name";
    unlink(foreign.c_str());  // its program is done with it

    EXPECT_EQ(look_up_event(name, [&] { attacker->finish(); }), ERROR_FILE_NOT_FOUND);
    auto created = std::async(std::launch::async, [&] {
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
      const bool fresh = event && GetLastError() == ERROR_SUCCESS && WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
      return std::make_pair(event, fresh);
    });
    ASSERT_TRUE(returned_in_time(created, [&] { attacker->finish(); })) << "the create blocked";
    const auto [event, fresh] = created.get();
    EXPECT_TRUE(fresh) << "root's create made an event of its own";
    child_process setter = helper({"set-event", text_name});
    EXPECT_EQ(setter.wait(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "root's processes share it";
    CloseHandle(event);
    attacker->finish();
    unlink(file.c_str());  // what the other account left, where it could
    unlink((file + ".guard").c_str());
    std::filesystem::remove_all(folder);
  }
}

// Root's console looks for its upgrade event every few seconds; each look makes and removes the
// event's guard. Another user who could link that guard (or any machine-wide file of root's) to a
// name of its own, hold a shared lock on it and move it under the event's name would give root's
// console an event of root's: it cannot link one, not even at the moment it is made (the umask
// is 0 here).
TEST(NamedObjects, AnotherUserCannotLinkRootsGuardUnderAnEventsName) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  const std::string text_name = "Global\\" + unique_name("ZaredeRevarar");
  const std::wstring name = wide(text_name);
  const std::string event = shared_object_path(name, object_kind::event).path;
  const std::string guard = event + ".guard";
  const std::string folder = other_users_shm_folder();
  ASSERT_FALSE(folder.empty());
  const std::string captured = folder + "/captured";

  int stop[2], ready[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  // The other user: link() in a busy loop; once it holds a link, a shared lock on it, and the
  // link moved under the event's name as soon as root's guard is gone.
  auto attacker = std::async(std::launch::async, [&] {
    return test_support::run_as(test_support::other_user, [&] {
      close(stop[1]);
      if (write(ready[1], "r", 1) != 1) return 3;
      pollfd stopped{stop[0], POLLIN, 0};
      while (poll(&stopped, 1, 0) == 0) {
        if (link(guard.c_str(), captured.c_str()) != 0) continue;
        const int fd = open(captured.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_SH) != 0) return 2;
        struct stat info {};
        while (lstat(guard.c_str(), &info) == 0 && poll(&stopped, 1, 0) == 0) {
        }
        rename(captured.c_str(), event.c_str());
        poll(&stopped, 1, -1);  // holding the lock
        return 1;
      }
      return 0;
    });
  });
  char started = 0;
  ASSERT_EQ(read(ready[0], &started, 1), 1);  // the child holds its ends now
  for (const int fd : {stop[0], ready[0], ready[1]}) close(fd);
  const mode_t umask_before = umask(0);
  bool found = false;
  for (int look = 0; look < 2000 && !found; ++look) {
    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    found = opened != nullptr;
    CloseHandle(opened);
  }
  umask(umask_before);
  close(stop[1]);
  EXPECT_FALSE(found) << "root's look found an event another user made of its guard";
  EXPECT_EQ(attacker.get(), 0) << "1: the other user linked root's guard";
  unlink(event.c_str());
  unlink(guard.c_str());
  std::filesystem::remove_all(folder);
}

// The names a user's program takes ("Local\"), planted by another user before it starts, as the
// other user could plant them in the shared /dev/shm: the program still creates its objects
// and a second copy still finds them.
TEST(NamedObjects, AnotherUsersPlantedNamesNeitherStopNorReplaceAUsersObjects) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const uid_t user = test_support::other_user;
  const uid_t planter = test_support::third_user;
  const std::string mutex = unique_name("app") + "_mutex";
  const std::string mapping = "Local\\" + unique_name("ZorvikUser");

  // The user's own runtime folder, as a desktop session gives it.
  char folder_template[] = "/tmp/zorvik-named-objects-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  const std::string runtime = folder + "/runtime";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(chown(runtime.c_str(), user, user), 0);

  const std::string shm = "/dev/shm/zorvik.u" + std::to_string(user);
  const std::string mapping_name = mapping.substr(6);
  std::vector<std::unique_ptr<planted_file>> planted;
  auto plant = [&](const std::string& path, planted_kind kind, mode_t mode) {
    planted.push_back(std::make_unique<planted_file>(path, kind, planter, mode));
    return planted.back()->ready();
  };
  ASSERT_TRUE(plant(shm + ".mutex." + mutex + ".guard", planted_kind::file, 0644));  // an empty file, as ": >" makes
  ASSERT_TRUE(plant(shm + ".mutex." + mutex, planted_kind::file, 0666));
  ASSERT_TRUE(plant(shm + ".map." + mapping_name + ".guard", planted_kind::link, 0777));
  ASSERT_TRUE(plant(shm + ".map." + mapping_name, planted_kind::file, 0666));
  // Nor can the planter put anything where the user's objects now live.
  EXPECT_EQ(test_support::run_as(planter, [&] {
    return mkdir((runtime + "/zorvik").c_str(), 0777) != 0 && errno == EACCES ? 0 : 1;
  }), 0);

  // The user runs a copy it can reach: the build folder may be closed to other accounts.
  const std::string helper = folder + "/named_objects_helper";
  std::filesystem::copy_file(NAMED_OBJECTS_HELPER, helper);
  auto as_user = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                               "--clear-groups", "/usr/bin/env", "-u", "ZORVIK_SESSION_DIR", "XDG_RUNTIME_DIR=" + runtime,
                               "HOME=" + folder, helper});
    return std::make_unique<child_process>(args);
  };
  auto first = as_user({"hold-mutex", mutex});
  EXPECT_EQ(first->read_line(), "created") << "the program starts";
  auto second = as_user({"hold-mutex", mutex});
  EXPECT_EQ(second->read_line(), "exists") << "a second start finds the first";
  auto block = as_user({"hold-mapping", mapping, "10086"});
  EXPECT_EQ(block->read_line(), "created");
  EXPECT_EQ(block->read_line(), "written");
  auto reader = as_user({"read-mapping", mapping});
  EXPECT_EQ(reader->read_line(), "10086") << "its block is the one a reader finds";
  EXPECT_EQ(reader->wait(), 0);
  for (auto* holder : {first.get(), second.get(), block.get()}) {
    holder->close_stdin();
    EXPECT_EQ(holder->wait(), 0);
  }
  std::filesystem::remove_all(folder);
}

TEST(NamedMapping, ReadOnlyHandleRefusesWritableViewAndBadArgumentsFail) {
  const std::wstring name = wide(unique_name("map"));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, name.c_str());
  ASSERT_NE(mapping, nullptr);
  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 33), nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(UnmapViewOfFile(&name));
  CloseHandle(reader);
  CloseHandle(mapping);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(mapping));
}

TEST(NamedMutex, SecondHolderFailsWhileTheFirstLivesAndSucceedsAfterItDied) {
  const std::string name = unique_name("app") + "_mutex";
  child_process first = helper({"hold-mutex", name});
  ASSERT_EQ(first.read_line(), "created");

  HANDLE second = CreateMutexW(nullptr, TRUE, wide(name).c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(second)) << "only the creator owns it";
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(second);

  first.kill(SIGKILL);
  first.wait();
  HANDLE after = CreateMutexW(nullptr, TRUE, wide(name).c_str());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(after));
  CloseHandle(after);
}

TEST(NamedMutex, ReleasedAfterTheHolderEndsNormallyOrClosesIt) {
  const std::string name = unique_name("app") + "_mutex";
  child_process first = helper({"hold-mutex", name});
  ASSERT_EQ(first.read_line(), "created");
  child_process second = helper({"hold-mutex", name});
  EXPECT_EQ(second.read_line(), "exists");
  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
  second.close_stdin();
  EXPECT_EQ(second.wait(), 0);

  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(name).c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(mutex);
  HANDLE again = CreateMutexW(nullptr, TRUE, wide(name).c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "closing the only handle removed it";
  CloseHandle(again);
}

TEST(NamedEvent, SetInOneProcessIsSeenInAnother) {
  for (const char* manual : {"0", "1"}) {
    SCOPED_TRACE(std::string("manual reset ") + manual);
    const std::string name = "Global\\" + unique_name("event") + manual;
    child_process waiter = helper({"wait-event", name, manual});
    ASSERT_EQ(waiter.read_line(), "waiting");
    child_process setter = helper({"set-event", name});
    EXPECT_EQ(setter.wait(), 0);
    EXPECT_EQ(waiter.wait(), 0);
  }
}

TEST(NamedEvent, CreatedHereSetByAnotherProcess) {
  const std::string name = unique_name("event");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wide(name).c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  child_process setter = helper({"set-event", name});
  EXPECT_EQ(setter.wait(), 0);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(NamedEvent, OpeningAnEventNobodyHoldsFails) {
  const std::string name = "Global\\" + unique_name("event");
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, wide(name).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  child_process setter = helper({"set-event", name});
  EXPECT_EQ(setter.wait(), 2);
}

struct reset_case {
  const char* label;
  BOOL manual_reset;
  DWORD second_wait;  // after one successful wait
};

TEST(Event, ResetRulesOfNamedAndUnnamedEvents) {
  const reset_case cases[] = {
      {"auto reset clears on a successful wait", FALSE, WAIT_TIMEOUT},
      {"manual reset stays set", TRUE, WAIT_OBJECT_0},
  };
  for (const auto& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (named ? ", named" : ", unnamed"));
      std::wstring name = wide(unique_name("event") + (c.manual_reset ? "m" : "a"));
      HANDLE event = CreateEventW(nullptr, c.manual_reset, TRUE, named ? name.c_str() : nullptr);
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);
      EXPECT_TRUE(ResetEvent(event));
      EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
      EXPECT_TRUE(SetEvent(event));
      EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_OBJECT_0);
      CloseHandle(event);
    }
  }
}

TEST(ObjectNames, UsersObjectsLiveInTheSessionFolderMachineWideOnesInTheirOwners) {
  test_support::temp_app_dir folder;
  const std::string session = folder.file("session").string();
  win::set_session_directory(session);
  const std::string user = session + "/objects/";
  const std::string machine_wide = (geteuid() == 0 ? std::string("/run/zorvik") : session + "/objects") + "/";
  struct name_case {
    const wchar_t* windows_name;
    object_kind kind;
    std::string expected;
  } cases[] = {
      {L"Local\\ZorvikUser", object_kind::mapping, user + "map.ZorvikUser"},
      {L"ZorvikUser", object_kind::mapping, user + "map.ZorvikUser"},
      {L"Global\\ZaredeRevarar", object_kind::event, machine_wide + "global.event.ZaredeRevarar"},
      {L"app_cashier_mutex", object_kind::mutex, user + "mutex.app_cashier_mutex"},
      {L"a/b.c\\d", object_kind::mapping, user + "map.a%00002Fb%00002Ec%00005Cd"},
      {L"收", object_kind::mapping, user + "map.%006536"},
      {L"Local\\", object_kind::mapping, ""},
      {L"", object_kind::mapping, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shared_object_path(c.windows_name, c.kind).path, c.expected);
  }
  EXPECT_EQ(shared_object_path(std::wstring(300, L'x'), object_kind::mapping).error, ENAMETOOLONG);
  struct stat info {};
  ASSERT_EQ(stat(user.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A session folder open to others is no place for them: no object, and a reason.
  ASSERT_EQ(chmod(session.c_str(), 0777), 0);
  EXPECT_EQ(shared_object_path(L"Local\\ZorvikUser", object_kind::mapping).error, EACCES);
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, L"app_cashier_mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(shared_object_path(L"Global\\ZaredeRevarar", object_kind::event).path.empty(), geteuid() != 0)
      << "root's machine-wide objects have a folder of their own";
  win::set_session_directory("");
}

// Root's folder of machine-wide objects, as found in /run: used only while it is a folder of
// root's open to no other account (made so when missing); anything else there is no place for
// root's objects.
TEST(ObjectNames, RootsMachineWideObjectsLiveOnlyInAFolderOfRootsAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "root's folder";
  enum class found { nothing, roots_private, roots_open_to_others, another_users, link_to_roots_private };
  const struct {
    const char* what;
    found place;
    bool used;
  } cases[] = {
      {"nothing", found::nothing, true},
      {"root's folder open to no one else", found::roots_private, true},
      {"root's folder others may enter", found::roots_open_to_others, false},
      {"another user's folder", found::another_users, false},
      {"a link to a folder of root's alone", found::link_to_roots_private, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int result = test_support::run_in_child([&] {
      // /run of this child's own.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        return 10;
      }
      const char* folder = "/run/zorvik";
      bool laid_out = true;
      switch (c.place) {
        case found::nothing: break;
        case found::roots_private: laid_out = mkdir(folder, 0700) == 0; break;
        case found::roots_open_to_others: laid_out = mkdir(folder, 0755) == 0 && chmod(folder, 0755) == 0; break;
        case found::another_users:
          laid_out = mkdir(folder, 0700) == 0 && chown(folder, test_support::other_user, test_support::other_user) == 0;
          break;
        case found::link_to_roots_private:
          laid_out = mkdir("/run/elsewhere", 0700) == 0 && symlink("elsewhere", folder) == 0;
          break;
      }
      if (!laid_out) return 11;
      const std::string used = machine_wide_objects_folder();
      if (used != (c.used ? folder : "")) return 1;
      struct stat info {};
      if (c.used && (lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 07777) != 0700)) return 2;
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Global\\ZaredeRevarar");
      const bool made = event != nullptr;
      CloseHandle(event);
      return made == c.used ? 0 : 3;
    });
    if (result == 10) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(result, 0) << "1: folder, 2: its mode, 3: the event's making not as expected; 11: not laid out";
  }
}

}  // namespace
