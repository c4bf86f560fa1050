/*
 * Runs a small HTTP exchange between test code and probe pages: the test thread queues JSON
 * commands per page name, each page long-polls /next to take the oldest one, runs it and posts the
 * outcome to /report. All state sits behind mutex_, and each change to it calls
 * changed_.notify_all, so every waiting method rechecks its condition after each poll, report or
 * queued command. A command's id, drawn from next_id_, travels to the page and back in its reply,
 * which is how wait_for_reply matches answers to questions. Waits end at deadlines, and the
 * destructor's closing_ flag releases pending long polls.
 */
#include "tests/support/e2e/page_driver.h"

#include <algorithm>
#include <thread>

#include "cpp_lib/page_api/common/api_reply.h"
#include "tests/support/time_scale.h"

namespace e2e_support {

namespace {

// Polls the driver for commands and runs them; reports replies and pushes. Its background is
// opaque white, also where pages are drawn over a transparent background. "@ORIGIN@" is the
// driver's address. Cross-origin requests stay simple (GET, text POST): no preflight.
const char probe_page_template[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title><style>body { background: #fff }</style></head><body>
<script>
const driver = '@ORIGIN@';
const page = new URLSearchParams(location.search).get('name') || 'main';
document.title = 'probe ' + page;
// One report after the other, so that the driver hears of pushes in the order they came.
let reported = Promise.resolve();
function report(kind, fields) {
  const body = JSON.stringify(Object.assign({page: page, kind: kind}, fields));
  reported = reported.then(() => fetch(driver + '/report', {method: 'POST', body: body}).catch(() => {}));
  return reported;
}
// A reply sent as the page may be closed: it outlives the page.
function report_outliving_page(fields) {
  const body = JSON.stringify(Object.assign({page: page, kind: 'reply'}, fields));
  fetch(driver + '/report', {method: 'POST', body: body, keepalive: true}).catch(() => {});
}
function AppCallback(text) { report('push', {function: 'AppCallback', text: text}); }
function to_browser(text) { report('push', {function: 'to_browser', text: text}); }
function run(command) {
  if (command.kind === 'call') {
    const callback = 'reply_' + command.id;
    window[callback] = function (text) {
      delete window[callback];
      if (!command.open) {
        report('reply', {id: command.id, text: text});
        return;
      }
      // window.open may load the target in place at once.
      report_outliving_page({id: command.id, text: text});
      window.open(command.open);
    };
    window.ExcuteCpp(command.name, command.params, callback);
  } else if (command.kind === 'ui_int') {
    // The operation may close this page (browser_close).
    window.UIInt(command.request);
    report_outliving_page({id: command.id, text: ''});
  } else if (command.kind === 'frame') {
    const frame = document.createElement('iframe');
    frame.src = command.url;
    document.body.appendChild(frame);
    report('reply', {id: command.id, text: ''});
  } else if (command.kind === 'navigate') {
    report('reply', {id: command.id, text: ''}).then(() => { location.href = command.url; });
  } else if (command.kind === 'size') {
    report('reply', {id: command.id, text: window.innerWidth + 'x' + window.innerHeight});
  } else if (command.kind === 'selection') {
    report('reply', {id: command.id, text: window.getSelection().toString()});
  }
}
async function poll() {
  for (;;) {
    try {
      const response = await fetch(driver + '/next?page=' + encodeURIComponent(page));
      if (response.status === 200) run(await response.json());
    } catch (e) {
      await new Promise(resolve => setTimeout(resolve, 200));
    }
  }
}
// A page of an untrusted origin may have no native functions at all.
try { window.ExcuteCpp('RegisterBrowser', page, ''); } catch (e) {}
report('loaded', {location: location.href});
poll();
</script></body></html>
)";

// How long serve_next holds a poll open with nothing queued before answering 204; a command queued
// during that wait is handed out at once, since queue notifies changed_.
constexpr auto long_poll = 2s;

// The page's fetches are cross-origin, so without this header the page could not read the driver's
// answers.
void allow_any_origin(httplib::Response& response) { response.set_header("Access-Control-Allow-Origin", "*"); }

}  // namespace

page_driver::page_driver() {
  // Each connection carries one request and is then closed, so no page connection lingers between
  // polls.
  server_.server().set_keep_alive_max_count(1);
  server_.server().Get("/next", [this](const httplib::Request& request, httplib::Response& response) {
    serve_next(request, response);
  });
  server_.server().Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
    serve_report(request, response);
  });
}

// Setting closing_ under the lock and waking all waiters makes a /next handler that is mid-wait
// answer 204 instead of waiting out long_poll. server_ is declared last, so it is destroyed first,
// before the maps, mutex and condition variable its handlers use.
page_driver::~page_driver() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

std::string page_driver::probe_page_html() const {
  std::string html = probe_page_template;
  const std::string placeholder = "@ORIGIN@";
  // Replaces only the first "@ORIGIN@", which the template holds exactly once, in the driver
  // constant.
  html.replace(html.find(placeholder), placeholder.size(), server_.origin());
  return html;
}

void page_driver::serve_next(const httplib::Request& request, httplib::Response& response) {
  allow_any_origin(response);
  const std::string page = request.get_param_value("page");
  std::unique_lock lock(mutex_);
  // Recorded before waiting, even when nothing is queued, so wait_for_page sees the page as soon
  // as its first poll arrives.
  polled_.insert(page);
  changed_.notify_all();
  // Creates the page's queue if absent; the reference stays valid while the lock is released
  // during the wait, since std::map never moves its nodes.
  auto& waiting = commands_[page];
  // The wait yields false on timeout; closing_ is checked again because a wake-up from the
  // destructor can come with commands still queued. Either way the page gets 204 and polls again.
  if (!changed_.wait_for(lock, long_poll, [&] { return closing_ || !waiting.empty(); }) || closing_) {
    response.status = 204;
    return;
  }
  response.set_content(zorvik::write_compact_json(waiting.front()), "application/json");
  // Popped as it is sent: a page that reloads before running it loses the command, and nothing
  // resends it.
  waiting.pop_front();
}

void page_driver::serve_report(const httplib::Request& request, httplib::Response& response) {
  allow_any_origin(response);
  // A body that is not a JSON object gets 400 and changes nothing.
  const auto report = zorvik::parse_json_object(request.body);
  if (!report) {
    response.status = 400;
    return;
  }
  std::lock_guard lock(mutex_);
  const std::string kind = (*report)["kind"].asString();
  if (kind == "loaded") {
    // Counts every load of the page name, reloads included, and keeps only the latest address.
    ++loads_[(*report)["page"].asString()];
    locations_[(*report)["page"].asString()] = (*report)["location"].asString();
  }
  // A second reply with the same id overwrites the first.
  if (kind == "reply") replies_[(*report)["id"].asInt()] = (*report)["text"].asString();
  if (kind == "push") {
    // Appended in arrival order; the page chains its reports, so this order matches the order in
    // which its functions were called.
    received_[{(*report)["page"].asString(), (*report)["function"].asString()}].push_back((*report)["text"].asString());
  }
  // Notifies for every valid report, also for kinds none of the branches store.
  changed_.notify_all();
}

bool page_driver::wait_for_page(const std::string& page, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Stays true once the page has polled, even if it later reloads or closes.
  return changed_.wait_until(lock, test_support::deadline_after(limit), [&] { return polled_.count(page) > 0; });
}

int page_driver::queue(const std::string& page, Json::Value command) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are shared by all pages, so a reply identifies its command without naming
  // its page.
  const int id = next_id_++;
  command["id"] = id;
  commands_[page].push_back(std::move(command));
  changed_.notify_all();
  return id;
}

std::optional<std::string> page_driver::wait_for_reply(int id, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The reply stays in replies_ after it is read, so asking again for the same id returns it at
  // once.
  if (!changed_.wait_until(lock, deadline, [&] { return replies_.count(id) > 0; })) return std::nullopt;
  return replies_[id];
}

std::optional<std::string> page_driver::call(const std::string& page, const std::string& name,
                                             const std::string& params, std::chrono::milliseconds limit) {
  // A one-element call_all, so front() always exists.
  return call_all(page, {{name, params}}, limit).front();
}

std::vector<std::optional<std::string>> page_driver::call_all(
    const std::string& page, const std::vector<std::pair<std::string, std::string>>& calls,
    std::chrono::milliseconds limit) {
  std::vector<int> ids;
  for (const auto& [name, params] : calls) {
    Json::Value command;
    command["kind"] = "call";
    command["name"] = name;
    command["params"] = params;
    // All calls are queued before any wait, so the page can take and run them one after another
    // without waiting on the test.
    ids.push_back(queue(page, command));
  }
  // One deadline for the whole batch: with limit 60 s and three calls whose first never answers,
  // the first wait uses all 60 s and the other two only check whether their reply has come by
  // then.
  const auto deadline = test_support::deadline_after(limit);
  std::vector<std::optional<std::string>> replies;
  for (int id : ids) replies.push_back(wait_for_reply(id, deadline));
  return replies;
}

std::optional<std::string> page_driver::call_then_open(const std::string& page, const std::string& name,
                                                       const std::string& params, const std::string& url,
                                                       std::chrono::milliseconds limit) {
  Json::Value command;
  command["kind"] = "call";
  command["name"] = name;
  command["params"] = params;
  // With "open" set, the page posts its reply as a keepalive request before calling window.open,
  // so the reply arrives even if the open replaces the page.
  command["open"] = url;
  return wait_for_reply(queue(page, command), test_support::deadline_after(limit));
}

bool page_driver::ui_int(const std::string& page, const std::string& request, std::chrono::milliseconds limit) {
  Json::Value command;
  command["kind"] = "ui_int";
  command["request"] = request;
  // The page replies only after UIInt returns, with a keepalive report, so true also holds when
  // the operation closed the page; the reply text is empty and ignored.
  return wait_for_reply(queue(page, command), test_support::deadline_after(limit)).has_value();
}

std::optional<std::string> page_driver::view_size(const std::string& page, std::chrono::milliseconds limit) {
  return view_size_by(page, test_support::deadline_after(limit));
}

// Takes a deadline rather than a limit so wait_for_view_size can bound each question by both its 2
// s cap and the overall deadline.
std::optional<std::string> page_driver::view_size_by(const std::string& page,
                                                     std::chrono::steady_clock::time_point deadline) {
  Json::Value command;
  command["kind"] = "size";
  return wait_for_reply(queue(page, command), deadline);
}

std::optional<std::string> page_driver::selected_text(const std::string& page, std::chrono::milliseconds limit) {
  Json::Value command;
  command["kind"] = "selection";
  return wait_for_reply(queue(page, command), test_support::deadline_after(limit));
}

bool page_driver::wait_for_view_size(const std::string& page, const std::string& size,
                                     std::chrono::milliseconds limit) {
  // A page that reloads meanwhile drops the question it had taken: each is asked again after 2 s.
  const auto deadline = test_support::deadline_after(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each question waits until the earlier of the overall deadline and 2 s from now; a missing
    // reply (nullopt) never equals size. Example: limit 30 s and the page reloads during a
    // question: that question times out after 2 s and a fresh one is queued, until the overall
    // deadline passes.
    if (view_size_by(page, std::min(deadline, test_support::deadline_after(std::chrono::seconds(2)))) == size) return true;
    // Short pause after an answer with a different size, before asking again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool page_driver::open_frame(const std::string& page, const std::string& url, std::chrono::milliseconds limit) {
  Json::Value command;
  command["kind"] = "frame";
  command["url"] = url;
  // True once the iframe element is appended, not once its document has loaded.
  return wait_for_reply(queue(page, command), test_support::deadline_after(limit)).has_value();
}

bool page_driver::navigate(const std::string& page, const std::string& url, std::chrono::milliseconds limit) {
  Json::Value command;
  command["kind"] = "navigate";
  command["url"] = url;
  // The page sends the reply first and changes location only after that report completes, so true
  // means the reply arrived before the page left.
  return wait_for_reply(queue(page, command), test_support::deadline_after(limit)).has_value();
}

std::string page_driver::location(const std::string& page) const {
  std::lock_guard lock(mutex_);
  const auto found = locations_.find(page);
  // Copies out under the lock, which is mutable so const readers can take it; an unknown page
  // gives an empty string.
  return found == locations_.end() ? std::string() : found->second;
}

int page_driver::loads(const std::string& page) const {
  std::lock_guard lock(mutex_);
  const auto found = loads_.find(page);
  return found == loads_.end() ? 0 : found->second;
}

std::vector<std::string> page_driver::received(const std::string& page, const std::string& function) const {
  std::lock_guard lock(mutex_);
  const auto found = received_.find({page, function});
  // Returns a copy, so the caller can keep it while later pushes grow the stored list.
  return found == received_.end() ? std::vector<std::string>() : found->second;
}

bool page_driver::wait_for_received(const std::string& page, const std::string& function, const std::string& text,
                                    std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // True as soon as text is anywhere in the list, including texts that came before this call.
  return changed_.wait_until(lock, test_support::deadline_after(limit), [&] {
    const auto found = received_.find({page, function});
    return found != received_.end() && std::find(found->second.begin(), found->second.end(), text) != found->second.end();
  });
}

namespace {

std::string type_of(const std::string& push) {
  const auto object = zorvik::parse_json_object(push);
  // Empty for a push that is not a JSON object; jsoncpp's asString on a missing "type" also gives
  // an empty string.
  return object ? (*object)["type"].asString() : std::string();
}

}  // namespace

std::optional<Json::Value> page_driver::wait_for_push(const std::string& page, const std::string& type,
                                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  std::optional<Json::Value> found;
  // The predicate rescans the whole list from the oldest push at each wake-up and stops at the
  // first whose type matches; found is parsed again from that text. On timeout found stays empty.
  changed_.wait_until(lock, test_support::deadline_after(limit), [&] {
    const auto texts = received_.find({page, "AppCallback"});
    if (texts == received_.end()) return false;
    for (const auto& text : texts->second) {
      if (type_of(text) != type) continue;
      found = zorvik::parse_json_object(text);
      return true;
    }
    return false;
  });
  return found;
}

int page_driver::push_count(const std::string& page, const std::string& type) const {
  int count = 0;
  // Takes a snapshot through received, so the JSON parsing runs without holding mutex_; each bool
  // comparison adds 0 or 1.
  for (const auto& text : received(page, "AppCallback")) count += type_of(text) == type;
  return count;
}

}  // namespace e2e_support
