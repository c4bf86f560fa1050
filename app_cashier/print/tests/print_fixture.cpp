/*
 * Runs the print manager against the fake spooler, with a window that records failure notices.
 * SetUp installs a renderer factory that keeps every fake renderer it makes. In automatic mode
 * each renderer answers a load by posting to the GUI thread a white view of the requested size,
 * painted by paint_. TearDown stops the manager, removes the factory and the window, then destroys
 * the window. The log helpers flush the logs and read the files whose names start with "invoice-".
 */
#include "app_cashier/print/tests/print_fixture.h"

#include <filesystem>
#include <fstream>

#include "cpp_lib/framework/logger.h"
#include "platform/win/gui_thread.h"
#include "platform/win/windows.h"

namespace print_test {

void print_manager_test::SetUp() {
  gui_thread_test::SetUp();
  main_window = open_failure_window(notices);
  ASSERT_NE(main_window, nullptr);
  manager->set_renderer_factory([this] {
    auto renderer = std::make_shared<fake_renderer>();
    // The flag and the paint are read when the factory makes a renderer, so render_automatically
    // must come before the commit that makes the queue.
    if (auto_render_) {
      // The weak pointer makes a delivery that was posted after its renderer is gone do nothing.
      renderer->on_load = [weak = std::weak_ptr<fake_renderer>(renderer), paint = paint_](const render_request& request) {
        win::post_to_gui_thread([weak, request, paint] {
          const auto renderer = weak.lock();
          if (!renderer) return;
          std::vector<std::uint32_t> view(static_cast<std::size_t>(request.width) * request.height, 0xFFFFFFFF);
          if (paint) paint(view, request.width, request.height);
          renderer->deliver_pixels(request.render_id, reinterpret_cast<const std::uint8_t*>(view.data()),
                                   request.width, request.height);
        });
      };
    }
    renderers_.push_back(renderer);
    return renderer;
  });
  manager->set_main_window(main_window);
  manager->start();
}

void print_manager_test::TearDown() {
  manager->stop();
  manager->set_renderer_factory(nullptr);
  manager->set_main_window(nullptr);
  close_failure_window(main_window);
  gui_thread_test::TearDown();
}

void print_manager_test::add_printer(const std::string& name) {
  print::fake_spooler::printer printer;
  printer.name = name;
  spooler.add_printer(printer);
}

void print_manager_test::set_printer_config(const std::string& lines) {
  folder.write_file("config/config.ini", "[printer]\n" + lines + "\n");
}

void print_manager_test::render_automatically(std::function<void(std::vector<std::uint32_t>&, int, int)> paint) {
  auto_render_ = true;
  paint_ = std::move(paint);
}

std::vector<std::string> print_manager_test::invoice_lines() const {
  // Logs are flushed first, so lines the queue has written are on disk before the files are read.
  logger::sink::flush_all_per_day_files();
  std::vector<std::string> lines;
  const auto log_folder = folder.path() / "log";
  if (!std::filesystem::exists(log_folder)) return lines;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder)) {
    if (entry.path().filename().string().rfind("invoice-", 0) != 0) continue;
    std::ifstream in(entry.path());
    // Each line loses everything up to and including the first "] ", which leaves "[level] text".
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
  }
  return lines;
}

bool print_manager_test::has_line(const std::string& line) const {
  const auto lines = invoice_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace print_test
