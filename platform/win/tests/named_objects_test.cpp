#include "platform/win/core/named_objects.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/core/object_names.h"
#include "tests/support/child_process.h"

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

// True while the shared-memory object behind a mapping name still exists.
bool shared_memory_exists(const std::wstring& name) {
  int fd = shm_open(shared_object_name(name, object_kind::mapping).c_str(), O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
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

// A shared-memory file planted under an object's name: owned by `owner`, opened to everyone
// the mode allows, and held (flock) as a live holder or an open in progress would hold it.
class planted_file {
 public:
  planted_file(const std::string& name, uid_t owner, mode_t mode, int lock) : name_(name) {
    fd_ = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd_ < 0) return;
    if (fchown(fd_, owner, owner) != 0 || fchmod(fd_, mode) != 0 || ftruncate(fd_, 4096) != 0 ||
        pwrite(fd_, "planted", 8, 0) != 8 || flock(fd_, lock) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~planted_file() {
    if (fd_ < 0) return;
    close(fd_);
    shm_unlink(name_.c_str());  // when it is still there
  }
  bool ready() const { return fd_ >= 0; }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST(NamedMapping, ALocalMappingThatIsNotThisUsersAloneIsReplacedNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another user";
  struct planted_case {
    const char* what;
    const char* suffix;  // "" the object, ".guard" its guard
    uid_t owner;
    mode_t mode;
    int lock;
  };
  const planted_case cases[] = {
      {"another user's object open to all", "", 65534, 0666, LOCK_SH},
      {"another user's object", "", 65534, 0600, LOCK_SH},
      {"own object open to others", "", 0, 0644, LOCK_SH},
      {"another user's guard, locked", ".guard", 65534, 0666, LOCK_EX},
  };
  for (const auto& c : cases) {
    const std::wstring name = wide("Local\\" + unique_name("map") + "_" + std::to_string(&c - cases));
    std::optional<planted_file> planted;
    planted.emplace(shared_object_name(name, object_kind::mapping) + c.suffix, c.owner, c.mode, c.lock);
    ASSERT_TRUE(planted->ready()) << c.what;
    auto created = std::async(std::launch::async, [&] {
      HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
      const bool fresh = mapping && GetLastError() == ERROR_SUCCESS && read_text(mapping).empty();
      CloseHandle(mapping);
      return fresh;
    });
    const bool returned = created.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) planted.reset();  // lets the blocked open go on
    EXPECT_TRUE(returned) << c.what << ": blocked";
    EXPECT_TRUE(created.get()) << c.what;
  }
}

TEST(NamedMapping, ALocalMappingThatIsNotThisUsersAloneAndCannotBeRemovedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = "Local\\" + unique_name("map");
  const std::string victims_name = "/zorvik.u65534.map." + name.substr(6);
  planted_file planted(victims_name, 0, 0666, LOCK_SH);
  ASSERT_TRUE(planted.ready());
  pid_t child = fork();
  if (child == 0) {
    if (setuid(65534) != 0) _exit(3);
    if (shared_object_name(wide(name), object_kind::mapping) != victims_name) _exit(4);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, wide(name).c_str());
    _exit(mapping == nullptr && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  shm_unlink((victims_name + ".guard").c_str());  // the refused open leaves its own guard
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

TEST(ObjectNames, NamespacesAndEncoding) {
  const std::string user = "/zorvik.u" + std::to_string(geteuid());
  struct name_case {
    const wchar_t* windows_name;
    object_kind kind;
    std::string expected;
  } cases[] = {
      {L"Local\\ZorvikUser", object_kind::mapping, user + ".map.ZorvikUser"},
      {L"ZorvikUser", object_kind::mapping, user + ".map.ZorvikUser"},
      {L"Global\\ZaredeRevarar", object_kind::event, "/zorvik.global.event.ZaredeRevarar"},
      {L"app_cashier_mutex", object_kind::mutex, user + ".mutex.app_cashier_mutex"},
      {L"a/b.c\\d", object_kind::mapping, user + ".map.a%00002Fb%00002Ec%00005Cd"},
      {L"收", object_kind::mapping, user + ".map.%006536"},
      {L"Local\\", object_kind::mapping, ""},
      {L"", object_kind::mapping, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shared_object_name(c.windows_name, c.kind), c.expected);
  }
  EXPECT_EQ(shared_object_name(std::wstring(300, L'x'), object_kind::mapping), "");
}

}  // namespace
