#pragma once
// Where the keys of the keyboard hooks come from: XInput2 raw key events (gtk backend) or
// nothing but the tests' win::raise_key_event (headless). GUI thread only.
namespace win::detail {

class key_event_source {
 public:
  virtual ~key_event_source() = default;
  // The first hook was installed: report every key through win::raise_key_event.
  virtual void start() = 0;
  // The last hook was removed.
  virtual void stop() = 0;
};

// Null: the headless source. A source that is replaced is stopped first.
void set_key_event_source(key_event_source* source);

}  // namespace win::detail
