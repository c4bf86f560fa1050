#pragma once
// The print manager on the fake spooler and fake renderers, with a main window that records the
// printer failure messages; the test thread is the (headless) GUI thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_cashier/print/invoice_manager.h"
#include "app_cashier/print/tests/failure_window.h"
#include "app_cashier/print/tests/fake_renderer.h"
#include "platform/print/fake/fake_spooler.h"
#include "tests/support/gui_thread_fixture.h"

namespace print_test {

class print_manager_test : public test_support::gui_thread_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A printer of the fake spooler with the fixture's receipt paper (80 × 297 mm, 203 dpi).
  void add_printer(const std::string& name);
  // Writes config/config.ini [printer] (before the queue is made).
  void set_printer_config(const std::string& lines);

  // The fake renderers the manager made, in order.
  std::vector<std::shared_ptr<fake_renderer>> renderers() const { return renderers_; }
  // Renders every page at once (on the GUI thread) as a white view of the requested size with
  // `paint` applied, instead of waiting for the test.
  void render_automatically(std::function<void(std::vector<std::uint32_t>& view, int width, int height)> paint = {});

  // The invoice log's lines "[level] text", as written (code page 936).
  std::vector<std::string> invoice_lines() const;
  bool has_line(const std::string& line) const;

  invoice_manager_t* const manager = invoice_manager_t::instance();
  print::fake_spooler spooler;
  std::vector<failure_notice> notices;
  HWND main_window = nullptr;

 private:
  std::vector<std::shared_ptr<fake_renderer>> renderers_;
  std::function<void(std::vector<std::uint32_t>&, int, int)> paint_;
  bool auto_render_ = false;
};

}  // namespace print_test
