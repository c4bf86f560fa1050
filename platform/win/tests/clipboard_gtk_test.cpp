// The clipboard through GTK (needs X): text crosses between the layer and GTK both ways.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>

#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

// Makes the calling thread the GUI thread on the GTK backend for each case; the static helpers
// write or read text on one side, GTK or the layer, so a case can check it on the other.
class clipboard_gtk_test : public test_support::gui_thread_test {
 protected:
  clipboard_gtk_test() : gui_thread_test(win::gui_backend::gtk) {}
  static GtkClipboard* gtk() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
  static std::optional<std::string> gtk_text() {
    // Blocks until GTK answers; null means no text is offered, otherwise the returned string
    // belongs to the caller and is freed once copied.
    gchar* text = gtk_clipboard_wait_for_text(gtk());
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
  }
  static bool layer_sets(const std::wstring& text) {
    // The block holds the terminating zero as well: for L"ab" that is 3 * sizeof(wchar_t) bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    if (!OpenClipboard(nullptr)) return false;
    // The && keeps SetClipboardData from running when emptying fails, and the clipboard is closed
    // either way.
    const bool set = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    return set;
  }
  static std::optional<std::string> layer_reads() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::string> text;
    // CF_TEXT is the narrow form; the second case expects the UTF-8 bytes that GTK was given to
    // come back here unchanged.
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
      text = static_cast<const char*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
  }
};

TEST_F(clipboard_gtk_test, text_set_through_the_layer_is_read_by_gtk) {
  ASSERT_TRUE(layer_sets(L"layer to gtk \u4e2d\u6587\u526a\u8d34\u677f"));
  EXPECT_EQ(gtk_text(), "layer to gtk \xe4\xb8\xad\xe6\x96\x87\xe5\x89\xaa\xe8\xb4\xb4\xe6\x9d\xbf");

  // Emptying through the layer must also clear what GTK sees.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  CloseClipboard();
  EXPECT_EQ(gtk_text(), std::nullopt);
}

TEST_F(clipboard_gtk_test, text_set_through_gtk_is_read_by_the_layer_in_both_forms) {
  const std::string utf8 = "gtk to layer \xe4\xb8\xad\xe6\x96\x87";
  gtk_clipboard_set_text(gtk(), utf8.c_str(), -1);
  EXPECT_EQ(layer_reads(), utf8);

  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE wide = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(wide))), L"gtk to layer \u4e2d\u6587");
  GlobalUnlock(wide);
  CloseClipboard();
}

TEST_F(clipboard_gtk_test, a_worker_thread_reads_and_writes_through_the_gui_thread) {
  gtk_clipboard_set_text(gtk(), "for the worker", -1);
  auto worker = std::async(std::launch::async, [] {
    const std::optional<std::string> read = layer_reads();
    const bool wrote = layer_sets(L"from the worker \u4e2d");
    return std::make_pair(read, wrote);
  });
  // The worker's clipboard calls are carried out by this GUI thread while it pumps, so get() comes
  // only after the future is ready.
  ASSERT_TRUE(pump_until([&] {
    return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  const auto [read, wrote] = worker.get();
  EXPECT_EQ(read, "for the worker");
  EXPECT_TRUE(wrote);
  EXPECT_EQ(gtk_text(), "from the worker \xe4\xb8\xad");
}

}  // namespace
