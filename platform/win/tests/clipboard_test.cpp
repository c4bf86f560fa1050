// The clipboard on both backends: text in both forms, opening rules, bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>

#include "platform/win/core/last_error.h"
#include "platform/win/windows.h"
#include "platform/win/tests/backend_contract.h"

namespace {

// Copies `size` bytes into a new movable block; a block that SetClipboardData refuses stays the
// caller's, as the refusal cases check with GlobalSize.
HGLOBAL block_with(const void* data, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(memory), data, size);
  GlobalUnlock(memory);
  return memory;
}

// Both makers include the terminating zero: "kept" becomes a 5-byte block and L"ab" one of 3
// wchar_t.
HGLOBAL narrow_block(const std::string& text) { return block_with(text.c_str(), text.size() + 1); }
HGLOBAL wide_block(const std::wstring& text) {
  return block_with(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// What the open clipboard holds in `format`, as the characters before the terminating zero.
template <class Char>
std::optional<std::basic_string<Char>> data_in(UINT format) {
  HANDLE data = GetClipboardData(format);
  if (data == nullptr) return std::nullopt;
  // Constructing from the pointer stops at the first zero, so a block holding "before", a zero and
  // "after" reads as "before".
  std::basic_string<Char> text(static_cast<const Char*>(GlobalLock(data)));
  GlobalUnlock(data);
  return text;
}
std::optional<std::string> narrow_data() { return data_in<char>(CF_TEXT); }
std::optional<std::wstring> wide_data() { return data_in<wchar_t>(CF_UNICODETEXT); }

// Returns false if opening, emptying or setting fails, and closes the clipboard again whether or
// not setting succeeded.
bool put_text(UINT format, HGLOBAL memory) {
  if (!OpenClipboard(nullptr)) return false;
  const bool set = EmptyClipboard() && SetClipboardData(format, memory) != nullptr;
  CloseClipboard();
  return set;
}

// The clipboard is shared with the rest of the display: each case leaves it empty.
template <class Backend>
class clipboard_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  // Emptying needs the clipboard open, so it is skipped if opening fails; the base TearDown runs
  // last.
  void TearDown() override {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
    backend_contract::gui_thread_test<Backend>::TearDown();
  }
};
TYPED_TEST_SUITE(clipboard_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(clipboard_test, text_set_in_either_form_reads_back_in_both) {
  struct row {
    UINT format;
    std::string utf8;
    std::wstring wide;
  };
  // Each row sets one form and expects both back; the empty row must read as an empty string in
  // each form, not as nullopt.
  const row rows[] = {
      {CF_TEXT, "plain text", L"plain text"},
      {CF_TEXT, "\xe4\xb8\xad\xe6\x96\x87 mixed", L"\u4e2d\u6587 mixed"},
      {CF_UNICODETEXT, "\xe4\xb8\xad\xe6\x96\x87 mixed", L"\u4e2d\u6587 mixed"},
      {CF_UNICODETEXT, "emoji \xf0\x9f\x98\x80", L"emoji \U0001F600"},
      {CF_UNICODETEXT, "", L""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.utf8);
    // The block matches the row's format, so CF_TEXT rows store the UTF-8 bytes and CF_UNICODETEXT
    // rows the wide characters.
    ASSERT_TRUE(put_text(r.format, r.format == CF_TEXT ? narrow_block(r.utf8) : wide_block(r.wide)));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(narrow_data(), r.utf8);
    EXPECT_EQ(wide_data(), r.wide);
    EXPECT_TRUE(CloseClipboard());
  }
}

TYPED_TEST(clipboard_test, text_ends_at_the_first_zero_of_the_block) {
  // sizeof covers the whole array, 6 + 1 + 5 + 1 = 13 bytes, so the block holds both parts and
  // both zeros.
  const char narrow[] = "before\0after";
  ASSERT_TRUE(put_text(CF_TEXT, block_with(narrow, sizeof narrow)));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(narrow_data(), "before");
  CloseClipboard();

  const wchar_t wide[] = L"front\0back";
  ASSERT_TRUE(put_text(CF_UNICODETEXT, block_with(wide, sizeof wide)));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(wide_data(), L"front");
  CloseClipboard();
}

TYPED_TEST(clipboard_test, an_empty_or_emptied_clipboard_offers_no_text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  CloseClipboard();

  ASSERT_TRUE(put_text(CF_TEXT, narrow_block("kept")));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  CloseClipboard();
  // Reopening shows the emptying lasts past CloseClipboard.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  CloseClipboard();
}

TYPED_TEST(clipboard_test, calls_need_the_clipboard_opened_by_the_calling_thread) {
  // Clearing the error first makes the check see the code this call set.
  SetLastError(0);
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  HGLOBAL memory = narrow_block("never set");
  EXPECT_EQ(SetClipboardData(CF_TEXT, memory), nullptr);
  // "never set" is 9 characters plus the zero, so a size of 10 shows the block was neither taken
  // nor freed.
  EXPECT_EQ(GlobalSize(memory), 10u) << "a refused block stays the caller's";
  GlobalFree(memory);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_FALSE(CloseClipboard());

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(OpenClipboard(nullptr)) << "the opener may open again";
  // This thread waits in get() without pumping, so the other thread's refusal has to come without
  // its help.
  auto other = std::async(std::launch::async, [] {
    const BOOL opened = OpenClipboard(nullptr);
    return std::make_pair(opened, GetLastError());
  });
  const auto [opened, error] = other.get();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseClipboard());
}

TYPED_TEST(clipboard_test, another_thread_sets_and_reads_through_the_gui_thread) {
  auto writer = std::async(std::launch::async, [] {
    return put_text(CF_UNICODETEXT, wide_block(L"from a worker \u4e2d"));
  });
  // Calls from a thread that is not the GUI thread are served by it, so it pumps until the worker
  // is done.
  ASSERT_TRUE(this->pump_until([&] {
    return writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  ASSERT_TRUE(writer.get());

  auto reader = std::async(std::launch::async, [] {
    std::optional<std::string> text;
    if (OpenClipboard(nullptr)) {
      text = narrow_data();
      CloseClipboard();
    }
    return text;
  });
  ASSERT_TRUE(this->pump_until([&] {
    return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(reader.get(), "from a worker \xe4\xb8\xad");
}

TYPED_TEST(clipboard_test, bad_input_is_refused_and_loses_nothing) {
  ASSERT_TRUE(put_text(CF_TEXT, narrow_block("before")));
  ASSERT_TRUE(OpenClipboard(nullptr));

  // The bytes 0xff and 0xfe never occur in UTF-8; the refused block, two bytes plus the zero,
  // keeps its 3 bytes.
  HGLOBAL invalid_utf8 = narrow_block("\xff\xfe");
  SetLastError(0);
  EXPECT_EQ(SetClipboardData(CF_TEXT, invalid_utf8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GlobalSize(invalid_utf8), 3u);
  GlobalFree(invalid_utf8);

  // A lone surrogate has no UTF-8 form, so the wide text is refused too.
  const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
  HGLOBAL invalid_wide = wide_block(lone_surrogate);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, invalid_wide), nullptr);
  GlobalFree(invalid_wide);

  HGLOBAL image = narrow_block("not an image");
  // A non-text format is refused and nothing is stored under it.
  EXPECT_EQ(SetClipboardData(2 /* a bitmap */, image), nullptr);
  EXPECT_EQ(GetClipboardData(2), nullptr);
  GlobalFree(image);

  // The address of a local int is no block from GlobalAlloc, so it is refused with
  // ERROR_INVALID_HANDLE.
  int not_a_block = 0;
  SetLastError(0);
  EXPECT_EQ(SetClipboardData(CF_TEXT, &not_a_block), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);

  // None of the refusals touched the text set before them.
  EXPECT_EQ(narrow_data(), "before");
  CloseClipboard();
}

// Without a GUI thread set up, the clipboard cannot be opened and a read finds nothing.
TEST(clipboard_without_gui_thread, cannot_be_opened) {
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
}

// GHND gives a zero-filled block; locks nest, so a second lock returns the same pointer.
TEST(global_memory, blocks_count_their_locks_and_die_once) {
  HGLOBAL memory = GlobalAlloc(GHND, 16);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(GlobalSize(memory), 16u);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(memory));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(GlobalLock(memory), bytes);
  // Two locks need two unlocks: the first returns TRUE, the last returns FALSE with the error set
  // to ERROR_SUCCESS, which tells it apart from a failure.
  EXPECT_TRUE(GlobalUnlock(memory));
  SetLastError(1);
  EXPECT_FALSE(GlobalUnlock(memory));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // A free that succeeds returns null; freeing again returns the handle with ERROR_INVALID_HANDLE,
  // and the dead handle then locks to null and sizes to 0.
  EXPECT_EQ(GlobalFree(memory), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalFree(memory), memory);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalLock(memory), nullptr);
  EXPECT_EQ(GlobalSize(memory), 0u);
}

}  // namespace
