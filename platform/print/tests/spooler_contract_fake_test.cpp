// The spooler contract on the fake spooler.
#include "platform/print/fake/fake_spooler.h"
#include "platform/print/tests/spooler_contract.h"

namespace {

using spooler_contract::printed_job;

// Backs the contract with an in-process fake spooler. Each case's World owns its own fake_spooler,
// so there is nothing to set up per suite.
struct fake_world {
  static void set_up_suite() {}
  static void tear_down_suite() {}

  bool add_queue(const std::string& name) {
    spooler.add_printer({name});
    return true;
  }
  bool disable(const std::string& name) {
    return change([&] { spooler.set_stopped(name, true); });
  }
  bool enable(const std::string& name) {
    return change([&] { spooler.set_stopped(name, false); });
  }
  bool reject(const std::string& name) {
    return change([&] { spooler.set_accepting_jobs(name, false); });
  }
  bool accept(const std::string& name) {
    return change([&] { spooler.set_accepting_jobs(name, true); });
  }
  bool delete_queue(const std::string& name) {
    return change([&] { spooler.remove_printer(name); });
  }
  bool set_default(const std::string& name) {
    return change([&] { spooler.set_default(name); });
  }
  // Both job changes go straight to a state. Release jumps to completed, so printed() finds the
  // job done without waiting.
  bool hold_job(int job) {
    return change([&] { spooler.set_job_state(job, print::fake_spooler::job_state::held); });
  }
  bool release_job(int job) {
    return change([&] { spooler.set_job_state(job, print::fake_spooler::job_state::completed); });
  }

  template <class Calls>
  void with_unreachable_server(Calls calls) {
    spooler.set_reachable(false);
    calls();
    spooler.set_reachable(true);
  }
  template <class Calls>
  void with_empty_server(Calls calls) {
    // A fresh fake_spooler with no printers exists while calls runs.
    print::fake_spooler empty;
    calls();
  }

  // Finds the job by id and queue among jobs whose document was sent and that have at least one
  // page. Any state but completed yields nullopt; the size and picture come from the first page.
  std::optional<printed_job> printed(const std::string& queue, int job_id) {
    for (const auto& job : spooler.jobs()) {
      if (job.id != job_id || job.printer != queue || !job.document_sent || job.pages.empty()) continue;
      if (job.state != print::fake_spooler::job_state::completed) return std::nullopt;
      const print::detail::printed_page& page = job.pages.front();
      return printed_job{static_cast<int>(job.pages.size()),
                         page.width,
                         page.height,
                         visible_part(page),
                         job.title,
                         job.option("media")};
    }
    return std::nullopt;
  }

  print::fake_spooler spooler;

 private:
  template <class Change>
  static bool change(Change apply) {
    apply();
    return true;
  }

  // Clips the first placed image to the page. For an image of 340 x 260 at (-40,-40) on a 240 x
  // 160 page, the bounds are left 0, top 0, right min(240, 300) = 240, bottom min(160, 220) = 160,
  // so the 240 x 160 canvas area is returned.
  static print::grey_image visible_part(const print::detail::printed_page& page) {
    const print::detail::placed_image& placed = page.images.front();
    const int left = std::max(0, placed.x);
    const int top = std::max(0, placed.y);
    const int right = std::min(page.width, placed.x + placed.image->width());
    const int bottom = std::min(page.height, placed.y + placed.image->height());
    return spooler_contract::crop(page.canvas(), left, top, right - left, bottom - top);
  }
};

}  // namespace

namespace spooler_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(spooler_fake, spooler_contract_test, fake_world);
}  // namespace spooler_contract
