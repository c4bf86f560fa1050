#pragma once
// Namespaces of its own for a test process, so that tests run side by side (in one run or in
// runs of other build trees) never meet on a fixed port, a machine-wide object name or a process
// list. Where the namespaces cannot be made (not root), the test holds a lock for each thing it
// shares instead, and such tests take turns.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support::isolate {

enum : unsigned {
  network = 1,        // its own network with only a loopback device (fixed ports)
  shared_memory = 2,  // its own /dev/shm, session folder and root's folder of machine-wide named objects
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
//
// `shared` names, separated by spaces, what the test would share with tests beside it without
// the namespaces (a fixed port, a named object, a process name). When not all of `what` was
// isolated, the process takes a lock of each name and holds it until it ends (waiting for the
// test that holds it); the programs it starts count as holding them too.
// ZORVIK_TEST_NO_NAMESPACES=1 in the environment makes no namespaces, as for a user who is not root.
unsigned isolate_test_process(unsigned what, std::string_view shared = {});

// What isolate_test_process achieved in this process.
unsigned isolated();

// The file whose lock stands for the shared thing `name` (of this user, on the whole machine).
std::filesystem::path test_lock_file(const std::string& name);

// Why the test is not apart from tests run beside it: a namespace it has that does not show as its
// own, or, without all of its namespaces, a shared name whose lock it does not hold. Empty when
// it is apart.
std::string isolation_problem();

}  // namespace test_support
