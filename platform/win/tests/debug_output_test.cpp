/*
 * Checks the debug output hook. A sink installed with win::set_debug_sink receives each
 * OutputDebugStringA text whole, an empty one included, and a null pointer yields nothing.
 * Installing a null sink restores the default and returns true because a sink was replaced. The
 * default writes to stderr only when the environment variable is set to a non-empty value, and
 * scoped_env restores that variable after each case.
 */
#include "platform/win/core/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets or clears an environment variable for the life of the object, then puts it back.
class scoped_env {
 public:
  // A null value unsets the variable rather than setting it empty, which is how the cases tell
  // unset from empty. `name` is kept as a pointer, so it must outlive the object.
  scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~scoped_env() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DebugOutput, AnInstalledSinkReceivesEachTextWholeUntilTheDefaultIsRestored) {
  std::vector<std::string> received;
  EXPECT_FALSE(win::set_debug_sink([&](std::string_view text) { received.emplace_back(text); }));
  OutputDebugStringA("manager start\n");
  OutputDebugStringA("");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(received, (std::vector<std::string>{"manager start\n", ""}));

  EXPECT_TRUE(win::set_debug_sink(nullptr)) << "hands back the sink it replaces";
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("after\n");
  ::testing::internal::GetCapturedStderr();
  // The stderr capture is discarded, and the count staying at 2 shows that the old lambda no
  // longer receives text.
  EXPECT_EQ(received.size(), 2u);
}

TEST(DebugOutput, TheDefaultWritesToStderrOnlyWhenAskedToByTheEnvironment) {
  const struct {
    const char* variable;
    std::string expected_on_stderr;
  } cases[] = {{nullptr, ""}, {"", ""}, {"1", "on load end\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "(unset)");
    scoped_env env("ZORVIK_DEBUG_OUTPUT", c.variable);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("on load end\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_on_stderr);
  }
}

}  // namespace
