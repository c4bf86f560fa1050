// What only the CUPS backend shows: a queue with CUPS's real filter chain, and a server that
// accepts connections but never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/print/print_dc.h"
#include "platform/print/tests/print_checks.h"
#include "tests/support/printed_output.h"
#include "tests/support/test_print_server.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::test_print_server;

class cups_spooler_test : public ::testing::Test {
 protected:
  // One server serves the whole suite; SetUp's assert makes each test fail when it did not start.
  static void SetUpTestSuite() { server.start(); }
  static void TearDownTestSuite() { server.stop(); }
  void SetUp() override {
    ASSERT_TRUE(server->started());
    // Points the spooler calls at this server's socket. TearDown sets it back to empty, which
    // leaves the choice to the client library.
    print::set_print_server(server->socket_path());
  }
  void TearDown() override { print::set_print_server(""); }

  static inline test_support::suite_print_server server;
};

TEST_F(cups_spooler_test, the_generic_pdf_printer_keeps_the_picture_unchanged) {
  ASSERT_TRUE(server->add_pdf_printer_queue("generic_pdf"));
  const print::grey_image picture = spooler_contract::test_picture(576, 300);
  const int job = spooler_contract::print_one_page({"generic_pdf", &picture});
  ASSERT_GT(job, 0);
  // The output is read only after the job has left the spooler, and is then polled until the file
  // holds bytes.
  ASSERT_TRUE(test_support::wait_until([&] { return !spooler_contract::job_in_spooler("generic_pdf", job); }));
  const std::filesystem::path output = server->output_file("generic_pdf");
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::file_size(output) > 0; }));
  // The first embedded picture must equal the 576x300 original dot for dot, so the filter chain
  // neither scaled nor changed it.
  EXPECT_TRUE(spooler_contract::same_pixels(test_support::first_image(*server, output), picture));
}

TEST_F(cups_spooler_test, a_restarted_server_keeps_its_queues_and_job_numbers) {
  ASSERT_TRUE(server->add_queue("restart_q"));
  const print::grey_image picture = spooler_contract::test_picture(100, 40);
  const int first = spooler_contract::print_one_page({"restart_q", &picture});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return !spooler_contract::job_in_spooler("restart_q", first); }));

  // With the server down, opening a queue must fail as unreachable, not as an unknown printer.
  server->stop();
  std::wstring name = L"restart_q";
  HANDLE printer = nullptr;
  EXPECT_FALSE(print::OpenPrinterW(name.data(), &printer, nullptr));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

  ASSERT_TRUE(server->start());
  ASSERT_TRUE(print::OpenPrinterW(name.data(), &printer, nullptr));
  print::ClosePrinter(printer);
  // A later job id above the first shows that numbering went on after the restart.
  EXPECT_GT(spooler_contract::print_one_page({"restart_q", &picture}), first);
}

// A socket whose backlog takes connections that nobody ever answers.
class silent_socket {
 public:
  explicit silent_socket(const std::filesystem::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds, so the zeroed address keeps a terminating
    // zero.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // The backlog lets connections complete without accept ever being called, so the client waits
    // for an answer that never comes.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 16) == 0;
  }
  ~silent_socket() {
    close(fd_);
    // Removes the socket file so the path can be bound again.
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(cups_spooler_test, a_server_that_never_answers_counts_as_unreachable) {
  const silent_socket silent(server->folder() / "silent.sock");
  ASSERT_TRUE(silent.bound());
  print::set_print_server((server->folder() / "silent.sock").string());
  std::wstring name = L"any";
  HANDLE printer = nullptr;
  EXPECT_FALSE(print::OpenPrinterW(name.data(), &printer, nullptr));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
