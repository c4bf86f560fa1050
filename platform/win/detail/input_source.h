#pragma once
// Where the key state and the cursor come from: the X server (gtk backend) or what the tests
// set (headless). Calls from any thread.
#include <optional>

#include "platform/win/types.h"

namespace win::detail {

class input_source {
 public:
  virtual ~input_source() = default;
  // As GetKeyState reports it.
  virtual short key_state(int virtual_key) = 0;
  // Screen coordinates; nullopt when there is no pointer.
  virtual std::optional<POINT> cursor_position() = 0;
};

// Null: the headless source.
void set_input_source(input_source* source);

}  // namespace win::detail
