/*
 * Builds Windows-style mutexes, file-less file mappings and events on shared objects found by
 * their Windows name, and keeps each in the handle table as a kernel_object. Named calls go
 * through open_named, which resolves the path, opens or creates the shared object and sets the
 * last error. add_handle_keeping_error then registers the object without disturbing that error.
 * Views from MapViewOfFile go into a process-wide table that holds each mapping's shared object
 * until the view is unmapped or release_named_objects runs. Events keep two 32-bit words, locally
 * or in the shared object's memory, and wait on the first with futexes.
 */
#include "platform/win/core/named_objects.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/win/detail/static_instance.h"
#include "platform/win/core/object_names.h"
#include "platform/win/core/shared_object.h"

namespace win {
namespace {

using shared_request = shared_object::request;
using open_mode = shared_object::open_mode;

shared_request make_request(open_mode mode, std::size_t size = 0, bool read_only = false) {
  shared_request request;
  request.mode = mode;
  request.size = size;
  request.read_only = read_only;
  return request;
}

void release_at_exit() {
  // The function-local static makes the atexit registration happen once, at the first named open.
  static const bool registered = std::atexit(release_named_objects) == 0;
  (void)registered;
}

// Opens or creates the shared object behind a Windows name and sets the last error as
// Windows does: ERROR_ALREADY_EXISTS for an existing object that a create call opened.
std::shared_ptr<shared_object> open_named(LPCWSTR windows_name, object_kind kind, shared_request request) {
  const object_path place = shared_object_path(windows_name, kind);
  // An empty path means the name was refused. EACCES (no usable objects folder) becomes
  // ERROR_ACCESS_DENIED; any other reason, such as an empty or overlong name, becomes
  // ERROR_INVALID_NAME.
  if (place.path.empty()) {
    SetLastError(place.error == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
    return nullptr;
  }
  request.path = place.path;
  release_at_exit();
  auto opened = shared_object::open(request);
  if (!opened.object) {
    SetLastError(error_from_errno(opened.error));
    return nullptr;
  }
  // Only a create_or_open call reports ERROR_ALREADY_EXISTS; a successful open_existing reports
  // ERROR_SUCCESS.
  bool existed = request.mode == open_mode::create_or_open && !opened.created;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return opened.object;
}

HANDLE add_handle_keeping_error(std::shared_ptr<kernel_object> object) {
  // The error open_named set is saved and put back around add_handle, so the caller still reads
  // ERROR_ALREADY_EXISTS or ERROR_SUCCESS afterwards.
  DWORD error = GetLastError();
  HANDLE handle = add_handle(std::move(object));
  SetLastError(error);
  return handle;
}

// ---- mutex ----

class mutex_object : public kernel_object {
 public:
  // Ownership is a thread id; the default-constructed id means no owner.
  mutex_object(std::shared_ptr<shared_object> shared, bool owned)
      : shared_(std::move(shared)), owner_(owned ? std::this_thread::get_id() : std::thread::id()) {}

  bool release() {
    std::thread::id self = std::this_thread::get_id();
    // Succeeds only for the owning thread and clears ownership in the same atomic step, so any
    // other thread, or a second release, gets false.
    return owner_.compare_exchange_strong(self, std::thread::id());
  }

 private:
  std::shared_ptr<shared_object> shared_;  // null for an unnamed mutex
  std::atomic<std::thread::id> owner_;
};

// ---- file mapping ----

class mapping_object : public kernel_object {
 public:
  explicit mapping_object(std::shared_ptr<shared_object> shared) : shared_(std::move(shared)) {}
  const std::shared_ptr<shared_object>& shared() const { return shared_; }

 private:
  std::shared_ptr<shared_object> shared_;
};

struct view_record {
  std::shared_ptr<shared_object> shared;  // keeps the mapping alive while mapped
  std::size_t length;
};

class view_table {
 public:
  void add(void* address, view_record record) {
    std::lock_guard lock(mutex_);
    views_.emplace(address, std::move(record));
  }
  // Drops every view's hold on its mapping. The memory stays mapped (other threads may still
  // read it while the process ends) and goes with the process.
  void release_all() {
    std::unique_lock lock(mutex_);
    // The records are moved out under the lock and destroyed when `all` leaves scope after the
    // unlock, so no shared object is dropped while the table's mutex is held.
    auto all = std::exchange(views_, {});
    lock.unlock();
  }
  bool remove(const void* address) {
    std::unique_lock lock(mutex_);
    // The key is the exact base address mmap returned; an address inside a view, or one already
    // removed, finds nothing.
    auto node = views_.extract(const_cast<void*>(address));
    lock.unlock();
    if (!node) return false;
    munmap(node.key(), node.mapped().length);
    return true;  // the record's holder is dropped here, outside the lock
  }

 private:
  std::mutex mutex_;
  std::map<void*, view_record> views_;
};

view_table& views() {
  // One table serves the whole process.
  return detail::static_instance<view_table>();
}

// FILE_MAP_ALL_ACCESS includes the write bit, so it also counts as writing.
bool maps_for_writing(DWORD access) { return (access & FILE_MAP_WRITE) != 0; }

// ---- event ----

struct event_state {
  // The futex word: 1 when signalled, 0 when not.
  std::atomic<std::uint32_t> signalled;
  std::uint32_t manual_reset;
};
// The state is shared between processes as raw bytes, so it must be exactly two 32-bit words with
// a lock-free atomic.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(event_state) == 8);

long futex(std::atomic<std::uint32_t>* word, int operation, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

class event_object : public kernel_object {
 public:
  // An unnamed event, private to this process.
  event_object(bool manual_reset, bool initial_state) : local_(new event_state{}) {
    local_->manual_reset = manual_reset;
    local_->signalled.store(initial_state);
    state_ = local_.get();
  }
  // A named event whose state lives in the shared object.
  explicit event_object(std::shared_ptr<shared_object> shared) : shared_(std::move(shared)) {
    // Maps the event's 8 bytes through the shared object's descriptor. When mmap fails, state_
    // stays null and add_event refuses the event.
    void* address = mmap(nullptr, sizeof(event_state), PROT_READ | PROT_WRITE, MAP_SHARED, shared_->fd(), 0);
    if (address != MAP_FAILED) state_ = static_cast<event_state*>(address);
  }
  ~event_object() override {
    // Only mapped state is unmapped; local state belongs to local_.
    if (shared_ && state_) munmap(state_, sizeof(event_state));
  }

  bool valid() const { return state_ != nullptr; }

  void set() {
    state_->signalled.store(1);
    // Wakes every waiter. For an auto-reset event only one of them wins the compare-exchange in
    // take_signal; the rest sleep again.
    futex(&state_->signalled, FUTEX_WAKE, INT_MAX, nullptr);
  }
  void reset() { state_->signalled.store(0); }

  DWORD wait(DWORD milliseconds) override {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so wakeups without a win do not stretch the total wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      if (take_signal()) return WAIT_OBJECT_0;
      timespec remaining{};
      const timespec* timeout = nullptr;
      if (milliseconds != INFINITE) {
        auto left = deadline - clock::now();
        // The rest is split for the futex timeout: 1400 ms left gives tv_sec 1 and tv_nsec
        // 400000000.
        if (left <= clock::duration::zero()) return WAIT_TIMEOUT;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        remaining.tv_sec = seconds.count();
        remaining.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
        timeout = &remaining;
      }
      // FUTEX_WAIT sleeps only while the word is still 0. A set between take_signal and this call
      // therefore returns at once instead of being lost, and the loop checks again.
      futex(&state_->signalled, FUTEX_WAIT, 0, timeout);
    }
  }

 private:
  bool take_signal() {
    // A manual-reset event stays signalled for every waiter. An auto-reset event is consumed by
    // the single waiter whose compare-exchange turns 1 into 0.
    if (state_->manual_reset) return state_->signalled.load() != 0;
    std::uint32_t expected = 1;
    return state_->signalled.compare_exchange_strong(expected, 0);
  }

  std::shared_ptr<shared_object> shared_;  // null for an unnamed event
  std::unique_ptr<event_state> local_;
  event_state* state_ = nullptr;
};

std::string initial_event_bytes(bool manual_reset, bool initial_state) {
  // Laid out like event_state: the signalled word first, then the manual_reset word.
  std::uint32_t words[2] = {initial_state ? 1u : 0u, manual_reset ? 1u : 0u};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

HANDLE add_event(std::shared_ptr<event_object> event) {
  // Refuses a named event whose state could not be mapped.
  if (!event->valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return add_handle_keeping_error(std::move(event));
}

template <typename Action>
BOOL on_event(HANDLE handle, Action action) {
  // An unknown handle, or one that is not an event, gives FALSE.
  auto event = find_handle_object<event_object>(handle);
  if (!event) return FALSE;
  action(*event);
  return TRUE;
}

}  // namespace

void release_named_objects() {
  // Views are released first, then every handle is closed.
  views().release_all();
  close_all_handles();
}

long read_mapping(HANDLE handle, void* buffer, std::size_t bytes) {
  auto mapping = find_handle_object<mapping_object>(handle);
  if (!mapping) return -1;
  std::size_t done = 0;
  while (done < bytes) {
    // Reads at offset `done`, so the copy always starts at byte 0 of the mapping, and a short read
    // continues where it stopped.
    ssize_t read = pread(mapping->shared()->fd(), static_cast<char*>(buffer) + done, bytes - done, static_cast<off_t>(done));
    // A read cut short by a signal is simply retried.
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      SetLastError(error_from_errno(errno));
      return -1;
    }
    // End of file: returns fewer bytes than asked when the mapping is shorter.
    if (read == 0) break;
    done += static_cast<std::size_t>(read);
  }
  return static_cast<long>(done);
}

}  // namespace win

using namespace win;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  std::shared_ptr<shared_object> shared;
  if (name) {
    shared = open_named(name, object_kind::mutex, make_request(open_mode::create_or_open));
    if (!shared) return nullptr;
  } else {
    SetLastError(ERROR_SUCCESS);
  }
  // An unnamed mutex always counts as created, since the error was just cleared. A named one
  // counts as created unless open_named reported ERROR_ALREADY_EXISTS, so an opener never gets
  // ownership.
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  return add_handle_keeping_error(std::make_shared<mutex_object>(std::move(shared), initial_owner && created));
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = find_handle_object<mutex_object>(handle);
  if (!mutex) return FALSE;
  if (!mutex->release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCWSTR name) {
  // The two halves form one 64-bit size: size_high 1 and size_low 0 give 0x100000000 bytes.
  std::uint64_t size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  // Only named, file-less mappings of nonzero size with PAGE_READWRITE or PAGE_READONLY are
  // accepted.
  if (file != INVALID_HANDLE_VALUE || size == 0 || !name || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto shared = open_named(name, object_kind::mapping,
                           make_request(open_mode::create_or_open, size, protect == PAGE_READONLY));
  if (!shared) return nullptr;
  return add_handle_keeping_error(std::make_shared<mapping_object>(std::move(shared)));
}

HANDLE OpenFileMappingW(DWORD desired_access, BOOL, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto shared = open_named(name, object_kind::mapping,
                           make_request(open_mode::open_existing, 0, !maps_for_writing(desired_access)));
  if (!shared) return nullptr;
  return add_handle_keeping_error(std::make_shared<mapping_object>(std::move(shared)));
}

LPVOID MapViewOfFile(HANDLE handle, DWORD desired_access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  auto mapping = find_handle_object<mapping_object>(handle);
  if (!mapping) return nullptr;
  const auto& shared = mapping->shared();
  const bool writable = maps_for_writing(desired_access);
  // A writable view of a read-only mapping is refused before any mmap.
  if (writable && shared->read_only()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  // The offset must be page-aligned: with 4096-byte pages, 8192 passes and 100 gives
  // ERROR_MAPPED_ALIGNMENT.
  if (offset % static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Compares `bytes` with the room after the offset, so offset + bytes cannot overflow. With size
  // 8192 and offset 4096, a request for 4097 bytes is refused.
  if (offset >= shared->size() || bytes > shared->size() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // When bytes is 0, the view runs to the end: size 8192 and offset 4096 map 4096 bytes.
  std::size_t length = bytes ? bytes : shared->size() - offset;
  int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* address = mmap(nullptr, length, protection, MAP_SHARED, shared->fd(), static_cast<off_t>(offset));
  if (address == MAP_FAILED) {
    SetLastError(error_from_errno(errno));
    return nullptr;
  }
  // The record holds the shared object, so the mapping outlives its handle while this view exists.
  views().add(address, {shared, length});
  return address;
}

BOOL UnmapViewOfFile(const void* base_address) {
  // Only a base address that MapViewOfFile returned and that is still mapped succeeds.
  if (!views().remove(base_address)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (!name) {
    // An unnamed event cannot collide with another, so the last error is cleared.
    SetLastError(ERROR_SUCCESS);
    return add_event(std::make_shared<event_object>(manual_reset, initial_state));
  }
  // The shared object of a named event is exactly the size of event_state.
  shared_request request = make_request(open_mode::create_or_open, sizeof(event_state));
  request.initial_bytes = initial_event_bytes(manual_reset, initial_state);
  auto shared = open_named(name, object_kind::event, std::move(request));
  if (!shared) return nullptr;
  return add_event(std::make_shared<event_object>(std::move(shared)));
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto shared = open_named(name, object_kind::event, make_request(open_mode::open_existing));
  if (!shared) return nullptr;
  // The opened event uses the existing shared state, including its manual_reset word.
  return add_event(std::make_shared<event_object>(std::move(shared)));
}

BOOL SetEvent(HANDLE handle) {
  return on_event(handle, [](event_object& event) { event.set(); });
}

BOOL ResetEvent(HANDLE handle) {
  return on_event(handle, [](event_object& event) { event.reset(); });
}
