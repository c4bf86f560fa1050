/*
 * Emulates the Win32 global-memory and clipboard calls for text only. Global blocks are heap
 * objects tracked in a locked set, so each handle is checked before use. The text itself lives in
 * a backend reached only on the GUI thread. The open state records one opening thread; blocks
 * handed out by GetClipboardData are freed when the clipboard is closed or emptied.
 */
#include "platform/win/clipboard.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/win/core/codepage.h"
#include "platform/win/detail/clipboard_backend.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/last_error.h"

namespace {

// ---- global memory blocks ----

struct global_block {
  // The block's contents; locks counts GlobalLock calls not yet matched by GlobalUnlock.
  std::vector<unsigned char> bytes;
  int locks = 0;
};

std::mutex blocks_mutex;
std::unordered_set<global_block*> live_blocks;

// The caller must hold blocks_mutex. Any handle not in live_blocks, including null, fails with
// ERROR_INVALID_HANDLE.
global_block* find_block(HGLOBAL memory) {
  auto* block = static_cast<global_block*>(memory);
  if (live_blocks.count(block) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return block;
}

// New blocks are zeroed to size before the copy, so exactly size bytes are written into them.
HGLOBAL make_block(const void* data, std::size_t size) {
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return nullptr;
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  std::memcpy(static_cast<global_block*>(memory)->bytes.data(), data, size);
  return memory;
}

// The block's bytes (copied), or nullopt for a handle that is not a live block.
std::optional<std::vector<unsigned char>> block_bytes(HGLOBAL memory) {
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  global_block* block = find_block(memory);
  if (block == nullptr) return std::nullopt;
  return block->bytes;
}

// ---- where the text lives ----

class headless_clipboard final : public win::detail::clipboard_backend {
 public:
  // The fallback backend: an in-memory string, used while no other backend is installed.
  std::optional<std::string> text() override { return text_; }
  void set_text(const std::string& utf8) override { text_ = utf8; }
  void clear() override { text_.reset(); }

 private:
  std::optional<std::string> text_;
};

headless_clipboard headless;
win::detail::clipboard_backend* installed_backend = &headless;  // GUI thread only

// The clipboard's text as UTF-8, or nullopt when it holds none (or there is no GUI thread).
std::optional<std::string> read_text() {
  std::optional<std::string> text;
  win::run_on_gui_thread([&] { text = installed_backend->text(); });
  return text;
}

bool write_text(const std::string& utf8) {
  return win::run_on_gui_thread([&] { installed_backend->set_text(utf8); });
}

void clear_text() {
  win::run_on_gui_thread([] { installed_backend->clear(); });
}

// ---- the open clipboard ----

struct clipboard_state {
  // Guards the fields below; the GUI-thread text calls run without holding it.
  std::mutex mutex;
  bool open = false;
  std::thread::id opener;
  // Set by EmptyClipboard, cleared by SetClipboardData and on closing, and reset by a fresh open.
  bool emptied = false;           // since opening: offer nothing until text is set
  std::vector<HGLOBAL> handed_out;  // blocks of GetClipboardData, freed on close/empty
};

clipboard_state& state() {
  static clipboard_state instance;
  return instance;
}

// Whether the calling thread has the clipboard open (with the state locked by the caller).
bool opened_here(clipboard_state& s) {
  if (s.open && s.opener == std::this_thread::get_id()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

// Runs `change` on the state when the calling thread has the clipboard open; else false.
template <class Change>
bool change_if_opened_here(Change change) {
  clipboard_state& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (!opened_here(s)) return false;
  change(s);
  return true;
}

bool is_text_format(UINT format) {
  if (format == CF_TEXT || format == CF_UNICODETEXT) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

void free_handed_out(std::vector<HGLOBAL>& blocks) {
  for (HGLOBAL block : blocks) GlobalFree(block);
  blocks.clear();
}

// UTF-8 text of a block in `format`, up to its first zero; nullopt when it is not text.
std::optional<std::string> text_of_block(UINT format, const std::vector<unsigned char>& bytes) {
  // CF_TEXT is read as UTF-8 up to the first zero and rejected if it does not convert to wide
  // text.
  if (format == CF_TEXT) {
    std::string text(bytes.begin(), bytes.end());
    text.resize(std::strlen(text.c_str()));
    if (!win::multibyte_to_wide(win::code_page::utf8, text)) return std::nullopt;
    return text;
  }
  // For CF_UNICODETEXT, whole wchar_t units are taken and any trailing odd bytes are dropped; the
  // text is cut at the first zero and converted to UTF-8.
  std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
  wide.resize(std::wcslen(wide.c_str()));
  return win::wide_to_multibyte(win::code_page::utf8, wide);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto* block = new global_block;
  // flags are ignored.
  block->bytes.assign(bytes, 0);  // always zeroed: GMEM_ZEROINIT or not
  (void)flags;
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  live_blocks.insert(block);
  return block;
}

LPVOID GlobalLock(HGLOBAL memory) {
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  global_block* block = find_block(memory);
  if (block == nullptr) return nullptr;
  ++block->locks;
  // A zero-byte block still gets a distinct non-null address.
  return block->bytes.empty() ? static_cast<LPVOID>(block) : block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  global_block* block = find_block(memory);
  if (block == nullptr) return FALSE;
  // Unlocking an unlocked block is not an error. As in Win32, reaching zero locks returns FALSE
  // with ERROR_SUCCESS, and only a remaining lock returns TRUE.
  if (block->locks > 0) --block->locks;
  if (block->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  global_block* block = find_block(memory);
  return block == nullptr ? 0 : block->bytes.size();
}

// As in Win32, success returns null and failure returns the handle itself.
HGLOBAL GlobalFree(HGLOBAL memory) {
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  global_block* block = find_block(memory);
  if (block == nullptr) return memory;
  live_blocks.erase(block);
  delete block;
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  (void)owner;
  if (!win::gui_thread_initialised()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  clipboard_state& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // Another thread's open blocks this one. The same thread may open again; this is not counted, so
  // one CloseClipboard closes it.
  if (s.open && s.opener != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A re-open by the current owner keeps an earlier EmptyClipboard in effect.
  if (!s.open) s.emptied = false;
  s.open = true;
  s.opener = std::this_thread::get_id();
  return TRUE;
}

BOOL CloseClipboard() {
  return change_if_opened_here([](clipboard_state& s) {
    // Any pointer into a block from GetClipboardData becomes invalid here.
    free_handed_out(s.handed_out);
    s.open = false;
    s.emptied = false;
  });
}

BOOL EmptyClipboard() {
  const bool opened = change_if_opened_here([](clipboard_state& s) {
    free_handed_out(s.handed_out);
    s.emptied = true;
  });
  // The backend text is cleared after the state lock is released, since clear_text runs on the GUI
  // thread.
  if (opened) clear_text();
  return opened;
}

// After EmptyClipboard nothing is offered until text is set again. The result is a fresh block
// with a terminating zero: UTF-8 bytes for CF_TEXT, wide characters for CF_UNICODETEXT.
HANDLE GetClipboardData(UINT format) {
  bool emptied = false;
  if (!is_text_format(format) ||
      !change_if_opened_here([&](clipboard_state& s) { emptied = s.emptied; }) || emptied)
    return nullptr;
  const std::optional<std::string> text = read_text();
  if (!text) return nullptr;
  HGLOBAL block = nullptr;
  if (format == CF_TEXT) {
    block = make_block(text->c_str(), text->size() + 1);
  } else {
    const std::optional<std::wstring> wide = win::multibyte_to_wide(win::code_page::utf8, *text);
    if (!wide) return nullptr;
    block = make_block(wide->c_str(), (wide->size() + 1) * sizeof(wchar_t));
  }
  // The new block is recorded so that CloseClipboard or EmptyClipboard frees it.
  change_if_opened_here([&](clipboard_state& s) { s.handed_out.push_back(block); });
  return block;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  // The empty change only checks that this thread holds the clipboard open.
  if (!is_text_format(format) || !change_if_opened_here([](clipboard_state&) {})) return nullptr;
  const std::optional<std::vector<unsigned char>> bytes = block_bytes(memory);
  if (!bytes) return nullptr;
  const std::optional<std::string> text = text_of_block(format, *bytes);
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!write_text(*text)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  change_if_opened_here([](clipboard_state& s) { s.emptied = false; });
  // On success the caller's block is freed, and the returned handle no longer names a live block.
  GlobalFree(memory);
  return memory;
}

namespace win::detail {

// The headless text is cleared, so switching back to it does not bring back older text. A null
// backend restores the headless one.
void set_clipboard_backend(clipboard_backend* backend) {
  headless.clear();
  installed_backend = backend ? backend : &headless;
}

}  // namespace win::detail
