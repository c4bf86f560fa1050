/*
 * Tests the INI functions GetPrivateProfileStringW and WritePrivateProfileStringW against one
 * config.ini in a temporary app folder. The read helper writes raw bytes to that file and reads
 * one key back. The write tests call the write function and then compare the file's exact bytes.
 * The cases cover how lines are parsed and trimmed, cutting a value to the buffer, removing a key
 * or a section, refusing a line break or a character the file cannot hold, and choosing code page
 * 936 or UTF-8 for each whole file.
 */
#include "platform/win/core/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_app_dir.h"

namespace {

// Each test gets its own temporary folder, so config.ini starts absent.
class ini_test : public ::testing::Test {
 protected:
  test_support::temp_app_dir dir;
  std::wstring ini_path() const { return dir.file("config.ini").wstring(); }

  // The buffer is filled with '?' and the value is taken up to the first null the call writes. The
  // returned count leaves out the terminator and must equal that length: for example size 4 with
  // "abcdef" gives "abc" and a count of 3.
  std::wstring read(const std::string& content, const wchar_t* section, const wchar_t* key,
                    const wchar_t* default_value = L"default", std::uint32_t size = 256) {
    dir.write_file("config.ini", content);
    std::wstring buffer(size, L'?');
    auto count = GetPrivateProfileStringW(section, key, default_value, buffer.data(), size, ini_path().c_str());
    std::wstring value(buffer.c_str());
    EXPECT_EQ(count, value.size());
    return value;
  }

  bool write(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    return WritePrivateProfileStringW(section, key, value, ini_path().c_str());
  }
};

struct read_case {
  const char* name;
  std::string content;
  const wchar_t* section;
  const wchar_t* key;
  std::wstring expected;
};

// Each case rewrites the whole file before reading. A case that expects "default" gets the
// helper's default text, meaning the key was not found.
TEST_F(ini_test, ReadRules) {
  const read_case cases[] = {
      {"plain", "[log]\nlevel=1\n", L"log", L"level", L"1"},
      {"section and key without case", "[LOG]\nLevel=1\n", L"log", L"LEVEL", L"1"},
      {"first section of a name", "[a]\nk=1\n[a]\nk=2\n", L"a", L"k", L"1"},
      {"first key of a name", "[a]\nk=1\nK=2\n", L"a", L"k", L"1"},
      {"blanks and tabs trimmed", "[ a ]\n \tk \t= \tv w \t\n", L"a", L"k", L"v w"},
      {"double quotes removed", "[a]\nk=\"q v\"\n", L"a", L"k", L"q v"},
      {"single quotes removed", "[a]\nk='q'\n", L"a", L"k", L"q"},
      {"one pair only", "[a]\nk=\"\"q\"\"\n", L"a", L"k", L"\"q\""},
      {"mismatched quotes stay", "[a]\nk=\"q'\n", L"a", L"k", L"\"q'"},
      {"lone quote stays", "[a]\nk=\"\n", L"a", L"k", L"\""},
      {"empty value", "[a]\nk=\n", L"a", L"k", L""},
      {"equals sign inside the value", "[a]\nk=x=y\n", L"a", L"k", L"x=y"},
      {"comment line", "[a]\n;k=1\n", L"a", L"k", L"default"},
      {"line without equals sign", "[a]\nk\n", L"a", L"k", L"default"},
      {"key before any section", "k=1\n[a]\n", L"a", L"k", L"default"},
      {"key of another section", "[a]\n[b]\nk=1\n", L"a", L"k", L"default"},
      {"missing section", "[a]\nk=1\n", L"b", L"k", L"default"},
      {"missing key", "[a]\nk=1\n", L"a", L"x", L"default"},
      {"CRLF line ends", "[a]\r\nk=v\r\n", L"a", L"k", L"v"},
      {"no line end at the end", "[a]\nk=v", L"a", L"k", L"v"},
      {"code page 936 value", "[a]\nk=\xce\xb4\xd5\xd2\xb5\xbd\n", L"a", L"k", L"未找到"},
      {"code page 936 names", "[\xca\xd5\xd2\xf8]\n\xcc\xa8=1\n", L"收银", L"台", L"1"},
      {"UTF-8 file with byte-order mark", "\xEF\xBB\xBF[a]\nk=收银台\n", L"a", L"k", L"收银台"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.content, c.section, c.key), c.expected) << c.name;
  }
}

TEST_F(ini_test, MissingFileGivesDefaultWithTrailingBlanksRemoved) {
  wchar_t buffer[16];
  // With no file, the default is returned with its trailing blanks removed: "off  " becomes "off"
  // with a count of 3. A null default gives an empty string and a count of 0.
  EXPECT_EQ(GetPrivateProfileStringW(L"a", L"k", L"off  ", buffer, 16, dir.file("none.ini").wstring().c_str()), 3u);
  EXPECT_EQ(std::wstring(buffer), L"off");
  EXPECT_EQ(GetPrivateProfileStringW(L"a", L"k", nullptr, buffer, 16, dir.file("none.ini").wstring().c_str()), 0u);
  EXPECT_EQ(std::wstring(buffer), L"");
}

TEST_F(ini_test, ValueIsCutToBufferSize) {
  // A buffer of 4 holds three characters and the terminator. A buffer of 1 holds only the
  // terminator.
  EXPECT_EQ(read("[a]\nk=abcdef\n", L"a", L"k", L"", 4), L"abc");
  EXPECT_EQ(read("[a]\nk=abcdef\n", L"a", L"k", L"", 1), L"");
}

TEST_F(ini_test, WriteCreatesFileWithWindowsLineEnds) {
  ASSERT_TRUE(write(L"a", L"k", L"v"));
  // A new file uses CRLF line ends, and a second section is appended after the first.
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\r\nk=v\r\n");
  ASSERT_TRUE(write(L"b", L"empty", L""));
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\r\nk=v\r\n[b]\r\nempty=\r\n");
}

TEST_F(ini_test, WriteReplacesFirstMatchAndKeepsOtherLinesByteForByte) {
  dir.write_file("config.ini", "; note \xce\xb4\n[A]\n  K = 1 \nother = x\n[a]\nk=3\n");
  ASSERT_TRUE(write(L"a", L"k", L"2"));
  // [A] and K match without case. Only that first line is rewritten, as "k=2" with no blanks.
  // Every other line keeps its LF end and its bytes, and the later [a] section's k=3 stays as it
  // is.
  EXPECT_EQ(dir.read_file("config.ini"), "; note \xce\xb4\n[A]\nk=2\nother = x\n[a]\nk=3\n");
}

TEST_F(ini_test, WriteAddsMissingKeyAtTheEndOfItsSection) {
  dir.write_file("config.ini", "[a]\nx=1\n\n[b]\ny=2\n");
  ASSERT_TRUE(write(L"a", L"k", L"v"));
  // The new key goes after the section's last key and before the blank line that ends the section.
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\nx=1\nk=v\n\n[b]\ny=2\n");
}

TEST_F(ini_test, WriteStoresCodePage936AndRefusesWhatItCannotHold) {
  ASSERT_TRUE(write(L"a", L"k", L"未找到"));
  // A new file is written in code page 936. The emoji has no code page 936 form, so that write
  // fails and leaves the file unchanged.
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\r\nk=\xce\xb4\xd5\xd2\xb5\xbd\r\n");
  EXPECT_FALSE(write(L"a", L"k", L"\U0001F600"));
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\r\nk=\xce\xb4\xd5\xd2\xb5\xbd\r\n");
}

TEST_F(ini_test, WriteRefusesLineBreaksAndLeavesFileUnchanged) {
  dir.write_file("config.ini", "[a]\nk=1\n");
  const wchar_t* texts[][3] = {
      {L"a\r", L"k", L"v"}, {L"a", L"k\n", L"v"}, {L"a", L"k", L"v\r\n[x]"}, {L"a", L"k", L"\n"},
  };
  // Each row puts a CR or an LF into the section, the key or the value. Every write must fail.
  for (auto& t : texts) {
    EXPECT_FALSE(write(t[0], t[1], t[2]));
  }
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\nk=1\n");
}

TEST_F(ini_test, NullValueRemovesKeyAndNullKeyRemovesSection) {
  dir.write_file("config.ini", "[a]\nk=1\nj=2\n[b]\nx=3\n");
  ASSERT_TRUE(write(L"a", L"k", nullptr));
  EXPECT_EQ(dir.read_file("config.ini"), "[a]\nj=2\n[b]\nx=3\n");
  // A null key removes the whole section, matched without case, together with all of its keys.
  ASSERT_TRUE(write(L"A", nullptr, nullptr));
  EXPECT_EQ(dir.read_file("config.ini"), "[b]\nx=3\n");
}

// "网吧01" in UTF-8 is also valid code page 936 text ("缃戝惂01"): the whole file decides.
struct encoding_case {
  const char* name;
  std::string content;        // [charge] name=...
  std::wstring name_value;    // what [charge] name reads as
  std::string written_value;  // the bytes of 网吧测试 written to [charge] cafe
};

TEST_F(ini_test, EachFileIsReadAndWrittenInTheCodePageOfTheWholeFile) {
  const std::string utf8_value = "\xe7\xbd\x91\xe5\x90\xa7" "01";
  const std::string utf8_written = "\xe7\xbd\x91\xe5\x90\xa7\xe6\xb5\x8b\xe8\xaf\x95";
  const std::string gbk_written = "\xcd\xf8\xb0\xc9\xb2\xe2\xca\xd4";
  // For each file the existing value is read, a new key is written in the file's own encoding and
  // appended with CRLF, and then both keys are read back. A pure ASCII file is treated as code
  // page 936, so the value is written as code page 936 bytes.
  const encoding_case cases[] = {
      {"code page 936", "[charge]\r\nname=\xcd\xf8\xb0\xc9" "01\r\n", L"网吧01", gbk_written},
      {"UTF-8", "[charge]\r\nname=" + utf8_value + "\r\n", L"网吧01", utf8_written},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF[charge]\r\nname=" + utf8_value + "\r\n", L"网吧01",
       utf8_written},
      {"ASCII", "[charge]\r\nname=pc01\r\n", L"pc01", gbk_written},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.content, L"charge", L"name"), c.name_value) << c.name;
    ASSERT_TRUE(write(L"charge", L"cafe", L"网吧测试")) << c.name;
    EXPECT_EQ(dir.read_file("config.ini"), c.content + "cafe=" + c.written_value + "\r\n") << c.name;
    wchar_t buffer[64];
    GetPrivateProfileStringW(L"charge", L"name", L"", buffer, 64, ini_path().c_str());
    EXPECT_EQ(std::wstring(buffer), c.name_value) << c.name;
    GetPrivateProfileStringW(L"charge", L"cafe", L"", buffer, 64, ini_path().c_str());
    EXPECT_EQ(std::wstring(buffer), L"网吧测试") << c.name;
  }
}

// "测1" in UTF-8 ends in a byte pair that code page 936 does not have: in a code page 936 file
// that line is not read, and a write adds the key anew.
TEST_F(ini_test, ALineInvalidInTheFilesCodePageIsNotReadInAnother) {
  const std::string content = "[charge]\r\nname=\xcd\xf8\xb0\xc9\r\nk=\xe6\xb5\x8b" "1\r\n";
  EXPECT_EQ(read(content, L"charge", L"name"), L"网吧");
  // The line that is not valid code page 936 is skipped, so the key is reported missing.
  EXPECT_EQ(read(content, L"charge", L"k"), L"default");
  ASSERT_TRUE(write(L"charge", L"k", L"2"));
  // Because the invalid line is not matched, the write adds a new k line instead of replacing it,
  // and a read then finds that new line.
  EXPECT_EQ(dir.read_file("config.ini"), content + "k=2\r\n");
  EXPECT_EQ(read(dir.read_file("config.ini"), L"charge", L"k"), L"2");
}

TEST_F(ini_test, WriteIntoMissingFolderFailsAndCreatesNothing) {
  auto path = dir.file("config/config.ini").wstring();
  // Without its folder the write fails, and the folder is not created.
  EXPECT_FALSE(WritePrivateProfileStringW(L"a", L"k", L"v", path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config")));
}

TEST_F(ini_test, WrittenValueReadsBack) {
  // On read the blanks around the value and its pair of single quotes are removed, and "WEB" and
  // "URL" match without case.
  ASSERT_TRUE(write(L"web", L"url", L" 'http://127.0.0.1:9980/收银' "));
  wchar_t buffer[256];
  GetPrivateProfileStringW(L"WEB", L"URL", L"", buffer, 256, ini_path().c_str());
  EXPECT_EQ(std::wstring(buffer), L"http://127.0.0.1:9980/收银");
}

}  // namespace
