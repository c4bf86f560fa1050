/*
 * Tests the configuration helpers. The app folder is the executable's folder with a trailing
 * slash, unless a temp_app_dir replaces it for its lifetime. to_bool parses numeric text, and wide
 * text converts to code page 936. INI values are read from files below the app folder, with the
 * default given for anything missing, and read_config_ini turns config.ini's code-page-936 bytes
 * into UTF-8.
 */
#include "cpp_lib/framework/sys_util_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cpp_lib/framework/text_convert.h"
#include "tests/support/temp_app_dir.h"

namespace {

TEST(sys_util_config, AppDirIsExecutableFolderWithTrailingSlash) {
  char path[4096] = {};
  // readlink writes no terminating NUL, so the buffer starts zeroed and one byte is kept free.
  ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
  std::string expected(path);
  // Erasing after the last slash keeps the slash: /opt/app/run becomes /opt/app/.
  expected.erase(expected.rfind('/') + 1);
  EXPECT_EQ(sys_util::get_app_dir(), utf8_to_wstring(expected));
}

TEST(sys_util_config, AppDirTestSeamOverridesAndRestores) {
  std::wstring real = sys_util::get_app_dir();
  {
    test_support::temp_app_dir dir;
    EXPECT_EQ(sys_util::get_app_dir(), utf8_to_wstring(dir.path().string() + "/"));
  }
  EXPECT_EQ(sys_util::get_app_dir(), real);
}

struct to_bool_case {
  std::wstring text;
  bool expected;
};

TEST(sys_util_config, ToBool) {
  // The expectations fit a 32-bit reading of the leading number with only its low byte compared to
  // 1: 257 is 0x101 and -255 is 0xFFFFFF01, both true, while 2 and -1 are false and 4294967297,
  // too big for 32 bits, is false; only lowercase "true" with nothing after it counts as text.
  const to_bool_case cases[] = {
      {L"1", true},     {L"0", false},     {L"true", true},      {L"TRUE", false}, {L"", false},
      {L"abc", false},  {L" 1", true},     {L"\t1", true},       {L"01", true},    {L"1x", true},
      {L"257", true},   {L"2", false},     {L"+1", true},        {L"-255", true},  {L"-1", false},
      {L"true ", false}, {L"4294967041", true}, {L"4294967297", false}, {L"x1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys_util::to_bool(c.text), c.expected) << wstring_to_utf8(c.text);
  }
}

TEST(sys_util_config, WstringToCp936) {
  EXPECT_EQ(sys_util::wstring_to_cp936(L"on"), "on");
  EXPECT_EQ(sys_util::wstring_to_cp936(L"收银台"), "\xca\xd5\xd2\xf8\xcc\xa8");
  // A character outside the code page empties the whole result instead of converting part of it.
  EXPECT_EQ(sys_util::wstring_to_cp936(L"收\U0001F600"), "");
  EXPECT_EQ(sys_util::wstring_to_cp936(L""), "");
}

class read_ini_value_test : public test_support::app_dir_test {};

// config.ini is a code-page-936 file; its values reach every caller as UTF-8.
TEST_F(read_ini_value_test, ConfigIniValuesAreUtf8) {
  app_dir.write_file("config/config.ini", "[config]\nurl=http://h/\xcd\xf8\xb0\xc9\n[web]\nscale=off\n");
  EXPECT_EQ(sys_util::read_config_ini(L"config", L"url", L""), "http://h/网吧");
  // Section names match regardless of case.
  EXPECT_EQ(sys_util::read_config_ini(L"WEB", L"scale", L"on"), "off");
  EXPECT_EQ(sys_util::read_config_ini(L"web", L"missing", L"网"), "网");
  EXPECT_EQ(sys_util::read_config_ini(L"absent", L"url", L""), "");
}

TEST_F(read_ini_value_test, PathsAreBelowTheExecutableFolder) {
  app_dir.write_file("config/config.ini", "[log]\nlevel=1\n");
  // Separators of either kind, a leading slash, a drive letter and a \\server\share prefix are all
  // stripped, leaving config/config.ini below the app folder.
  for (std::wstring path : {L"config/config.ini", L"config\\config.ini", L"/config/config.ini",
                            L"C:\\config\\config.ini", L"\\\\server\\share\\config\\config.ini",
                            L"//config/config.ini"}) {
    // "//config/config.ini" names a share "config"; its file part is not there.
    std::wstring expected = path == L"//config/config.ini" ? L"0" : L"1";
    EXPECT_EQ(sys_util::read_ini_value(path, L"log", L"level", L"0"), expected) << wstring_to_utf8(path);
  }
}

TEST_F(read_ini_value_test, MissingFileSectionOrKeyGivesDefault) {
  EXPECT_EQ(sys_util::read_ini_value(L"config/config.ini", L"web", L"debug", L"off"), L"off");
  app_dir.write_file("config/config.ini", "[web]\nscale=2\n");
  EXPECT_EQ(sys_util::read_ini_value(L"config/config.ini", L"web", L"debug", L"off"), L"off");
  EXPECT_EQ(sys_util::read_ini_value(L"config/config.ini", L"log", L"scale", L"off"), L"off");
  EXPECT_EQ(sys_util::read_ini_value(L"config/config.ini", L"web", L"scale", L"off"), L"2");
}

TEST_F(read_ini_value_test, ValueIsCutTo255Characters) {
  app_dir.write_file("config/config.ini", "[a]\nk=" + std::string(300, 'x') + "\n");
  EXPECT_EQ(sys_util::read_ini_value(L"config/config.ini", L"a", L"k", L""), std::wstring(255, L'x'));
}

}  // namespace
