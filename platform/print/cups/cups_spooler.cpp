// The spooler backend over libcups. Every call opens its own connection to the process's
// print server, with a time-out of a few seconds, so that a hung daemon counts as not
// answering instead of holding the caller (libcups keeps its server per thread).
#include <cups/cups.h>

#include <memory>
#include <mutex>

#include "platform/print/cups/pdf_document.h"
#include "platform/print/detail/spooler_access.h"
#include "platform/print/spooler.h"

namespace print {

namespace {

// Passed to httpConnect2 in milliseconds; the request time-out below is in seconds, for
// httpSetTimeout.
constexpr int connect_timeout_ms = 3000;
constexpr double request_timeout_s = 5.0;

std::mutex server_mutex;
// Shared by print_server and set_print_server under server_mutex.
std::string chosen_server;  // "" until set or looked up

// Looks up cupsServer() only while nothing is chosen, then keeps returning the same value until
// set_print_server changes it.
std::string print_server() {
  const std::lock_guard<std::mutex> lock(server_mutex);
  if (chosen_server.empty()) chosen_server = cupsServer();
  return chosen_server;
}

struct http_close {
  void operator()(http_t* http) const { httpClose(http); }
};
using connection = std::unique_ptr<http_t, http_close>;
struct ipp_release {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using ipp_message = std::unique_ptr<ipp_t, ipp_release>;

// Returning 0 from the time-out callback makes libcups abandon the request instead of waiting
// again.
int give_up(http_t*, void*) { return 0; }

// A connection to the print server; null with the error when it does not answer.
connection connect(detail::spooler_error& error) {
  const std::string server = print_server();
  std::string host = server;
  int port = ippPort();
  // Splits "host:port" at the last colon. "printhost:631" gives host "printhost" and port 631, and
  // "[::1]:8631" gives "[::1]" and 8631. A leading '/' (a socket path) or a ']' after the colon,
  // as in "[::1]", keeps the whole string as host with ippPort().
  const auto colon = server.rfind(':');
  if (!server.empty() && server.front() != '/' && colon != std::string::npos &&
      server.find(']', colon) == std::string::npos) {
    host = server.substr(0, colon);
    port = std::atoi(server.c_str() + colon + 1);
  }
  connection http(
      httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, connect_timeout_ms, nullptr));
  if (!http) {
    error = {true, "the print server " + server + " does not answer"};
    return nullptr;
  }
  httpSetTimeout(http.get(), request_timeout_s, give_up, nullptr);
  return http;
}

// Only a service-unavailable or internal status counts as unreachable; cupsLastError reports the
// last request made on this thread.
void fail_from_last_request(detail::spooler_error& error) {
  const ipp_status_t status = cupsLastError();
  error.unreachable = status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
  error.text = cupsLastErrorString();
}

std::string printer_uri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  // The path is /printers/<queue> with every character that needs it escaped; the host part is
  // always localhost, whichever server the connection reaches.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
  return uri;
}

// Each name here has a branch in read_queue; others the server sends are skipped.
const char* const printer_attributes[] = {
    "printer-name",     "printer-type", "printer-state", "printer-is-accepting-jobs", "printer-resolution-default",
    "media-col-default"};

ipp_message printer_request(ipp_op_t operation) {
  ipp_message request(ippNewRequest(operation));
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(printer_attributes)), nullptr, printer_attributes);
  return request;
}

// Dots per centimetre are rounded to dots per inch: 118 gives 118 × 2.54 + 0.5 = 300.22, truncated
// to 300.
int dots_per_inch(int value, ipp_res_t units) {
  return units == IPP_RES_PER_CM ? static_cast<int>(value * 2.54 + 0.5) : value;
}

// Follows the first media collection to media-size and its x and y dimensions; if any step is
// missing, facts keep their earlier values. The numbers are stored as IPP gives them.
void read_media(ipp_attribute_t* media_col, detail::queue_facts& facts) {
  ipp_t* media = ippGetCollection(media_col, 0);
  ipp_attribute_t* size = media == nullptr ? nullptr : ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION);
  ipp_t* dimensions = size == nullptr ? nullptr : ippGetCollection(size, 0);
  if (dimensions == nullptr) return;
  ipp_attribute_t* x = ippFindAttribute(dimensions, "x-dimension", IPP_TAG_INTEGER);
  ipp_attribute_t* y = ippFindAttribute(dimensions, "y-dimension", IPP_TAG_INTEGER);
  if (x == nullptr || y == nullptr) return;
  facts.media_width = ippGetInteger(x, 0);
  facts.media_length = ippGetInteger(y, 0);
}

// The facts of the printer whose attributes start at `attribute`; stops at the group's end.
detail::queue_facts read_queue(ipp_t* response, ipp_attribute_t*& attribute) {
  detail::queue_facts facts;
  // attribute is advanced by reference, so on return the caller sits on the first attribute after
  // this printer's group, a separator or the next group.
  for (; attribute != nullptr && ippGetGroupTag(attribute) == IPP_TAG_PRINTER; attribute = ippNextAttribute(response)) {
    const std::string name = ippGetName(attribute) ? ippGetName(attribute) : "";
    if (name == "printer-name")
      facts.name = ippGetString(attribute, 0, nullptr);
    else if (name == "printer-type")
      facts.remote = (ippGetInteger(attribute, 0) & CUPS_PRINTER_REMOTE) != 0;
    else if (name == "printer-state")
      facts.stopped = ippGetInteger(attribute, 0) == IPP_PSTATE_STOPPED;
    else if (name == "printer-is-accepting-jobs")
      facts.accepting_jobs = ippGetBoolean(attribute, 0) != 0;
    else if (name == "printer-resolution-default") {
      int y = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      const int x = ippGetResolution(attribute, 0, &y, &units);
      facts.dpi_x = dots_per_inch(x, units);
      facts.dpi_y = dots_per_inch(y, units);
    } else if (name == "media-col-default")
      read_media(attribute, facts);
  }
  return facts;
}

// Skips attributes outside printer groups, such as the operation group and separators. Each
// printer group yields one facts value, and groups without a name are dropped. read_queue always
// advances at least once, so the loop ends.
std::vector<detail::queue_facts> read_queues(ipp_t* response) {
  std::vector<detail::queue_facts> queues;
  ipp_attribute_t* attribute = ippFirstAttribute(response);
  while (attribute != nullptr) {
    if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
      attribute = ippNextAttribute(response);
      continue;
    }
    detail::queue_facts facts = read_queue(response, attribute);
    if (!facts.name.empty()) queues.push_back(std::move(facts));
  }
  return queues;
}

// The response of a request that succeeded; null with the error otherwise (`not_found` tells
// whether the server answered "not found").
ipp_message send(http_t* http, ipp_message request, const char* resource, detail::spooler_error& error,
                 bool* not_found = nullptr) {
  // cupsDoRequest takes the request and frees it, hence release. Statuses up to
  // IPP_STATUS_OK_CONFLICTING are the successful range.
  ipp_message response(cupsDoRequest(http, request.release(), resource));
  if (response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING) return response;
  if (not_found != nullptr) *not_found = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  fail_from_last_request(error);
  return nullptr;
}

class cups_spooler final : public detail::spooler_backend {
 public:
  std::vector<detail::queue_facts> queues(detail::spooler_error& error) override {
    connection http = connect(error);
    if (!http) return {};
    bool not_found = false;
    ipp_message response = send(http.get(), printer_request(IPP_OP_CUPS_GET_PRINTERS), "/", error, &not_found);
    if (!response) {
      // A not-found answer is treated as success with no queues, so the error is cleared.
      if (not_found) error = {};  // a server without queues
      return {};
    }
    return read_queues(response.get());
  }

  std::optional<detail::queue_facts> queue(const std::string& name, detail::spooler_error& error) override {
    connection http = connect(error);
    if (!http) return std::nullopt;
    ipp_message request = printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(name).c_str());
    ipp_message response = send(http.get(), std::move(request), "/", error);
    if (!response) return std::nullopt;
    // Returns the first printer group of the response, or nothing when it has none with a name.
    std::vector<detail::queue_facts> found = read_queues(response.get());
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  std::string default_queue() override {
    detail::spooler_error error;
    connection http = connect(error);
    if (!http) return {};
    // A null name asks for the default destination. Errors are dropped, and "" means no default or
    // no server.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
    const std::string name = dest != nullptr ? dest->name : "";
    cupsFreeDests(dest != nullptr ? 1 : 0, dest);
    return name;
  }

  std::optional<detail::job_state> job_state_of(const std::string& queue, int job_id) override {
    detail::spooler_error error;
    connection http = connect(error);
    if (!http) return std::nullopt;
    ipp_message request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(queue).c_str());
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_message response = send(http.get(), std::move(request), "/", error);
    ipp_attribute_t* state = response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    if (state == nullptr) return std::nullopt;
    switch (ippGetInteger(state, 0)) {
      case IPP_JSTATE_PENDING:
        return detail::job_state::pending;
      case IPP_JSTATE_HELD:
        return detail::job_state::held;
      case IPP_JSTATE_PROCESSING:
        return detail::job_state::processing;
      case IPP_JSTATE_STOPPED:
        return detail::job_state::processing_stopped;
      case IPP_JSTATE_CANCELED:
        return detail::job_state::canceled;
      case IPP_JSTATE_ABORTED:
        return detail::job_state::aborted;
      // IPP_JSTATE_COMPLETED and any state not listed above both become completed.
      default:
        return detail::job_state::completed;
    }
  }

  int create_job(const std::string& queue, const detail::print_document& document,
                 detail::spooler_error& error) override {
    connection http = connect(error);
    if (!http) return 0;
    cups_option_t* options = nullptr;
    int count = 0;
    // cupsAddOption returns the new count and may reallocate options, which is freed right after
    // the job is created.
    for (const auto& [name, value] : document.options)
      count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const int job_id = cupsCreateJob(http.get(), queue.c_str(), document.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    // A failed connection returns 0 with the connect error; a refused job returns the server's
    // value with the last request's error.
    if (job_id <= 0) fail_from_last_request(error);
    return job_id;
  }

  bool send_document(const std::string& queue, int job_id, const detail::print_document& document,
                     detail::spooler_error& error) override {
    // The PDF is built before connecting, so a document that cannot be made never opens a
    // connection.
    const std::optional<std::string> pdf = detail::pdf_document(document.pages);
    if (!pdf) {
      error = {false, "the document could not be made"};
      return false;
    }
    connection http = connect(error);
    if (!http) return false;
    // The final 1 marks this as the job's last document. Streaming expects HTTP_STATUS_CONTINUE
    // after both the start and the write.
    if (cupsStartDocument(http.get(), queue.c_str(), job_id, document.title.c_str(), CUPS_FORMAT_PDF, 1) !=
            HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(http.get(), pdf->data(), pdf->size()) != HTTP_STATUS_CONTINUE) {
      fail_from_last_request(error);
      // When libcups has no IPP error text, the HTTP status text stands in.
      if (error.text.empty()) error.text = httpStatus(httpGetStatus(http.get()));
      return false;
    }
    if (cupsFinishDocument(http.get(), queue.c_str()) > IPP_STATUS_OK_CONFLICTING) {
      fail_from_last_request(error);
      return false;
    }
    return true;
  }

  void cancel_job(const std::string& queue, int job_id) override {
    detail::spooler_error error;
    // Best effort: connection and cancel failures are ignored, and the 0 asks for no purge.
    if (connection http = connect(error)) cupsCancelJob2(http.get(), queue.c_str(), job_id, 0);
  }
};

}  // namespace

// One instance serves every caller, built on first use.
detail::spooler_backend& detail::cups_backend() {
  static cups_spooler instance;
  return instance;
}

void set_print_server(const std::string& server) {
  const std::lock_guard<std::mutex> lock(server_mutex);
  // Takes effect at the next connect; an empty string makes print_server look up cupsServer()
  // again.
  chosen_server = server;
}

}  // namespace print
