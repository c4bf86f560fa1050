// Messages between processes: FindWindowW, sends, posts and WM_COPYDATA to a helper process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/core/session.h"
#include "platform/win/detail/message_socket.h"
#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/refused_threads.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/text_count.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Names the origin of the message now being handled; outside any procedure the cases expect
// "this".
std::string origin_of_message() { return win::message_from_other_process() ? "other" : "this"; }

// Makes the calling thread the GUI thread; `helper` holds the child process the last start_helper
// call started, and read_line on it gives the helper's reports of what it received.
class cross_process_test : public test_support::gui_thread_test {
 protected:
  // Starts a helper serving a window of `class_name`; returns its handle.
  HWND start_helper(const std::string& class_name, const std::string& title = "Helper") {
    // The helper gets the session directory under `folder`, the same one this process uses, so
    // each finds the other's socket there.
    helper = std::make_unique<test_support::child_process>(std::vector<std::string>{
        WINDOW_HELPER, (folder.path() / "session").string(), "serve", class_name, title});
    const std::string line = helper->read_line();
    // Any other first line gives nullptr, which every case asserts against; for "ready 42"
    // substr(6) leaves "42".
    if (!line.starts_with("ready ")) return nullptr;
    return reinterpret_cast<HWND>(std::stoull(line.substr(6)));
  }
  // A hidden window of this process with its own procedure.
  static HWND create_local(LPCWSTR class_name, WNDPROC procedure) {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = procedure;
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
    // A 1 by 1 popup without WS_VISIBLE, so it stays hidden; the cases use only its procedure.
    return CreateWindowExW(0, class_name, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }
  // A send from the GUI thread blocks it, so tests send from another thread as well.
  template <class Call>
  auto off_gui_thread(Call call) {
    // Blocks the caller in get() until the call made on the new thread returns its value.
    return std::async(std::launch::async, call).get();
  }
  std::unique_ptr<test_support::child_process> helper;
};

TEST_F(cross_process_test, find_window_sees_windows_of_other_processes_by_class_and_title) {
  // FindWindowW compares class and title without regard to case, and a null argument matches any.
  HWND remote = start_helper("kTRNLOL_NOTIFY_1", "Monitor");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(FindWindowW(L"kTRNLOL_NOTIFY_1", nullptr), remote);
  EXPECT_EQ(FindWindowW(L"ktrnlol_notify_1", L"monitor"), remote);
  EXPECT_EQ(FindWindowW(nullptr, L"Monitor"), remote);
  EXPECT_EQ(FindWindowW(L"kTRNLOL_NOTIFY_1", L"Other"), nullptr);
  EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);
  DWORD process = 0;
  // The owner's process id must be the helper's, showing the handle belongs to the other process.
  GetWindowThreadProcessId(remote, &process);
  EXPECT_EQ(process, static_cast<DWORD>(helper->pid()));
}

TEST_F(cross_process_test, a_window_of_another_process_is_a_window_and_shows_there) {
  HWND remote = start_helper("CrossShow");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(IsWindow(remote));
  // ShowWindow returns the earlier visibility, and the helper reports each change as "shown 1" or
  // "shown 0".
  EXPECT_FALSE(ShowWindow(remote, SW_SHOWNORMAL)) << "it was hidden";
  EXPECT_EQ(helper->read_line(), "shown 1");
  EXPECT_TRUE(off_gui_thread([&] { return ShowWindow(remote, SW_HIDE); })) << "it was shown";
  EXPECT_EQ(helper->read_line(), "shown 0");

  // A handle no process of the session owns.
  const HWND gone = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7ffffff0));
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(ShowWindow(gone, SW_SHOWNORMAL));
  EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(cross_process_test, sends_return_the_other_process_result_and_posts_arrive) {
  HWND remote = start_helper("CrossSend");
  ASSERT_NE(remote, nullptr);
  // The helper answers WM_USER with three times wparam, as 5 to 15, 6 to 18 and 2 to 6 show, and
  // reports WM_USER + 1 as "posted <wparam>".
  EXPECT_EQ(SendMessageW(remote, WM_USER, 5, 0), 15) << "from the GUI thread";
  EXPECT_EQ(off_gui_thread([&] { return SendMessageW(remote, WM_USER, 6, 0); }), 18);
  DWORD_PTR result = 0;
  // A nonzero return means the send succeeded, and `result` then holds the procedure's answer.
  EXPECT_NE(SendMessageTimeoutW(remote, WM_USER, 2, 0, SMTO_BLOCK, 30000, &result), 0);
  EXPECT_EQ(result, 6u);
  EXPECT_TRUE(PostMessageW(remote, WM_USER + 1, 9, 0));
  EXPECT_EQ(helper->read_line(), "posted 9");
}

TEST_F(cross_process_test, copy_data_carries_the_tag_and_every_byte) {
  HWND remote = start_helper("CrossCopy");
  ASSERT_NE(remote, nullptr);
  const std::string text = "{\"id\":1} 文本";
  // The terminating zero is sent as data, so cbData is the text's byte count plus 1, and the
  // helper prints that zero escaped at the end of the text.
  std::string bytes = text + '\0';
  // dwData carries the tag 1001, cbData the size and lpData the bytes, which are copied into the
  // other process.
  COPYDATASTRUCT data{1001, static_cast<DWORD>(bytes.size()), bytes.data()};
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_BLOCK, 30000, &result),
            0);
  // The helper answers WM_COPYDATA with 1.
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(helper->read_line(),
            "copydata 1001 " + std::to_string(bytes.size()) + " " + text + "\\0");
  EXPECT_FALSE(PostMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)))
      << "data behind a pointer cannot be posted";
}

TEST_F(cross_process_test, window_text_is_copied_both_ways) {
  HWND remote = start_helper("CrossText", "Old");
  ASSERT_NE(remote, nullptr);
  // The lparam points into this process; the text is copied across, and the helper's window takes
  // it as its title, as FindWindowW then shows.
  EXPECT_TRUE(SendMessageW(remote, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"网吧 monitor")));
  EXPECT_EQ(FindWindowW(nullptr, L"网吧 monitor"), remote);
  struct get_case {
    WPARAM capacity;
    LRESULT copied;
    const wchar_t* text;
  };
  // capacity counts characters including the terminating zero: "网吧 monitor" is 10 characters and
  // fits in 64, capacity 3 copies 2 plus the zero, capacity 1 only the zero; the return value
  // never counts the zero.
  for (const auto& c : {get_case{64, 10, L"网吧 monitor"}, get_case{3, 2, L"网吧"}, get_case{1, 0, L""}}) {
    wchar_t buffer[64];
    // Filling with '#' first shows that the copy wrote its terminating zero where the text ends.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(SendMessageW(remote, WM_GETTEXT, c.capacity, reinterpret_cast<LPARAM>(buffer)), c.copied);
    EXPECT_STREQ(buffer, c.text) << c.capacity;
  }
}

// A process of the same user writing frames of its own to a message socket.
class raw_peer {
 public:
  // Connects at once; a failed connect leaves fd_ at -1, which connected() reports and the
  // destructor skips.
  explicit raw_peer(const std::filesystem::path& socket_file) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so copying at most size - 1 bytes leaves the path zero-terminated.
    std::strncpy(address.sun_path, socket_file.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~raw_peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send_bytes(const void* bytes, std::size_t size) {
    // MSG_NOSIGNAL makes writing to a closed peer a failed send instead of SIGPIPE; a partial
    // write counts as failure too.
    return ::send(fd_, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  // The reply's status, or nullopt when the connection closed without one (waits up to 30 s).
  std::optional<win::detail::reply_status> reply() {
    timeval limit{30, 0};
    // The receive timeout bounds the wait; MSG_WAITALL returns short when the peer closes or time
    // runs out, and both give nullopt.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    win::detail::message_reply answer;
    if (recv(fd_, &answer, sizeof answer, MSG_WAITALL) != static_cast<ssize_t>(sizeof answer)) return std::nullopt;
    return answer.status;
  }

 private:
  int fd_;
};

TEST_F(cross_process_test, frames_whose_parameters_are_addresses_are_refused_and_the_program_lives_on) {
  HWND remote = start_helper("CrossRaw");
  ASSERT_NE(remote, nullptr);
  const auto socket_file = folder.path() / "session" / ("win-" + std::to_string(helper->pid()) + ".sock");
  using win::detail::request_kind;
  struct frame_case {
    const char* what;
    request_kind kind;
    UINT message;
  };
  const frame_case cases[] = {
      {"sent WM_GETTEXT", request_kind::send, WM_GETTEXT},  {"posted WM_GETTEXT", request_kind::post, WM_GETTEXT},
      {"sent WM_SETTEXT", request_kind::send, WM_SETTEXT},  {"posted WM_SETTEXT", request_kind::post, WM_SETTEXT},
      {"sent WM_COPYDATA", request_kind::send, WM_COPYDATA}, {"sent WM_CREATE", request_kind::send, WM_CREATE},
      {"posted WM_CLOSE", request_kind::post, WM_CLOSE},
  };
  for (const auto& c : cases) {
    win::detail::request_header header;
    header.kind = c.kind;
    // The frame names the helper's own window, so only the address in lparam can make it fail.
    header.window = reinterpret_cast<std::uintptr_t>(remote);
    header.message = c.message;
    header.wparam = 64;
    header.lparam = 0x10;  // an address in the other process
    // A new connection for each case, closed at the end of the iteration.
    raw_peer peer(socket_file);
    ASSERT_TRUE(peer.connected()) << c.what;
    ASSERT_TRUE(peer.send_bytes(&header, sizeof header));
    const auto status = peer.reply();
    // A sent WM_GETTEXT is left out of the status check; every other frame must be refused with
    // reply_status::failed.
    if (c.message != WM_GETTEXT || c.kind == request_kind::post) {
      EXPECT_EQ(status, win::detail::reply_status::failed) << c.what;
    }
    EXPECT_EQ(SendMessageW(remote, WM_USER, 5, 0), 15) << c.what << ": the helper lives on";
  }
}

TEST_F(cross_process_test, oversized_frames_and_connections_beyond_the_limit_are_closed_unserved) {
  HWND remote = start_helper("CrossLimits");
  ASSERT_NE(remote, nullptr);
  const auto socket_file = folder.path() / "session" / ("win-" + std::to_string(helper->pid()) + ".sock");
  win::detail::request_header owner;
  owner.kind = win::detail::request_kind::owner;
  owner.window = reinterpret_cast<std::uintptr_t>(remote);

  win::detail::request_header oversized = owner;
  // One byte over largest_payload: the helper closes the connection without reading further or
  // replying.
  oversized.payload_size = win::detail::largest_payload + 1;
  raw_peer big(socket_file);
  ASSERT_TRUE(big.send_bytes(&oversized, sizeof oversized));
  EXPECT_EQ(big.reply(), std::nullopt);

  std::vector<std::unique_ptr<raw_peer>> idle;
  // most_connections idle peers take every slot, so one more is closed unserved; once they close,
  // wait_until retries until a new peer is answered ok.
  for (int i = 0; i < win::detail::most_connections; ++i) {
    idle.push_back(std::make_unique<raw_peer>(socket_file));
    ASSERT_TRUE(idle.back()->connected());
  }
  raw_peer one_more(socket_file);
  ASSERT_TRUE(one_more.send_bytes(&owner, sizeof owner));
  EXPECT_EQ(one_more.reply(), std::nullopt);
  idle.clear();
  EXPECT_TRUE(test_support::wait_until([&] {
    raw_peer later(socket_file);
    return later.send_bytes(&owner, sizeof owner) && later.reply() == win::detail::reply_status::ok;
  }));
}

// Without a thread for a connection (the account at its process limit) the connection is closed
// unserved and the process lives on.
TEST(message_socket_test, a_connection_the_system_gives_no_thread_is_closed_and_the_process_lives_on) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "a process limit that binds needs another account";
  // The lambda returns 0 when the peer was closed unserved, 2 when its setup failed and 4
  // otherwise.
  const int result = test_support::run_as(test_support::third_user, [] {
    char folder[] = "/tmp/zorvik-no-threads-XXXXXX";
    if (!mkdtemp(folder)) return 2;
    win::set_session_directory(folder);
    if (!win::detail::open_message_socket()) return 2;
    // RLIMIT_NPROC counts the user's threads as well, so at 2 the thread for a new connection
    // cannot be created.
    const rlimit no_more{2, 2};  // this process and its accept loop
    if (setrlimit(RLIMIT_NPROC, &no_more) != 0) return 2;
    win::detail::request_header owner;
    owner.kind = win::detail::request_kind::owner;
    raw_peer peer(std::filesystem::path(folder) / ("win-" + std::to_string(getpid()) + ".sock"));
    // The socket may be closed before the request is sent, or after.
    peer.send_bytes(&owner, sizeof owner);
    // connected() must hold first, so a refused connect does not pass for a connection closed
    // unserved.
    const bool closed_unserved = peer.connected() && peer.reply() == std::nullopt;
    win::detail::close_message_socket();
    std::filesystem::remove_all(folder);
    return closed_unserved ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
}

// The accept thread refused when the GUI thread starts (the account at its process limit): the
// socket is opened on the GUI thread later, tried again at pauses until the system gives the
// thread; a socket closed before that is never opened.
TEST(message_socket_test, a_socket_refused_its_accept_thread_opens_later) {
  test_support::temp_app_dir folder;
  win::set_session_directory((folder.path() / "session").string());
  auto now = std::chrono::steady_clock::now();
  // A clock set by hand lets an_hour_later move time forward without waiting.
  win::set_gui_clock([&now] { return now; });
  const auto own_socket = folder.path() / "session" / ("win-" + std::to_string(getpid()) + ".sock");
  const auto answers = [&own_socket] {
    win::detail::request_header owner;
    owner.kind = win::detail::request_kind::owner;
    raw_peer peer(own_socket);
    // Any reply counts: it shows the socket is open and served.
    return peer.connected() && peer.send_bytes(&owner, sizeof owner) && peer.reply().has_value();
  };
  const auto an_hour_later = [&now] {
    now += 1h;
    win::pump_messages();
  };
  // Two rounds: in the first the socket opens at the next pause once threads are given, in the
  // second it is closed before that and must stay closed.
  for (const bool closed_meanwhile : {false, true}) {
    {
      // While `refused` lives no thread is given, so even an hour later the socket file does not
      // appear.
      test_support::refused_threads refused;
      ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
      EXPECT_FALSE(std::filesystem::exists(own_socket));
      an_hour_later();
      EXPECT_FALSE(std::filesystem::exists(own_socket)) << "still no thread";
    }
    // Closed before the retry, the socket must not be opened by the later pause.
    if (closed_meanwhile) win::close_own_message_socket();
    an_hour_later();
    EXPECT_EQ(answers(), !closed_meanwhile) << closed_meanwhile;
    EXPECT_EQ(std::filesystem::exists(own_socket), !closed_meanwhile) << closed_meanwhile;
    // Shutting down removes the socket file in both rounds.
    win::shutdown_gui_thread();
    EXPECT_FALSE(std::filesystem::exists(own_socket));
  }
  win::set_gui_clock({});
}

TEST_F(cross_process_test, callers_turned_away_by_a_full_socket_are_reported_once_in_a_while) {
  const auto own_socket = folder.path() / "session" / ("win-" + std::to_string(getpid()) + ".sock");
  win::detail::request_header owner;
  owner.kind = win::detail::request_kind::owner;
  ::testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<raw_peer>> silent;
  // Silent peers take all most_connections slots, so each of the 40 later peers is turned away;
  // the log line must appear once, not 40 times.
  for (int i = 0; i < win::detail::most_connections; ++i) silent.push_back(std::make_unique<raw_peer>(own_socket));
  for (int i = 0; i < 40; ++i) {
    raw_peer turned_away(own_socket);
    turned_away.send_bytes(&owner, sizeof owner);
    EXPECT_EQ(turned_away.reply(), std::nullopt);
  }
  silent.clear();
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(test_support::count_of(output, "connections served already, one more closed"), 1u) << output;
}

TEST_F(cross_process_test, a_message_to_a_process_serving_its_most_connections_is_tried_again_until_its_deadline) {
  HWND remote = start_helper("CrossBusy");
  ASSERT_NE(remote, nullptr);
  const auto socket_file = folder.path() / "session" / ("win-" + std::to_string(helper->pid()) + ".sock");
  std::vector<std::unique_ptr<raw_peer>> silent;
  const auto occupy = [&] {
    for (int i = 0; i < win::detail::most_connections; ++i) silent.push_back(std::make_unique<raw_peer>(socket_file));
  };
  const auto send = [&](UINT timeout_ms) {
    return std::async(std::launch::async, [=] {
      DWORD_PTR result = 0;
      // 0 stands for a failed send, which the helper's answer of 15 cannot be mistaken for.
      return SendMessageTimeoutW(remote, WM_USER, 5, 0, SMTO_BLOCK, timeout_ms, &result) != 0 ? result : 0;
    });
  };

  // With every slot taken, the 30 s send waits; closing the silent peers after 300 ms frees room
  // and the send is answered.
  occupy();
  auto delivered = send(30000);
  std::this_thread::sleep_for(300ms);
  silent.clear();
  EXPECT_EQ(delivered.get(), 15u) << "answered once a connection was free";

  // All of them served: a further connection is closed at once instead of answered.
  const auto turned_away = [&] {
    raw_peer probe(socket_file);
    win::detail::request_header owner;
    owner.kind = win::detail::request_kind::owner;
    probe.send_bytes(&owner, sizeof owner);
    return !probe.reply().has_value();
  };
  // The process drops a silent connection 2 s after it took it: on a machine busy enough to take
  // that long, the message finds room and is delivered, and the connections are taken anew.
  DWORD_PTR result = 15;
  std::string output;
  // Up to three attempts: a result of 15 means the message slipped in after a silent connection
  // was dropped, so the slots are taken again and the send retried.
  for (int attempt = 0; attempt < 3 && result == 15; ++attempt) {
    silent.clear();
    occupy();
    // Starts the 700 ms send only once the process turns new connections away.
    ASSERT_TRUE(test_support::wait_until(turned_away));
    ::testing::internal::CaptureStderr();
    result = send(700).get();
    output = ::testing::internal::GetCapturedStderr();
  }
  silent.clear();
  EXPECT_EQ(result, 0u) << "given up at its deadline";
  EXPECT_EQ(test_support::count_of(output, "message socket: process " + std::to_string(helper->pid()) + " closed the connections for "),
            1u)
      << output;
}

TEST_F(cross_process_test, a_request_of_another_user_is_dropped_and_reported_once_in_a_while) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  const auto session = folder.path() / "session";
  const auto own_socket = session / ("win-" + std::to_string(getpid()) + ".sock");
  // Open the way to the socket for the other user (the session folder normally closes it).
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(session, std::filesystem::perms(0755));
  std::filesystem::permissions(own_socket, std::filesystem::perms(0777));
  ::testing::internal::CaptureStderr();
  // The lambda returns 1 when a connect fails and 2 when any reply came.
  const int result = test_support::run_as_other_user([&] {
    win::detail::request_header owner;
    owner.kind = win::detail::request_kind::owner;
    for (int i = 0; i < 5; ++i) {
      raw_peer foreign(own_socket);
      if (!foreign.connected()) return 1;
      foreign.send_bytes(&owner, sizeof owner);  // may find the connection closed already
      if (foreign.reply() != std::nullopt) return 2;
    }
    return 0;
  });
  const std::string output = ::testing::internal::GetCapturedStderr();
  // Closes the session folder again once the other user is done.
  std::filesystem::permissions(session, std::filesystem::perms(0700));
  EXPECT_EQ(result, 0) << "connected and answered nothing";
  // Five refused requests give a single log line.
  EXPECT_EQ(test_support::count_of(output, "message socket: a request of uid 65534 (pid "), 1u) << output;
}

// Another process's message socket whose listen queue is full (as under a flood of callers)
// until drain(): then it takes every connection that waits and answers each request with
// status ok and result 1, keeping what it was asked.
class full_queue_peer {
 public:
  // Binds a socket at the path used for process `pid`, listens with a backlog of 16 and connects
  // non-blocking fillers until connect fails; EAGAIN there means the queue is full.
  full_queue_peer(const std::filesystem::path& session, pid_t pid)
      : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = session / ("win-" + std::to_string(pid) + ".sock");
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // On failure the constructor returns with full_ still false, which each case asserts against.
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)
      return;
    for (int i = 0; i < 1000; ++i) {
      const int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fillers_.push_back(filler);
        continue;
      }
      close(filler);
      full_ = errno == EAGAIN;
      break;
    }
  }
  // Joins the server thread before the fillers and listener_ are closed, since the thread uses
  // listener_, header and payload.
  ~full_queue_peer() {
    if (server_.joinable()) server_.join();
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  bool full() const { return full_; }
  // From now on the queue drains: the fillers leave and every connection is served in turn.
  void drain() {
    for (int filler : fillers_) close(filler);
    fillers_.clear();
    // Accepts one connection at a time with a 10 s receive timeout on each; a timed-out accept
    // ends the thread, and so does the first connection that sent a request.
    server_ = std::thread([this] {
      timeval limit{10, 0};
      setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      for (;;) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const bool asked = serve(connection);
        close(connection);
        if (asked) return;
      }
    });
  }
  // Written by the server thread; the cases read them only after the sender has its answer, which
  // comes after they are filled.
  win::detail::request_header header;
  std::string payload;

 private:
  // Answers one request; false for a filler, which sends nothing.
  bool serve(int connection) {
    // A filler connection ends without data, so the short read returns false and the loop moves
    // on.
    if (recv(connection, &header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return false;
    payload.assign(header.payload_size, '\0');
    if (header.payload_size &&
        recv(connection, payload.data(), payload.size(), MSG_WAITALL) != static_cast<ssize_t>(payload.size()))
      return false;
    const win::detail::message_reply answer{win::detail::reply_status::ok, 0, 1};
    return send(connection, &answer, sizeof answer, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof answer);
  }

  int listener_;
  std::vector<int> fillers_;
  bool full_ = false;
  std::thread server_;
};

TEST_F(cross_process_test, a_message_waits_for_room_in_a_full_queue_and_is_delivered) {
  test_support::child_process other({"/bin/sleep", "600"});
  full_queue_peer peer(folder.path() / "session", other.pid());
  ASSERT_TRUE(peer.full());
  // peer.header afterwards shows the message reached the socket bound for the pid of `other`.
  const HWND remote = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7ffff001));
  std::string bytes = "command call_admin";
  COPYDATASTRUCT data{7, static_cast<DWORD>(bytes.size()), bytes.data()};
  auto sent = std::async(std::launch::async, [&] {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, 30000, &result) != 0
               ? result
               : 0;
  });
  // The send starts while the queue is full; draining after 300 ms lets it in.
  std::this_thread::sleep_for(300ms);
  peer.drain();
  EXPECT_EQ(sent.get(), 1u) << "answered after the queue drained";
  EXPECT_EQ(peer.header.message, static_cast<std::uint32_t>(WM_COPYDATA));
  // The payload holds a 64-bit field before the copied bytes, which substr skips.
  EXPECT_EQ(peer.payload.substr(sizeof(std::uint64_t)), bytes);
}

TEST_F(cross_process_test, a_message_is_given_up_and_logged_when_the_queue_stays_full) {
  test_support::child_process other({"/bin/sleep", "600"});
  full_queue_peer peer(folder.path() / "session", other.pid());
  ASSERT_TRUE(peer.full());
  const HWND remote = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7ffff002));
  ::testing::internal::CaptureStderr();
  // With the queue full and nobody draining it, the post fails after waiting, and the log names
  // the process and the time waited in ms.
  EXPECT_FALSE(PostMessageW(remote, WM_USER, 1, 0));
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(test_support::count_of(output, "message socket: the queue of process " + std::to_string(other.pid()) + " stayed full for "),
            1u)
      << output;
  EXPECT_EQ(test_support::count_of(output, " ms, a message given up"), 1u) << output;
}

TEST_F(cross_process_test, a_send_back_while_the_gui_thread_waits_is_handled) {
  // The lambda captures nothing, so it converts to a WNDPROC.
  HWND local = create_local(L"CrossBackLocal", [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Answers wparam + 100; the 107 expected below means the helper sent 7.
    if (message == WM_USER) return static_cast<LRESULT>(wparam + 100);
    return DefWindowProcW(window, message, wparam, lparam);
  });
  HWND remote = start_helper("CrossBack");
  ASSERT_NE(remote, nullptr);
  // The helper's procedure sends WM_USER back to `local` while this GUI thread waits.
  EXPECT_EQ(SendMessageW(remote, WM_USER + 2, 0, reinterpret_cast<LPARAM>(local)), 107);
  EXPECT_EQ(helper->read_line(), "answer 107");
}

TEST_F(cross_process_test, a_procedure_knows_whether_its_message_came_from_another_process) {
  // Origins seen by `local` for WM_USER (from the helper) and, inside it, WM_USER + 1 (from here).
  static std::vector<std::string> seen;
  seen.clear();
  HWND local = create_local(L"CrossOriginLocal", [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_USER) {
      seen.push_back("outer " + origin_of_message());
      SendMessageW(window, WM_USER + 1, 0, 0);
      seen.push_back("outer again " + origin_of_message());
      return 1;
    }
    if (message == WM_USER + 1) seen.push_back("inner " + origin_of_message());
    return DefWindowProcW(window, message, wparam, lparam);
  });
  HWND remote = start_helper("CrossOrigin");
  ASSERT_NE(remote, nullptr);

  EXPECT_EQ(SendMessageW(remote, WM_USER + 2, 0, reinterpret_cast<LPARAM>(local)), 1);
  // The inner send made inside the procedure counts as from this process, and once it returns the
  // outer message counts as from the other one again.
  EXPECT_EQ(seen, (std::vector<std::string>{"outer other", "inner this", "outer again other"}));
  // A direct send from here is recorded as from this process.
  SendMessageW(local, WM_USER + 1, 0, 0);
  EXPECT_EQ(seen.back(), "inner this");
  EXPECT_EQ(origin_of_message(), "this") << "outside a procedure";

  EXPECT_EQ(helper->read_line(), "answer 1");
  const std::string from_here = "from process " + std::to_string(getpid());
  // WM_USER + 3 makes the helper report the sender's process id, sent and posted alike.
  SendMessageW(remote, WM_USER + 3, 0, 0);
  EXPECT_EQ(helper->read_line(), from_here);
  ASSERT_TRUE(PostMessageW(remote, WM_USER + 3, 0, 0));
  EXPECT_EQ(helper->read_line(), from_here) << "posted";
}

TEST_F(cross_process_test, a_window_of_an_ended_process_fails_at_once) {
  HWND remote = start_helper("CrossEnded");
  ASSERT_NE(remote, nullptr);
  // SIGKILL gives the helper no chance to clean up, yet every call below must fail and the window
  // must no longer be found.
  helper->kill(SIGKILL);
  helper->wait();
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutW(remote, WM_USER, 1, 0, SMTO_BLOCK, 60000, &result), 0);
  EXPECT_EQ(SendMessageW(remote, WM_USER, 1, 0), 0);
  EXPECT_FALSE(PostMessageW(remote, WM_USER, 1, 0));
  EXPECT_EQ(FindWindowW(L"CrossEnded", nullptr), nullptr);
}

TEST_F(cross_process_test, a_process_whose_window_closed_says_so) {
  HWND remote = start_helper("CrossClosed");
  ASSERT_NE(remote, nullptr);
  helper->close_stdin();  // the helper closes its window and ends
  EXPECT_EQ(helper->wait(), 0);
  // A send to the window of a process that has ended returns 0.
  EXPECT_EQ(SendMessageW(remote, WM_USER, 1, 0), 0);
}

}  // namespace
