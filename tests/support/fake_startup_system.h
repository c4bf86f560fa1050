#pragma once
// Start-up's view of the system, answered by the test: network checks, the process's user and
// the sleeps start-up asked for.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_shared/startup_checks.h"

namespace test_support {

struct fake_startup_system {
  std::vector<bool> network_answers;  // one per try; missing tries answer true
  std::optional<std::wstring> user = L"alice";
  bool display = true;
  std::string restart_failure;  // why a restart as the desktop user does not start; empty: it starts

  std::vector<std::chrono::milliseconds> sleeps;
  int network_tries = 0;
  std::vector<std::wstring> restarted_programs;

  startup_system_t seams() {
    auto sleep = [this](std::chrono::milliseconds delay) { sleeps.push_back(delay); };
    return {
        .sleep = sleep,
        .is_network_alive =
            [this] {
              const auto attempt = static_cast<std::size_t>(network_tries++);
              return attempt < network_answers.size() ? network_answers[attempt] : true;
            },
        .user_check =
            {
                .process_user_name = [this] { return user; },
                .has_display = [this] { return display; },
                .sleep = sleep,
                .run_as_user =
                    [this](const std::wstring& program) {
                      restarted_programs.push_back(program);
                      return restart_failure;
                    },
            },
    };
  }
};

}  // namespace test_support
