#pragma once
// Namespaces of its own for a test process, against test suites run elsewhere on the same
// machine at the same time (other build trees): ctest's resource locks keep apart only the tests
// of one run, not fixed ports, machine-wide object names or process lists seen by two runs.

namespace test_support::isolate {

enum : unsigned {
  network = 1,        // its own network with only a loopback device (fixed ports)
  shared_memory = 2,  // its own /dev/shm (machine-wide named objects)
  processes = 4,      // first process of a process namespace, with its own /proc
  // with `network`: also a link that is up with an address of its own (a veth pair, both ends
  // in the namespace, no route beyond the address), so the network counts as alive; nothing
  // is sent over it
  network_link = 8,
};

}  // namespace test_support::isolate

namespace test_support {

// Call first in main, before any thread starts. Only root can do it; whatever the machine does
// not allow is left as it was, and the test runs unisolated there. For `processes` the calling
// process forks twice and returns in the grandchild (the namespace's second process; the first
// reaps orphans); the caller waits and leaves with the test's status. Returns what was isolated.
unsigned isolate_test_process(unsigned what);

// What isolate_test_process achieved in this process.
unsigned isolated();

}  // namespace test_support
