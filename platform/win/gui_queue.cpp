/*
 * Queues work for the single GUI thread from four sources: synchronous sends, posted closures,
 * closures that go ahead during a quit, and timers keyed by owner and id. Producers push under
 * mutex_, then notify wakes waiters and calls the backend's wakeup. Each round the owner calls
 * dispatch_ready. Sends run first, then ahead work and the ending of nested loops, then one batch
 * of posted closures, then due timers. A pending quit code holds back posted work and timers until
 * take_quit clears it. open must come first, and close cancels sends and drops everything else.
 */
#include "platform/win/detail/gui_queue.h"

#include <algorithm>
#include <vector>

#include "platform/win/detail/static_instance.h"

namespace win::detail {

// Only a queued call runs, so a cancelled or abandoned one is skipped. call_ runs outside the lock
// so a waiter is not blocked on mutex_ meanwhile.
void pending_send::run() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != state::queued) return;
    state_ = state::running;
  }
  const LRESULT result = call_();
  {
    std::lock_guard lock(mutex_);
    result_ = result;
    state_ = state::done;
  }
  changed_.notify_all();
}

// Fails only a call that has not started; a running call still finishes and stores its result.
void pending_send::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != state::queued) return;
    state_ = state::failed;
  }
  changed_.notify_all();
}

// Gives the result once the call is done, and nullopt when it was cancelled or the deadline passed
// first. Without a deadline it waits with no limit.
std::optional<LRESULT> pending_send::wait(std::optional<time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto finished = [this] { return state_ == state::done || state_ == state::failed; };
  if (deadline) {
    if (!changed_.wait_until(lock, *deadline, finished)) {
      // A call already running completes; its result is no longer wanted.
      if (state_ == state::queued) state_ = state::abandoned;
      return std::nullopt;
    }
  } else {
    changed_.wait(lock, finished);
  }
  if (state_ == state::failed) return std::nullopt;
  return result_;
}

// Never destroyed: a thread still sending when the process exits finds it whole.
gui_queue& gui_queue::instance() { return static_instance<gui_queue>(); }

// Fails when already open. The opening thread becomes the owner, and the quit state is reset so a
// reopened queue starts without an old quit.
bool gui_queue::open(std::function<void()> wakeup) {
  std::lock_guard lock(mutex_);
  if (open_) return false;
  open_ = true;
  owner_ = std::this_thread::get_id();
  wakeup_ = std::move(wakeup);
  quit_code_.reset();
  quit_requested_ = false;
  return true;
}

void gui_queue::close() {
  std::deque<std::shared_ptr<pending_send>> sent;
  std::deque<std::function<void()>> posted;
  std::deque<std::function<void()>> ahead;
  std::map<timer_key, timer> timers;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    owner_ = {};
    wakeup_ = nullptr;
    // Every container is swapped out under the lock. Cancelling pending sends afterwards, outside
    // it, wakes their waiters with nullopt.
    sent.swap(sent_);
    posted.swap(posted_);
    ahead.swap(ahead_);
    timers.swap(timers_);
    nested_loops_.clear();
    quit_code_.reset();
    quit_requested_ = false;
  }
  for (auto& call : sent) call->cancel();
  // Closures and timers are destroyed here, outside the lock: their captures may post.
}

bool gui_queue::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool gui_queue::on_owner_thread() const {
  std::lock_guard lock(mutex_);
  return open_ && owner_ == std::this_thread::get_id();
}

bool gui_queue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // Work posted by an ahead task on the owner thread also goes ahead, so it runs before the quit
    // is taken instead of waiting behind it.
    const bool from_quit_work = running_ahead_ && owner_ == std::this_thread::get_id();
    (from_quit_work ? ahead_ : posted_).push_back(std::move(task));
  }
  notify();
  return true;
}

bool gui_queue::post_ahead(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    ahead_.push_back(std::move(task));
  }
  notify();
  return true;
}

bool gui_queue::send(std::shared_ptr<pending_send> call) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    sent_.push_back(std::move(call));
  }
  notify();
  return true;
}

void gui_queue::set_timer(timer_key key, std::chrono::milliseconds interval,
                          std::function<void()> fire) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    // A key already in use is replaced. The first firing comes one interval after now, e.g. 100 ms
    // set at T is due at T+100.
    const auto start = clock_ ? clock_() : std::chrono::steady_clock::now();
    timers_[key] = timer{interval, start + interval,
                         std::make_shared<std::function<void()>>(std::move(fire))};
  }
  notify();
}

bool gui_queue::kill_timer(timer_key key) {
  std::lock_guard lock(mutex_);
  return timers_.erase(key) > 0;
}

void gui_queue::kill_timers_of(std::uintptr_t owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [owner](const auto& entry) { return entry.first.owner == owner; });
}

// The send is popped under the lock and run outside it, not ahead, so its posts go to posted_.
bool gui_queue::run_one_sent() {
  std::shared_ptr<pending_send> call;
  {
    std::lock_guard lock(mutex_);
    if (sent_.empty()) return false;
    call = std::move(sent_.front());
    sent_.pop_front();
  }
  run_task([&call] { call->run(); }, false);
  return true;
}

int gui_queue::dispatch_sent() {
  int count = 0;
  while (run_one_sent()) ++count;
  return count;
}

// Runs `task` with what it posts on the GUI thread going ahead or not.
void gui_queue::run_task(const std::function<void()>& task, bool ahead) {
  bool outer = false;
  {
    std::lock_guard lock(mutex_);
    outer = running_ahead_;
    // The outer mode is saved and restored, so a send served inside an ahead task leaves
    // running_ahead_ as the ahead task set it.
    running_ahead_ = ahead;
  }
  task();
  std::lock_guard lock(mutex_);
  running_ahead_ = outer;
}

bool gui_queue::run_one_ahead() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (ahead_.empty()) return false;
    task = std::move(ahead_.front());
    ahead_.pop_front();
  }
  run_task(task, true);
  return true;
}

// Innermost first, each once.
int gui_queue::end_nested_loops_on_quit() {
  std::vector<std::function<void()>> ends;
  {
    std::lock_guard lock(mutex_);
    // Nothing ends before a quit is requested. A loop's ended flag keeps it from being ended twice
    // while it stays registered, and the end callbacks run outside the lock.
    if (!quit_requested_) return 0;
    for (auto loop = nested_loops_.rbegin(); loop != nested_loops_.rend(); ++loop) {
      if (loop->ended) continue;
      loop->ended = true;
      ends.push_back(loop->end);
    }
  }
  for (const auto& end : ends) end();
  return static_cast<int>(ends.size());
}

// Drains ahead work, serving sends after each task, then ends nested loops. Returns false while a
// quit code waits, which keeps the caller from running posted work.
bool gui_queue::run_quit_first(int& count) {
  while (run_one_ahead()) count += 1 + dispatch_sent();
  count += end_nested_loops_on_quit();
  std::lock_guard lock(mutex_);
  return !quit_code_;
}

int gui_queue::dispatch_ready() {
  int count = dispatch_sent();
  if (!run_quit_first(count)) return count;
  std::size_t batch = 0;
  {
    std::lock_guard lock(mutex_);
    // A closure posted from one of these tasks lands beyond the batch and waits for the next
    // round.
    batch = posted_.size();
  }
  // Only what was queued before this round: a closure that posts again runs next round.
  for (std::size_t i = 0; i < batch; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) break;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    run_task(task, false);
    ++count;
    count += dispatch_sent();
    if (!run_quit_first(count)) return count;
  }
  return count + fire_due_timers();
}

int gui_queue::fire_due_timers() {
  std::vector<std::shared_ptr<std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    if (quit_code_) return 0;
    const auto current = clock_ ? clock_() : std::chrono::steady_clock::now();
    for (auto& [key, entry] : timers_) {
      if (entry.due > current) continue;
      // The shared_ptr copy keeps the callback alive even if its timer is killed or replaced while
      // callbacks run outside the lock.
      due.push_back(entry.fire);
      // One firing however late; the next one an interval from now.
      entry.due = current + entry.interval;
    }
  }
  int fired = 0;
  for (auto& fire : due) {
    {
      std::lock_guard lock(mutex_);
      // A quit requested by an earlier timer stops the remaining ones.
      if (quit_code_) break;
    }
    run_task(*fire, false);
    ++fired;
  }
  return fired;
}

// Follows dispatch_ready's order: sends, ahead work and unended nested loops during a quit count
// even while a quit code waits, posted work and due timers only without one.
bool gui_queue::has_ready_work() {
  std::lock_guard lock(mutex_);
  if (!sent_.empty() || !ahead_.empty()) return true;
  if (quit_requested_ &&
      std::any_of(nested_loops_.begin(), nested_loops_.end(), [](const nested_loop& loop) { return !loop.ended; }))
    return true;
  if (quit_code_) return false;
  if (!posted_.empty()) return true;
  const auto current = clock_ ? clock_() : std::chrono::steady_clock::now();
  for (const auto& [key, entry] : timers_) {
    if (entry.due <= current) return true;
  }
  return false;
}

std::size_t gui_queue::sends_waiting() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}

std::optional<std::chrono::milliseconds> gui_queue::time_to_next_timer() {
  std::lock_guard lock(mutex_);
  if (timers_.empty() || quit_code_) return std::nullopt;
  const auto current = clock_ ? clock_() : std::chrono::steady_clock::now();
  auto next = timers_.begin()->second.due;
  for (const auto& [key, entry] : timers_) next = std::min(next, entry.due);
  if (next <= current) return std::chrono::milliseconds(0);
  // Rounded up so a wait does not wake before the timer is due, e.g. 2.3 ms left gives 3 ms.
  return std::chrono::ceil<std::chrono::milliseconds>(next - current);
}

void gui_queue::wait_for_work() {
  // time_to_next_timer takes mutex_ itself, so it is called before the lock is held. The predicate
  // ignores timers; the timed wait covers them.
  const auto until_timer = time_to_next_timer();
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !sent_.empty() || !posted_.empty() || !ahead_.empty() || quit_code_ || !open_; };
  if (clock_) {
    // A test clock advances without notice: poll it.
    work_arrived_.wait_for(lock, std::chrono::milliseconds(5), ready);
  } else if (until_timer) {
    work_arrived_.wait_for(lock, *until_timer, ready);
  } else {
    work_arrived_.wait(lock, ready);
  }
}

// Ignored on a closed queue. quit_requested_ stays set after take_quit; only open and close reset
// it.
void gui_queue::request_quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    quit_code_ = exit_code;
    quit_requested_ = true;
  }
  notify();
}

// Clearing the code lets posted work and timers run again.
bool gui_queue::take_quit(int& exit_code) {
  std::lock_guard lock(mutex_);
  if (!quit_code_) return false;
  exit_code = *quit_code_;
  quit_code_.reset();
  return true;
}

bool gui_queue::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_requested_;
}

std::uint64_t gui_queue::enter_nested_loop(std::function<void()> end) {
  std::lock_guard lock(mutex_);
  if (!open_ || owner_ != std::this_thread::get_id()) return 0;
  const std::uint64_t id = next_nested_loop_++;
  nested_loops_.push_back(nested_loop{id, std::move(end), false});
  return id;
}

// Returns whether a quit ended the loop, so its caller can treat it as dismissed; unknown ids give
// false.
bool gui_queue::leave_nested_loop(std::uint64_t loop) {
  std::lock_guard lock(mutex_);
  const auto entry = std::find_if(nested_loops_.begin(), nested_loops_.end(),
                                  [loop](const nested_loop& entry) { return entry.id == loop; });
  if (entry == nested_loops_.end()) return false;
  const bool ended = entry->ended;
  nested_loops_.erase(entry);
  return ended;
}

void gui_queue::set_clock(std::function<time_point()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

time_point gui_queue::now() const {
  std::lock_guard lock(mutex_);
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The wakeup is copied under the lock and called outside it, so it may use the queue itself.
void gui_queue::notify() {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(mutex_);
    wakeup = wakeup_;
  }
  work_arrived_.notify_all();
  if (wakeup) wakeup();
}

}  // namespace win::detail
