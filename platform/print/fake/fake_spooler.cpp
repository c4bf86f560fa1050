/*
 * Implements the test spooler on one shared state: the script setters change printers, jobs and
 * injected failures, the backend overrides answer from that state, and the accessors return copies
 * of it. Each member locks mutex_, except queue, which gets its lock through queues. The
 * constructor installs this object as the backend and remembers the one it replaced; the
 * destructor puts that one back, so nested fakes restore correctly only when destroyed in reverse
 * order. While unreachable, backend calls fail with the no-answer error, return nullopt or an
 * empty string, or do nothing.
 */
#include "platform/print/fake/fake_spooler.h"

#include <algorithm>

namespace print {

namespace {

const char* const no_answer = "the print server does not answer";

}  // namespace

// With duplicate keys, the first value wins.
std::optional<std::string> fake_spooler::recorded_job::option(const std::string& name) const {
  for (const auto& [key, value] : options)
    if (key == name) return value;
  return std::nullopt;
}

fake_spooler::fake_spooler() : replaced_(detail::set_spooler_backend(this)) {}

fake_spooler::~fake_spooler() { detail::set_spooler_backend(replaced_); }

void fake_spooler::add_printer(const printer& added) {
  const std::lock_guard<std::mutex> lock(mutex_);
  printers_.push_back(added);
}

void fake_spooler::remove_printer(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The printer's jobs stay in jobs_; only their state changes. The < comparison relies on the
  // enum order: pending, held, processing and processing_stopped come before completed, so only
  // unfinished jobs become canceled.
  std::erase_if(printers_, [&](const printer& p) { return p.name == name; });
  for (recorded_job& j : jobs_)
    if (j.printer == name && j.state < job_state::completed) j.state = job_state::canceled;
}

void fake_spooler::set_stopped(const std::string& name, bool stopped) {
  const std::lock_guard<std::mutex> lock(mutex_);
  printer* p = find_printer(name);
  if (p == nullptr) return;
  p->stopped = stopped;
  // Stopping only marks the printer. Restarting releases jobs that are still pending and whose
  // document arrived into sent_job_state_; jobs without a document stay pending.
  if (stopped) return;
  for (recorded_job& j : jobs_)
    if (j.printer == name && j.document_sent && j.state == job_state::pending) j.state = sent_job_state_;
}

void fake_spooler::set_accepting_jobs(const std::string& name, bool accepting) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (printer* p = find_printer(name)) p->accepting_jobs = accepting;
}

void fake_spooler::set_default(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  default_ = name;
}

void fake_spooler::set_reachable(bool reachable) {
  const std::lock_guard<std::mutex> lock(mutex_);
  reachable_ = reachable;
}

void fake_spooler::set_sent_job_state(job_state state) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sent_job_state_ = state;
}

void fake_spooler::set_job_state(int job_id, job_state state) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (recorded_job* j = find_job(job_id)) j->state = state;
}

void fake_spooler::fail_next_create(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  create_failure_ = text;
}

void fake_spooler::fail_next_send(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  send_failure_ = text;
}

std::vector<fake_spooler::recorded_job> fake_spooler::jobs() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return jobs_;
}

std::optional<fake_spooler::recorded_job> fake_spooler::last_job() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  return jobs_.back();
}

std::vector<int> fake_spooler::cancelled_job_ids() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

std::vector<detail::queue_facts> fake_spooler::queues(detail::spooler_error& error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<detail::queue_facts> facts;
  if (!answers(error)) return facts;
  for (const printer& p : printers_)
    facts.push_back({p.name, p.remote, p.stopped, p.accepting_jobs, p.dpi, p.dpi, p.media_width, p.media_length});
  return facts;
}

std::optional<detail::queue_facts> fake_spooler::queue(const std::string& name, detail::spooler_error& error) {
  // No lock here: queues takes mutex_ itself, and std::mutex is not recursive, so locking here too
  // would deadlock.
  for (detail::queue_facts& facts : queues(error))
    if (facts.name == name) return facts;
  // Keeps the no-answer text already set by queues; only a reachable server reports the missing
  // printer.
  if (error.text.empty()) error.text = "The printer or class does not exist.";
  return std::nullopt;
}

std::string fake_spooler::default_queue() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // An unreachable server looks the same as having no default.
  return reachable_ ? default_ : std::string();
}

std::optional<detail::job_state> fake_spooler::job_state_of(const std::string& queue, int job_id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const recorded_job* j = find_job(job_id);
  // A job asked for under another printer's name counts as unknown.
  if (!reachable_ || j == nullptr || j->printer != queue) return std::nullopt;
  return j->state;
}

int fake_spooler::create_job(const std::string& queue, const detail::print_document& document,
                             detail::spooler_error& error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!answers(error)) return 0;
  const printer* p = find_printer(queue);
  if (p == nullptr || !p->accepting_jobs) {
    error.text = p == nullptr ? "The printer or class does not exist." : "Destination is not accepting jobs.";
    return 0;
  }
  // The injected failure is used up only after the server and printer checks pass, and
  // std::exchange clears it so that only one creation fails.
  if (create_failure_) {
    error.text = *std::exchange(create_failure_, std::nullopt);
    return 0;
  }
  recorded_job created;
  // Ids start at 1 and are never reused, so 0 stays free as the failure value.
  created.id = next_job_id_++;
  created.printer = queue;
  created.title = document.title;
  created.options = document.options;
  jobs_.push_back(created);
  return created.id;
}

bool fake_spooler::send_document(const std::string& queue, int job_id, const detail::print_document& document,
                                 detail::spooler_error& error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!answers(error)) return false;
  recorded_job* j = find_job(job_id);
  if (find_printer(queue) == nullptr || j == nullptr || j->printer != queue || j->document_sent ||
      j->state >= job_state::completed) {
    error.text = "The job or its printer does not exist, or the job is finished or has its document.";
    return false;
  }
  if (send_failure_) {
    error.text = *std::exchange(send_failure_, std::nullopt);
    return false;
  }
  j->pages = document.pages;
  j->document_sent = true;
  const printer* p = find_printer(queue);
  // p is non-null after the check above. A stopped printer holds the job pending until
  // set_stopped(name, false).
  j->state = p != nullptr && p->stopped ? job_state::pending : sent_job_state_;
  return true;
}

void fake_spooler::cancel_job(const std::string& queue, int job_id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  recorded_job* j = find_job(job_id);
  // A job that has already finished is still marked canceled and recorded, and repeated cancels
  // add the id again.
  if (!reachable_ || j == nullptr || j->printer != queue) return;
  j->state = job_state::canceled;
  cancelled_.push_back(job_id);
}

// The pointer is used only under the lock and stays valid until printers_ changes.
fake_spooler::printer* fake_spooler::find_printer(const std::string& name) {
  auto found = std::find_if(printers_.begin(), printers_.end(), [&](const printer& p) { return p.name == name; });
  return found == printers_.end() ? nullptr : &*found;
}

fake_spooler::recorded_job* fake_spooler::find_job(int job_id) {
  auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const recorded_job& j) { return j.id == job_id; });
  return found == jobs_.end() ? nullptr : &*found;
}

bool fake_spooler::answers(detail::spooler_error& error) const {
  if (reachable_) return true;
  // Overwrites the whole error, setting unreachable so report maps it to RPC_S_SERVER_UNAVAILABLE.
  error = {true, no_answer};
  return false;
}

}  // namespace print
