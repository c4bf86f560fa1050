// The spooler contract on the CUPS backend, against a private print server. A job's outcome is
// read from its queue's output file (pdfinfo, pdfimages) and the server's job attributes.
#include <cups/cups.h>

#include <cmath>

#include "platform/print/tests/spooler_contract.h"
#include "tests/support/printed_output.h"
#include "tests/support/test_print_server.h"

namespace {

using spooler_contract::printed_job;
using test_support::test_print_server;

// A job's text attributes as the server keeps them.
struct job_facts {
  // 0 when the response has no job-state. The states are compared against IPP job-state values in
  // printed().
  int state = 0;
  std::string name;
  std::optional<std::string> media;
};

// Asks the server at the socket path for one job's state, name and media. Returns nullopt when the
// connection or the request fails; attributes missing from the response keep their defaults.
std::optional<job_facts> read_job(const std::string& socket, int job_id) {
  // The socket path serves as the host with port 0: unencrypted, blocking, with a 5000 ms timeout.
  http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) return std::nullopt;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  // The job's owner: the server keeps the job's name private to it.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* response = cupsDoRequest(http, request, "/");
  // The response is separate from the connection, so closing the connection first leaves it
  // readable.
  httpClose(http);
  if (response == nullptr) return std::nullopt;
  job_facts facts;
  if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
    facts.state = ippGetInteger(state, 0);
  if (ipp_attribute_t* name = ippFindAttribute(response, "job-name", IPP_TAG_ZERO))
    facts.name = ippGetString(name, 0, nullptr);
  if (ipp_attribute_t* media = ippFindAttribute(response, "media", IPP_TAG_ZERO))
    facts.media = ippGetString(media, 0, nullptr);
  ippDelete(response);
  return facts;
}

// A page length in dots at the fixture printer's 203 dpi.
int dots(double mm) { return static_cast<int>(std::lround(mm * 203 / 25.4)); }

// Backs the contract with one real print server per suite, held in a static member. Each World
// forwards queue and job changes to it.
struct cups_world {
  // Starts the server and points the print calls at its socket; tear_down_suite reverses both in
  // the opposite order.
  static void set_up_suite() {
    server.start();
    print::set_print_server(server->socket_path());
  }
  static void tear_down_suite() {
    print::set_print_server("");
    server.stop();
  }

  // Built for each case. A server that failed to start fails every case and names its log folder.
  cups_world() { EXPECT_TRUE(server->started()) << "cupsd did not start; see " << server->folder() / "log"; }

  bool add_queue(const std::string& name) { return server->add_queue(name); }
  bool disable(const std::string& name) { return server->disable(name); }
  bool enable(const std::string& name) { return server->enable(name); }
  bool reject(const std::string& name) { return server->reject(name); }
  bool accept(const std::string& name) { return server->accept(name); }
  bool delete_queue(const std::string& name) { return server->delete_queue(name); }
  bool set_default(const std::string& name) { return server->set_default(name); }
  bool hold_job(int job) { return server->hold_job(job); }
  bool release_job(int job) { return server->release_job(job); }

  template <class Calls>
  void with_unreachable_server(Calls calls) {
    // A socket path inside the server's folder where nothing listens. The real socket is restored
    // once calls returns.
    print::set_print_server((server->folder() / "nobody-listens.sock").string());
    calls();
    print::set_print_server(server->socket_path());
  }
  template <class Calls>
  void with_empty_server(Calls calls) {
    // A second server with no queues. If it did not start, the ASSERT returns before calls runs.
    test_print_server empty;
    ASSERT_TRUE(empty.started());
    print::set_print_server(empty.socket_path());
    calls();
    print::set_print_server(server->socket_path());
  }

  // Polls until the job reaches a terminal IPP state (canceled, aborted or completed). It gives a
  // result only for a completed job whose output PDF can be read.
  std::optional<printed_job> printed(const std::string& queue, int job_id) {
    std::optional<job_facts> job;
    const bool ended = test_support::wait_until([&] {
      job = read_job(server->socket_path(), job_id);
      return job && job->state >= IPP_JSTATE_CANCELED;
    });
    if (!ended || job->state != IPP_JSTATE_COMPLETED) return std::nullopt;
    const auto pdf = test_support::read_pdf(*server, server->output_file(queue));
    if (!pdf) return std::nullopt;
    // PDF sizes in millimetres become dots at 203 dpi; for example, 80 mm gives 639.
    return printed_job{pdf->pages,
                       dots(pdf->width_mm),
                       dots(pdf->height_mm),
                       test_support::first_image(*server, server->output_file(queue)),
                       job->name,
                       job->media};
  }

  static inline test_support::suite_print_server server;
};

}  // namespace

namespace spooler_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(spooler_cups, spooler_contract_test, cups_world);
}  // namespace spooler_contract
