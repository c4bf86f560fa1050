/*
 * Checks a registry kept as one text file per hive in a store folder, in the .reg format. The
 * folder is named by set_store_dir or, when that is not set, by the environment. Keys are reached
 * through key::open and key::create, and values through query and set, which return Windows-style
 * error codes. Cases that change the user id, file-size limits or standard error run in a child
 * through run_in_child, so the test process keeps its own identity and limits. The fixture points
 * the store at a fresh temporary folder before each test and clears that setting afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>

#include "platform/win/core/registry.h"
#include "platform/win/tests/process_helper.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

using namespace win::registry;

class RegistryTest : public ::testing::Test {
 protected:
  // Every test starts with an empty store of its own.
  void SetUp() override { set_store_dir(dir.path()); }
  void TearDown() override { set_store_dir(std::nullopt); }

  void write_hive(hive h, const std::string& text) {
    // The temporary stream writes the text verbatim, replacing any file, and closes at the end of
    // the statement.
    std::ofstream(hive_file(h)) << text;
  }

  // Yields nullopt when the key cannot be opened or the value is missing. A failed query leaves v
  // empty, as the missing-value test checks.
  std::optional<value> read(hive h, const std::string& subkey, const std::string& name) {
    std::optional<key> k;
    if (key::open(h, subkey, access::read, k) != error_success) return std::nullopt;
    std::optional<value> v;
    k->query(name, v);
    return v;
  }

  test_support::temp_app_dir dir;
};

TEST_F(RegistryTest, ReadsValuesOfAHandWrittenHive) {
  write_hive(hive::local_machine,
             "Windows Registry Editor Version 5.00\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\{6C21D0A7}\\marlclient]\r\n"
             "\"InstDir\"=\"D:\\\\netbar\\\\\"\r\n"
             "\"zorvik_name\"=\"\xe7\xbd\x91\xe5\x90\xa7 \\\"one\\\"\"\r\n"
             "\"CardType\"=dword:0000002a\r\n"
             "\"Blob\"=hex:01,ff,00\r\n"
             "@=\"default\"\r\n"
             "\"broken\"=nonsense\r\n"
             "[HKEY_CURRENT_USER\\Other]\r\n"
             "\"x\"=\"y\"\r\n");
  const std::string key_path = "SOFTWARE\\{6C21D0A7}\\marlclient";
  // The file's doubled backslashes are .reg escapes and read back as single ones.
  EXPECT_EQ(read(hive::local_machine, key_path, "InstDir")->text, "D:\\netbar\\");
  // Value names match without case, and an escaped quote reads back as a plain quote.
  EXPECT_EQ(read(hive::local_machine, key_path, "ZORVIK_NAME")->text,
            "\xe7\xbd\x91\xe5\x90\xa7 \"one\"");
  // Key paths also match without case.
  const auto card = read(hive::local_machine, "software\\{6c21d0a7}\\MARLCLIENT", "CardType");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->type, value_type::dword);
  // dword data is hexadecimal: 0000002a is 42.
  EXPECT_EQ(card->number, 42u);
  EXPECT_EQ(read(hive::local_machine, key_path, "Blob")->bytes, (std::vector<std::uint8_t>{1, 255, 0}));
  // An empty name reads the value written as @.
  EXPECT_EQ(read(hive::local_machine, key_path, "")->text, "default");
  // A line of unknown type is dropped without spoiling the lines around it.
  EXPECT_FALSE(read(hive::local_machine, key_path, "broken"));
  // A section for another root key in the local-machine file does not become a local-machine key.
  EXPECT_FALSE(read(hive::local_machine, "Other", "x")) << "a section of another hive";
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  write_hive(hive::local_machine, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product]\n\"a\"=\"b\"\n");
  std::optional<key> k;
  EXPECT_EQ(key::open(hive::local_machine, "SOFTWARE\\Missing", access::read, k), error_file_not_found);
  EXPECT_FALSE(k);
  // The current-user hive has no file here, so its keys are not found.
  EXPECT_EQ(key::open(hive::current_user, "SOFTWARE\\Vendor", access::read, k), error_file_not_found);
  // A parent of a stored key exists; a name that only starts like one does not.
  EXPECT_EQ(key::open(hive::local_machine, "SOFTWARE\\Vendor", access::read, k), error_success);
  EXPECT_EQ(key::open(hive::local_machine, "SOFTWARE\\Vend", access::read, k), error_file_not_found);
  ASSERT_EQ(key::open(hive::local_machine, "SOFTWARE\\Vendor\\Product", access::read, k), error_success);
  std::optional<value> v;
  // A missing value fails with not-found and leaves v empty.
  EXPECT_EQ(k->query("nothing", v), error_file_not_found);
  EXPECT_FALSE(v);
}

TEST_F(RegistryTest, WritesNeedWriteAccessAndSurviveAReload) {
  std::optional<key> k;
  ASSERT_EQ(key::create(hive::current_user, "Control Panel\\Desktop", k), error_success);
  // Quotes and a backslash must survive escaping on the way out and back.
  EXPECT_EQ(k->set("Wallpaper", value::string("/home/u/a \"b\"\\c.png")), error_success);
  EXPECT_EQ(k->set("TileWallpaper", value::string("0")), error_success);
  // The lowercase name replaces the earlier value rather than adding a second one. The later query
  // under the first spelling reads "1".
  EXPECT_EQ(k->set("tilewallpaper", value::string("1")), error_success) << "replaces, whatever the case";

  std::optional<key> reader;
  ASSERT_EQ(key::open(hive::current_user, "control panel\\desktop", access::read, reader), error_success);
  // A key opened for reading refuses set, and the stored text stays as it was.
  EXPECT_EQ(reader->set("Wallpaper", value::string("x")), error_access_denied);
  std::optional<value> v;
  ASSERT_EQ(reader->query("Wallpaper", v), error_success);
  EXPECT_EQ(v->text, "/home/u/a \"b\"\\c.png");
  ASSERT_EQ(reader->query("TileWallpaper", v), error_success);
  EXPECT_EQ(v->text, "1");

  ASSERT_EQ(key::create(hive::current_user, "SOFTWARE\\HwzSoft", k), error_success);
  EXPECT_EQ(k->set("CardType", value::dword(3)), error_success);
  EXPECT_EQ(read(hive::current_user, "SOFTWARE\\HwzSoft", "CardType")->number, 3u);
  // Writing the current-user hive creates only that hive's file.
  EXPECT_FALSE(std::filesystem::exists(hive_file(hive::local_machine))) << "other hive untouched";
}

// value_name(2, 7) gives "v2_7", one name per writer and step.
std::string value_name(int writer, int n) {
  std::string name = "v";
  name += std::to_string(writer);
  name += '_';
  name += std::to_string(n);
  return name;
}

// Four threads each set 25 values in one key through their own handle. All 100 must remain
// afterwards, so no write may save a copy of the hive that lacks another thread's values.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      std::optional<key> k;
      for (int i = 0; i < 25; ++i)
        if (key::create(hive::local_machine, "SOFTWARE\\Load", k) == error_success)
          k->set(value_name(t, i), value::dword(i));
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_TRUE(read(hive::local_machine, "SOFTWARE\\Load", value_name(t, i)));
}

// Known content, used to check that a file was left unchanged.
const char* const stored_hive = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Kept]\n\"a\"=\"1\"\n";

TEST_F(RegistryTest, AHiveThatCannotBeReadIsNeitherReadNorWrittenOver) {
  write_hive(hive::local_machine, stored_hive);
  // With mode none the file can be neither read nor written by its owner.
  std::filesystem::permissions(hive_file(hive::local_machine), std::filesystem::perms::none);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);  // the other user writes here
  const int result = test_support::run_in_child([] {
    // Root ignores file modes, so the child switches to uid 65534 first. Both open and create must
    // then report access denied, not not-found, and create must not replace the unreadable file.
    if (geteuid() == 0 && setuid(65534) != 0) return 10;
    std::optional<key> k;
    if (key::open(hive::local_machine, "Kept", access::read, k) != error_access_denied) return 11;
    if (key::create(hive::local_machine, "New", k) != error_access_denied) return 12;
    return 0;
  });
  EXPECT_EQ(result, 0);
  // Restores read access so the test process can compare the file byte for byte.
  std::filesystem::permissions(hive_file(hive::local_machine), std::filesystem::perms(0600));
  EXPECT_EQ(dir.read_file(hive_file(hive::local_machine).filename()), stored_hive);
}

// What another user can leave in a store folder open to all, as the current user's hive: a
// hive of its own (loaded, it would put its keys into the program's reads and, written over by
// root, stay open to all), a FIFO (an open waits for a writer), a link, a hive of this user's
// that its group or all may write, or that has a second name (another user may have linked it).
// None is read or written over, nothing waits, and one line names the file and why it is not
// read, however often it is read.
TEST_F(RegistryTest, AHivePlantedInAStoreOpenToAllIsNeverReadWaitedOnOrWrittenOver) {
  // Sticky and writable by all, so any user can plant a file here.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(01777));
  const std::string guest_hive =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Planted]\n\"a\"=\"guest\"\n";
  const std::string own_hive = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Planted]\n\"a\"=\"own\"\n";
  const std::string file = hive_file(hive::current_user).string();
  enum class planted {
    fifo,
    link,
    others_file,
    others_file_open_to_all,
    own_file_open_to_all,
    own_file_open_to_group,
    own_file_with_second_link
  };
  struct plant_case {
    const char* what;
    planted kind;
    bool needs_root;
    std::string why;  // in the line naming the file
  };
  // `why` is the tail of the expected stderr line. Some carry the owner, mode and link count of
  // the planted file.
  const plant_case cases[] = {
      {"a FIFO", planted::fifo, false, "not a regular file"},
      {"a link to a hive", planted::link, false, "a symbolic link"},
      {"another user's hive", planted::others_file, true, "neither this user's nor root's (uid 65534, mode 0644, 1 links)"},
      {"another user's hive open to all", planted::others_file_open_to_all, true, "neither this user's nor root's"},
      {"this user's hive open to all", planted::own_file_open_to_all, false, "writable by other users"},
      {"this user's hive its group may write", planted::own_file_open_to_group, false, "writable by other users"},
      {"this user's hive with a second link", planted::own_file_with_second_link, false,
       "more than one link (uid " + std::to_string(geteuid()) + ", mode 0600, 2 links)"},
  };
  const std::string second_link = dir.path() / "second-link";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user takes chown, hence root. Those cases are skipped with a
    // printed note.
    if (c.needs_root && !test_support::can_act_as_other_user()) {
      std::printf("skipped %s: needs root to plant another user's file\n", c.what);
      continue;
    }
    // Clears the previous case's file and link. remove on a missing path returns false rather than
    // throwing.
    std::filesystem::remove(file);
    std::filesystem::remove(second_link);
    switch (c.kind) {
      // A read-open of a FIFO blocks until a writer appears. The child's 20-second limit turns
      // such a block into -1.
      case planted::fifo: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); break;
      case planted::link:
        write_hive(hive::local_machine, own_hive);
        // The link points at a well-formed hive, so only the fact that it is a link can keep it
        // from being read.
        std::filesystem::create_symlink(hive_file(hive::local_machine), file);
        break;
      case planted::others_file:
      case planted::others_file_open_to_all:
        write_hive(hive::current_user, guest_hive);
        ASSERT_EQ(chown(file.c_str(), test_support::other_user, test_support::other_user), 0);
        ASSERT_EQ(chmod(file.c_str(), c.kind == planted::others_file ? 0644 : 0666), 0);
        break;
      case planted::own_file_open_to_all:
      case planted::own_file_open_to_group:
        write_hive(hive::current_user, own_hive);
        ASSERT_EQ(chmod(file.c_str(), c.kind == planted::own_file_open_to_all ? 0666 : 0660), 0);
        break;
      case planted::own_file_with_second_link:
        write_hive(hive::current_user, own_hive);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        // The hard link raises the link count to 2.
        ASSERT_EQ(link(file.c_str(), second_link.c_str()), 0);
        break;
    }
    const auto lines = dir.path() / "stderr";
    const int result = test_support::run_in_child(
        [&] {
          // The child's standard error goes to a file so the diagnostic line can be counted.
          const int out = open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (out < 0 || dup2(out, 2) != 2) return 10;
          std::optional<key> k;
          // The hive is opened twice, yet only one line may name it.
          for (int again = 0; again < 2; ++again) {
            if (key::open(hive::current_user, "Planted", access::read, k) != error_access_denied) return 11;
          }
          // create must not replace the planted file either.
          if (key::create(hive::current_user, "New", k) != error_access_denied) return 12;
          return 0;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(result, 0) << "-1: blocked";
    const std::string line_start = "registry hive " + file + " is not read: " + c.why;
    const std::string written = dir.read_file("stderr");
    // rfind at position 0 returns 0 only when the output starts with line_start.
    EXPECT_EQ(written.rfind(line_start, 0), 0u) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << "one line for the file: " << written;
    struct stat after {};
    // lstat inspects the planted entry itself, not what a link points to.
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    switch (c.kind) {
      case planted::fifo: EXPECT_TRUE(S_ISFIFO(after.st_mode)); break;
      case planted::link: EXPECT_TRUE(S_ISLNK(after.st_mode)); break;
      case planted::others_file:
      case planted::others_file_open_to_all:
        EXPECT_EQ(after.st_uid, test_support::other_user) << "not written over";
        EXPECT_EQ(dir.read_file(hive_file(hive::current_user).filename()), guest_hive);
        break;
      case planted::own_file_open_to_all:
      case planted::own_file_open_to_group:
      case planted::own_file_with_second_link:
        EXPECT_EQ(dir.read_file(hive_file(hive::current_user).filename()), own_hive) << "not written over";
        break;
    }
  }
}

TEST_F(RegistryTest, WritesKeepTheHiveFilesMode) {
  for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640), std::filesystem::perms(0644)}) {
    // Empty text is a hive with no keys, and creating "A" in it succeeds.
    write_hive(hive::current_user, "");
    std::filesystem::permissions(hive_file(hive::current_user), mode);
    std::optional<key> k;
    ASSERT_EQ(key::create(hive::current_user, "A", k), error_success);
    EXPECT_EQ(k->set("n", value::dword(1)), error_success);
    // Whatever way the write saves, each of 0600, 0640 and 0644 must survive it.
    EXPECT_EQ(std::filesystem::status(hive_file(hive::current_user)).permissions(), mode);
  }
}

TEST_F(RegistryTest, AWriteThatFailsForLackOfSpaceLeavesTheHiveAndNoTemporaryFile) {
  write_hive(hive::local_machine, stored_hive);
  const int result = test_support::run_in_child([] {
    // SIGXFSZ is ignored, so writing past the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit tiny{8, 8};  // every file beyond 8 bytes fails as on a full disk
    setrlimit(RLIMIT_FSIZE, &tiny);
    std::optional<key> k;
    if (key::open(hive::local_machine, "Kept", access::write, k) != error_success) return 10;
    // A failed save must be reported as access denied.
    return k->set("b", value::string(std::string(100, 'x'))) == error_access_denied ? 0 : 11;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dir.read_file(hive_file(hive::local_machine).filename()), stored_hive);
  // Besides the unchanged hive, no name containing ".tmp" may be left in the store.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

std::filesystem::perms mode_of(const std::filesystem::path& path) {
  // symlink_status reports a link's own mode rather than its target's.
  return std::filesystem::symlink_status(path).permissions();
}

TEST_F(RegistryTest, TheFoldersAndFilesOfANewStoreAreThisUsersAlone) {
  // None of these folders exists yet. Creating the key must make each of them 0700.
  const auto store = dir.path() / "config" / "zorvik" / "registry";
  set_store_dir(store);
  std::optional<key> k;
  ASSERT_EQ(key::create(hive::current_user, "Control Panel\\Desktop", k), error_success);
  ASSERT_EQ(k->set("Wallpaper", value::string("/a.png")), error_success);
  for (const auto& folder : {dir.path() / "config", dir.path() / "config" / "zorvik", store})
    EXPECT_EQ(mode_of(folder), std::filesystem::perms(0700)) << folder;
  EXPECT_EQ(mode_of(hive_file(hive::current_user)), std::filesystem::perms(0600));
  // The lock sits beside the hive under the hive's name plus ".lock".
  EXPECT_EQ(mode_of(hive_file(hive::current_user).string() + ".lock"), std::filesystem::perms(0600));
}

// What another user may do with a store it can reach (its folder and the folders above it are
// open to all): open the lock file to hold it, and with it the writers.
TEST_F(RegistryTest, TheLockIsRefusedToAnotherUser) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  // 0755 lets the other user reach the stores below.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  struct store_case {
    const char* what;
    bool made_earlier_open_to_all;  // a store left by an older version: folder 0755, lock 0644
  };
  for (const auto& c : {store_case{"a store made now", false}, store_case{"an older store open to all", true}}) {
    const auto store = dir.path() / (c.made_earlier_open_to_all ? "older" : "new");
    const std::string lock_file = (store / "HKEY_CURRENT_USER.reg.lock").string();
    if (c.made_earlier_open_to_all) {
      std::filesystem::create_directory(store);
      std::filesystem::permissions(store, std::filesystem::perms(0755));
      // Creates the empty lock file of the older layout, which is then given mode 0644.
      std::ofstream(lock_file).flush();
      std::filesystem::permissions(lock_file, std::filesystem::perms(0644));
    }
    set_store_dir(store);
    std::optional<key> k;
    // Opening the store must tighten an existing lock file to 0600, as checked below.
    ASSERT_EQ(key::create(hive::current_user, "A", k), error_success) << c.what;
    const int result = test_support::run_as_other_user([&] {
      const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
      // Returns 1 if the other user could open the lock, which would let it hold the lock.
      return fd < 0 ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << c.what << ": the other user opened the lock file";
    EXPECT_EQ(mode_of(lock_file), std::filesystem::perms(0600)) << c.what;
  }
}

TEST_F(RegistryTest, AWriteGivesUpOnALockHeldTooLong) {
  std::optional<key> k;
  ASSERT_EQ(key::create(hive::current_user, "A", k), error_success);
  const std::string lock_file = hive_file(hive::current_user).string() + ".lock";
  const int holder = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The test holds the lock exclusively. The write on the other thread must give up with access
  // denied well within 30 seconds.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  auto write = std::async(std::launch::async, [&] { return k->set("n", value::dword(1)); });
  const bool returned = write.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ::close(holder);  // lets a blocked write go on
  EXPECT_TRUE(returned) << "the write waited for the lock without bound";
  EXPECT_EQ(write.get(), error_access_denied);
  // Once the lock is released, writing works again and the later value is stored.
  EXPECT_EQ(k->set("n", value::dword(2)), error_success) << "the lock let go";
  EXPECT_EQ(read(hive::current_user, "A", "n")->number, 2u);
}

TEST_F(RegistryTest, LineBreaksInKeysNamesOrValuesAreRefused) {
  write_hive(hive::local_machine, stored_hive);
  struct written {
    const char *key, *name, *text;
  };
  // Each case puts a CR or LF into a key, name or text. Written verbatim, it would begin a new
  // .reg line; the first case, for instance, would open an Evil section.
  const written cases[] = {
      {"Kept\r\n[HKEY_LOCAL_MACHINE\\Evil]", "n", "v"},
      {"Kept\n", "n", "v"},
      {"Kept", "n\"=\"x\"\n\"evil", "v"},
      {"Kept", "n\r", "v"},
      {"Kept", "n", "v\"\n\"evil\"=\"1"},
      {"Kept", "n", "\r"},
  };
  for (const auto& c : cases) {
    std::optional<key> k;
    long result = key::create(hive::local_machine, c.key, k);
    // A key with a line break fails at create, so set runs only for the other cases.
    if (result == error_success) result = k->set(c.name, value::string(c.text));
    EXPECT_EQ(result, error_invalid_parameter) << c.key << " " << c.name << " " << c.text;
  }
  // No refused case may have changed the file.
  EXPECT_EQ(dir.read_file(hive_file(hive::local_machine).filename()), stored_hive);
  EXPECT_FALSE(read(hive::local_machine, "Evil", "n"));
  EXPECT_FALSE(read(hive::local_machine, "Kept", "evil"));
}

TEST(RegistryPlace, EnvironmentNamesTheFolder) {
  test_support::temp_app_dir dir;
  // Outside the fixture no store folder is set, so hive_file follows this variable. Each hive file
  // is named after its root key with ".reg".
  setenv("ZORVIK_REGISTRY_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(hive_file(hive::local_machine), dir.path() / "HKEY_LOCAL_MACHINE.reg");
  EXPECT_EQ(hive_file(hive::current_user), dir.path() / "HKEY_CURRENT_USER.reg");
  unsetenv("ZORVIK_REGISTRY_DIR");
  // Without the variable, hive_file falls back to a fixed system folder.
  EXPECT_EQ(hive_file(hive::local_machine), "/var/lib/zorvik/registry/HKEY_LOCAL_MACHINE.reg");
}

}  // namespace
