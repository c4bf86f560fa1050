#pragma once
// A scriptable spooler for unit tests: printers with their states, a default printer, jobs with
// their states, every document it was given with its pages' pixels, and failures to inject.
// While it lives, every spooler and DC call goes to it; it puts back the backend it replaced.
// Thread-safe: workers may print while the test changes states.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/print/detail/spooler_backend.h"

namespace print {

class fake_spooler final : public detail::spooler_backend {
 public:
  using job_state = detail::job_state;

  struct printer {
    std::string name;  // UTF-8
    bool remote = false;
    bool stopped = false;  // disabled, or stopped after a device error
    bool accepting_jobs = true;
    int dpi = 203;           // 0: the queue reports none
    int media_width = 8000;  // hundredths of a millimetre; 0: none reported
    int media_length = 29700;
  };

  struct recorded_job {
    int id = 0;
    std::string printer;
    std::string title;
    job_state state = job_state::pending;
    bool document_sent = false;
    std::vector<detail::printed_page> pages;
    std::vector<std::pair<std::string, std::string>> options;

    // The value of option `name`; nullopt when the job has none.
    std::optional<std::string> option(const std::string& name) const;
  };

  fake_spooler();
  ~fake_spooler() override;
  fake_spooler(const fake_spooler&) = delete;
  fake_spooler& operator=(const fake_spooler&) = delete;

  // ---- the script ----
  void add_printer(const printer& added);        // appended to the enumeration order
  void remove_printer(const std::string& name);  // cancels its unfinished jobs
  // Changes a printer in place; nothing happens when there is no such printer. A stopped
  // printer keeps the jobs sent to it pending; starting it again lets them take the sent state.
  void set_stopped(const std::string& name, bool stopped);
  void set_accepting_jobs(const std::string& name, bool accepting);
  void set_default(const std::string& name);  // "" for none
  // Unreachable: every call fails as a server that does not answer.
  void set_reachable(bool reachable);
  // A job whose document arrived takes `state` (completed by default; pending, held or
  // processing keep it in the spooler). A job without its document yet is pending.
  void set_sent_job_state(job_state state);
  void set_job_state(int job_id, job_state state);
  // The next job creation, or the next document sent, fails with `text`.
  void fail_next_create(const std::string& text);
  void fail_next_send(const std::string& text);

  // ---- what happened ----
  std::vector<recorded_job> jobs() const;  // in creation order
  std::optional<recorded_job> last_job() const;
  std::vector<int> cancelled_job_ids() const;

  // ---- detail::spooler_backend ----
  std::vector<detail::queue_facts> queues(detail::spooler_error& error) override;
  std::optional<detail::queue_facts> queue(const std::string& name, detail::spooler_error& error) override;
  std::string default_queue() override;
  std::optional<job_state> job_state_of(const std::string& queue, int job_id) override;
  int create_job(const std::string& queue, const detail::print_document& document,
                 detail::spooler_error& error) override;
  bool send_document(const std::string& queue, int job_id, const detail::print_document& document,
                     detail::spooler_error& error) override;
  void cancel_job(const std::string& queue, int job_id) override;

 private:
  printer* find_printer(const std::string& name);
  recorded_job* find_job(int job_id);
  bool answers(detail::spooler_error& error) const;

  mutable std::mutex mutex_;
  std::vector<printer> printers_;
  std::vector<recorded_job> jobs_;
  std::vector<int> cancelled_;
  std::string default_;
  bool reachable_ = true;
  job_state sent_job_state_ = job_state::completed;
  std::optional<std::string> create_failure_;
  std::optional<std::string> send_failure_;
  int next_job_id_ = 1;
  detail::spooler_backend* replaced_ = nullptr;
};

}  // namespace print
