#pragma once
// What runs the GUI queue: the GTK main loop (gtk backend) or the queue's own wait (headless).
// GUI thread only.

namespace win::detail {

class gui_driver {
 public:
  virtual ~gui_driver() = default;
  // One round of the message loop; waits while there is nothing to do.
  virtual void run_once() = 0;
  // Handles what else is pending (toolkit events) without waiting.
  virtual void poll() = 0;
  // Lets go of the queue, which has closed.
  virtual void stop() = 0;
};

}  // namespace win::detail
