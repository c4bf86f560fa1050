#pragma once
// Loopback endpoint through which the café's billing program reports shift
// hand-overs and orders; hand-overs are relayed to the cloud service.

#include <memory>
#include <string>

#include "platform/win/windows.h"

namespace zorvik {

// Sent to the main window after a successful call; wParam names the route.
constexpr UINT WM_CHARGE_LINKAGE = 2028;

class charge_linkage_t {
 public:
  struct impl;
  static constexpr int default_port = 16505;

  // port 0 takes any free port (see bound_port).
  explicit charge_linkage_t(int port = default_port);
  ~charge_linkage_t();
  charge_linkage_t(const charge_linkage_t&) = delete;
  charge_linkage_t& operator=(const charge_linkage_t&) = delete;

  // Starts the pool and the loopback server; always true.
  bool start();
  // Ends the relays under way, closes the listener, waits for the listen task and stops the pool.
  void stop();

  // The page's sign-in: later requests are made in this staff member's name.
  void set_staff_ticket(const std::string& id, const std::string& ticket);
  // Where 2028 goes; until it is set no message is sent.
  void set_main_window(HWND window);
  // The port the server listens on; 0 before it does.
  int bound_port() const;

 private:
  std::unique_ptr<impl> state_;
};

}  // namespace zorvik
