/*
 * Installs a once-only handler for fatal signals that writes a text dump of the crashing thread:
 * signal details, registers, a named backtrace and /proc/self/maps.
 * install_unhandled_exception_filter first fills fixed path buffers, runs the unwinder once and
 * records the UTC offset. It also sets an alternate stack before registering the handler, so the
 * handler needs no allocation. In the handler an atomic flag lets only the first crashing thread
 * write. The dump name comes from the clock through a hand-written calendar conversion, and frames
 * are named by mapping each module's ELF file and scanning its symbol tables.
 */
#include "app_shared/crash_dump.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/signal_stack.h"

// Everything the handler needs is prepared at installation; the handler itself only uses
// async-signal-safe calls and fixed buffers, and never the allocator (the crash may have
// happened inside it, holding its lock).
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// Size of each fixed path buffer including its terminating null; copy_text and dump_path refuse
// anything that would not fit.
constexpr std::size_t path_capacity = 4096;
// Most frames walked, both in the backtrace and in the warm-up walk.
constexpr int max_frames = 64;

char dump_folder[path_capacity];  // ".../Dump"
char dump_prefix[path_capacity];  // ".../Dump/<program>[<version>]-"
char program_file[path_capacity];  // the executable, whose symbols the loader does not name
// Sampled once at installation because localtime_r is not async-signal-safe; a later time-zone
// change is not seen in dump names.
long utc_offset_seconds = 0;      // local time zone at installation
// Set by the first thread entering the handler and never cleared; fatal signals on other threads
// then skip writing and only re-raise.
std::atomic_flag dumping = ATOMIC_FLAG_INIT;

// Appends text to a fixed buffer and writes it out whole.
class dump_writer {
 public:
  // Does not own fd: the caller opens and closes it, and the destructor only flushes what is still
  // buffered.
  explicit dump_writer(int fd) : fd_(fd) {}
  ~dump_writer() { flush(); }

  dump_writer& text(const char* s) {
    while (*s) put(*s++);
    return *this;
  }
  // Digits are produced least significant first into a local array, then emitted in reverse; the
  // do-while makes zero print as "0".
  dump_writer& dec(unsigned long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    while (n) put(digits[--n]);
    return *this;
  }
  dump_writer& hex(unsigned long value) {
    text("0x");
    // Shifts from 60 down to 0 always print 16 digits, e.g. 31 appears as 0x000000000000001f.
    for (int shift = 60; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xF]);
    return *this;
  }
  // Streams the file through the same buffer in 1 KiB reads; a file that cannot be opened adds
  // nothing, and a read error ends the copy where it stands.
  void copy_file(const char* path) {
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char chunk[1024];
    for (ssize_t n; (n = read(in, chunk, sizeof chunk)) > 0;)
      for (ssize_t i = 0; i < n; ++i) put(chunk[i]);
    close(in);
  }
  void flush() {
    std::size_t done = 0;
    // Loops because write may take fewer bytes than asked; on an error or zero the rest is
    // dropped, and used_ is reset either way.
    while (done < used_) {
      const ssize_t n = write(fd_, buffer_ + done, used_ - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  void put(char c) {
    // A full buffer is written out before the next byte, so output of any length passes through
    // the 4096-byte buffer.
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  int fd_;
  char buffer_[4096];
  std::size_t used_ = 0;
};

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

void write_registers(dump_writer& out, const ucontext_t* context) {
#if defined(__x86_64__)
  // Names in the order of the x86-64 gregs indices, 23 entries, one per NGREG slot.
  static const char* const names[] = {"r8",  "r9",  "r10", "r11", "r12",    "r13",    "r14", "r15",
                                      "rdi", "rsi", "rbp", "rbx", "rdx",    "rax",    "rcx", "rsp",
                                      "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
  out.text("registers:\n");
  for (int i = 0; i < NGREG; ++i)
    out.text("  ").text(names[i]).text(" ").hex(static_cast<unsigned long>(context->uc_mcontext.gregs[i])).text("\n");
#else
  (void)context;
  out.text("registers: not recorded on this architecture\n");
#endif
}

// A module's file mapped for reading; unmapped when it goes.
class mapped_file {
 public:
  // Any failure (open, fstat, empty file, mmap) leaves data_ null, so every at() returns null; the
  // descriptor is closed at once because the mapping stays valid without it.
  explicit mapped_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
      void* at = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        data_ = static_cast<const char*>(at);
        size_ = static_cast<std::size_t>(status.st_size);
      }
    }
    close(fd);
  }
  ~mapped_file() {
    if (data_) munmap(const_cast<char*>(data_), size_);
  }
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;

  // The `count` objects of T at `offset`, or null when they are not all inside the file.
  template <class T>
  const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
    // Checked by division so a huge count from a corrupt header cannot overflow; e.g. size 100,
    // offset 90, 16-byte T: (100-90)/16 is 0, so even count 1 fails.
    if (!data_ || offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The function of the ELF file `path` containing `address` (relative to the load bias), from its
// symbol table (or its dynamic one): its name into `name` and the offset into it.
bool find_function(const char* path, std::uint64_t address, char* name, std::size_t capacity,
                   std::uint64_t& offset) {
  const mapped_file file(path);
  // Only 64-bit ELF files with the standard section-header size are read; anything else yields no
  // name.
  const auto* header = file.at<Elf64_Ehdr>(0);
  if (!header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_shentsize != sizeof(Elf64_Shdr))
    return false;
  const auto* sections = file.at<Elf64_Shdr>(header->e_shoff, header->e_shnum);
  if (!sections) return false;
  // The full symbol table is searched before the dynamic one, which stripped files keep on their
  // own.
  for (const std::uint32_t wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (std::uint16_t i = 0; i < header->e_shnum; ++i) {
      const Elf64_Shdr& table = sections[i];
      // sh_link names the table's string section; an index out of range skips the table.
      if (table.sh_type != wanted || table.sh_link >= header->e_shnum) continue;
      const Elf64_Shdr& strings = sections[table.sh_link];
      const auto* symbols = file.at<Elf64_Sym>(table.sh_offset, table.sh_size / sizeof(Elf64_Sym));
      const auto* text = file.at<char>(strings.sh_offset, strings.sh_size);
      if (!symbols || !text) continue;
      for (std::uint64_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
        const Elf64_Sym& symbol = symbols[k];
        // A function matches when address lies in [st_value, st_value + st_size); e.g. st_value
        // 0x1000 and st_size 0x40 cover 0x1000 to 0x103f, and a zero-sized symbol matches nothing.
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= strings.sh_size ||
            address < symbol.st_value || address - symbol.st_value >= symbol.st_size)
          continue;
        const char* found = text + symbol.st_name;
        std::size_t n = 0;
        while (n + 1 < capacity && symbol.st_name + n < strings.sh_size && found[n]) name[n] = found[n], ++n;
        name[n] = '\0';
        offset = address - symbol.st_value;
        // A matching symbol with an empty name returns false and the search stops there.
        return n > 0;
      }
    }
  }
  return false;
}

// The function containing the code address `ip`, looked up without allocating.
bool function_name(unw_word_t ip, char* name, std::size_t capacity, std::uint64_t& offset) {
  // RTLD_DL_LINKMAP returns the module's link_map, whose l_addr is the load bias subtracted below
  // to get a file-relative address.
  Dl_info info{};
  link_map* module = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(ip), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) ||
      !module)
    return false;
  // An empty l_name marks the main program; its path is the one saved at installation.
  const char* path = module->l_name && *module->l_name ? module->l_name : program_file;
  return find_function(path, ip - module->l_addr, name, capacity, offset);
}

void write_backtrace(dump_writer& out, unw_context_t* context, bool signal_frame) {
  out.text("backtrace:\n");
  unw_cursor_t cursor;
  // UNW_INIT_SIGNAL_FRAME makes libunwind treat the first frame's ip as the faulting instruction,
  // not a return address; on failure only the heading is written.
  if (unw_init_local2(&cursor, context, signal_frame ? UNW_INIT_SIGNAL_FRAME : 0) != 0) return;
  for (int frame = 0; frame < max_frames; ++frame) {
    unw_word_t ip = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    out.text("  #").dec(static_cast<unsigned long>(frame)).text(" ").hex(ip);
    char name[256];
    std::uint64_t offset = 0;
    if (function_name(ip, name, sizeof name, offset)) out.text(" ").text(name).text("+").hex(offset);
    out.text("\n");
    // The walk ends at the outermost frame, on an unwinding error or after max_frames lines.
    if (unw_step(&cursor) <= 0) break;
  }
}

// The unwinder sets itself up on first use: a walk of the calling thread's stack makes that
// happen here, not in the handler. (Naming the frames needs no set-up: it only reads files.)
void warm_up_unwinder() {
  unw_context_t context;
  unw_getcontext(&context);
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, &context, 0) != 0) return;
  // The empty loop only steps the cursor so that libunwind does its set-up work now; no frame is
  // used.
  for (int frame = 1; frame < max_frames && unw_step(&cursor) > 0; ++frame) {
  }
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(long days, long& year, unsigned& month, unsigned& day) {
  // Example: days 0 becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1,
  // month 1, year 369 + 1600 + 1 = 1970.
  days += 719468;
  // For days before the shifted epoch the era is rounded down, keeping doe within 0 to 146096.
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<long>(yoe) + era * 400 + (month <= 2);
}

// Appends value with `width` digits, zero-padded.
char* put_digits(char* at, unsigned long value, int width) {
  // Digits are filled from the right, e.g. value 7 with width 2 gives "07".
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + width;
}

// dump_prefix + local YYYYMMDDhhmmss + ".dmp"; false when it does not fit.
bool dump_path(char* path) {
  const std::size_t prefix = strlen(dump_prefix);
  // Fourteen time digits plus ".dmp" and its null take 19 bytes after the prefix.
  if (prefix + 14 + 5 > path_capacity) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long local = now.tv_sec + utc_offset_seconds;
  long days = local / 86400, seconds = local % 86400;
  // Keeps seconds within 0 to 86399 before 1970, e.g. local -1 gives days -1 and seconds 86399.
  if (seconds < 0) seconds += 86400, --days;
  long year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  memcpy(path, dump_prefix, prefix);
  char* at = path + prefix;
  at = put_digits(at, static_cast<unsigned long>(year), 4);
  at = put_digits(at, month, 2);
  at = put_digits(at, day, 2);
  at = put_digits(at, static_cast<unsigned long>(seconds / 3600), 2);
  at = put_digits(at, static_cast<unsigned long>(seconds / 60 % 60), 2);
  at = put_digits(at, static_cast<unsigned long>(seconds % 60), 2);
  memcpy(at, ".dmp", 5);
  return true;
}

bool copy_text(char* target, const std::string& text) {
  // A string of path_capacity bytes or more leaves no room for the null, so it is refused.
  if (text.size() >= path_capacity) return false;
  memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

void write_mini_dump(int fd, const siginfo_t* info, const ucontext_t* context) {
  // The writer flushes in its destructor at the end of this function, before the caller closes fd.
  dump_writer out(fd);
  unw_context_t current;
  // Without a signal context, the current registers are captured with unw_getcontext and read
  // through the same ucontext_t view.
  if (!context) {
    unw_getcontext(&current);
    context = reinterpret_cast<const ucontext_t*>(&current);
  }
  if (info) {
    out.text("signal: ").dec(static_cast<unsigned long>(info->si_signo)).text(" (").text(signal_name(info->si_signo));
    // si_code goes through unsigned, so e.g. -6 prints as 4294967290.
    out.text(")\ncode: ").dec(static_cast<unsigned long>(static_cast<unsigned>(info->si_code)));
    out.text("\naddress: ").hex(reinterpret_cast<unsigned long>(info->si_addr)).text("\n");
  } else {
    out.text("signal: none (state on request)\n");
  }
  out.text("thread: ").dec(static_cast<unsigned long>(gettid())).text("\n");
  write_registers(out, context);
  // Only a real signal context is unwound as a signal frame, starting at the faulting instruction.
  write_backtrace(out, reinterpret_cast<unw_context_t*>(const_cast<ucontext_t*>(context)), info != nullptr);
  out.text("maps:\n");
  out.copy_file("/proc/self/maps");
}

void unhandled_exception_filter(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // test_and_set returns the previous value, so only the first caller sees false and writes.
  if (!dumping.test_and_set()) {
    char path[path_capacity];
    // mkdir's failure when the folder exists is ignored; open decides whether a dump is written.
    mkdir(dump_folder, 0700);
    if (dump_path(path)) {
      const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        write_mini_dump(fd, info, static_cast<const ucontext_t*>(context));
        close(fd);
      }
    }
  }
  // Restores the value the interrupted code had, since the calls above may change errno.
  errno = saved_errno;
  // The handler was installed once-only (SA_RESETHAND): the signal, pending until this
  // returns (or re-raised by the faulting instruction), now ends the process.
  raise(signal);
}

void install_unhandled_exception_filter() {
  std::error_code ec;
  // On failure ec is set and the path is empty, so the program name falls back to "Crash".
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string program = exe.has_parent_path() ? exe.stem().string() : "Crash";
  const std::string folder = wstring_to_utf8(sys_util::get_app_dir()) + "Dump";
  const std::string version = wstring_to_utf8(sys_util::get_file_version(utf8_to_wstring(exe.string())));
  // If any path does not fit its buffer, nothing is installed and no signal handler is registered.
  if (!copy_text(dump_folder, folder) || !copy_text(dump_prefix, folder + "/" + program + "[" + version + "]-") ||
      !copy_text(program_file, exe.string()))
    return;

  // Runs before the handler is registered, so the unwinder's first-use set-up never happens inside
  // the handler.
  warm_up_unwinder();

  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC; dump_path adds it to the clock to get local time.
  utc_offset_seconds = local.tm_gmtoff;

  // With SA_ONSTACK below, this stack lets the handler run even when the crash is a stack
  // overflow.
  win::use_alternate_signal_stack();

  struct sigaction action {};
  action.sa_sigaction = unhandled_exception_filter;
  // SA_RESETHAND restores the default action on entry, so the handler's raise ends the process;
  // the empty mask blocks only the delivered signal during the handler.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : fatal_signals) sigaction(signal, &action, nullptr);
}
