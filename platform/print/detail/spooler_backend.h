#pragma once
// Where print jobs go: the CUPS server of the process (cups/) or the fake spooler of unit tests
// (fake/). The Windows-shaped calls (spooler.h, print_dc.h) map the facts these give; every
// call may come from any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/print/detail/printed_page.h"

namespace print::detail {

// A queue as the server reports it. Sizes in hundredths of a millimetre, 0 when not reported.
struct queue_facts {
  std::string name;  // UTF-8
  bool remote = false;
  bool stopped = false;
  bool accepting_jobs = true;
  int dpi_x = 0;  // 0 when not reported
  int dpi_y = 0;
  int media_width = 0;
  int media_length = 0;
};

enum class job_state { pending, held, processing, processing_stopped, completed, canceled, aborted };

// A document as the server receives it: its pages and the job's options.
struct print_document {
  std::string title;  // UTF-8
  std::vector<printed_page> pages;
  std::vector<std::pair<std::string, std::string>> options;
};

// A failed call: whether the server answered, and its text.
struct spooler_error {
  bool unreachable = false;
  std::string text;
};

class spooler_backend {
 public:
  virtual ~spooler_backend() = default;
  // The server's queues in its order (empty when it has none), or its error.
  virtual std::vector<queue_facts> queues(spooler_error& error) = 0;
  // One queue; nullopt with the error when there is no such queue or no answer.
  virtual std::optional<queue_facts> queue(const std::string& name, spooler_error& error) = 0;
  // The user's default queue; "" when there is none.
  virtual std::string default_queue() = 0;
  // The job's state; nullopt when the server has no such job or does not answer.
  virtual std::optional<job_state> job_state_of(const std::string& queue, int job_id) = 0;
  // A new job with no document yet; its id, or 0 with the error.
  virtual int create_job(const std::string& queue, const print_document& document, spooler_error& error) = 0;
  // Sends the pages of a created job as its one document; false with the error.
  virtual bool send_document(const std::string& queue, int job_id, const print_document& document,
                             spooler_error& error) = 0;
  virtual void cancel_job(const std::string& queue, int job_id) = 0;
};

// The backend the calls use; null restores the CUPS backend. Returns the one it replaces.
spooler_backend* set_spooler_backend(spooler_backend* backend);

}  // namespace print::detail
