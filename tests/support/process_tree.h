#pragma once
// Processes as /proc shows them: a program with the processes it started (the engine's web and
// network processes), their sizes and executables.
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace test_support {

// The fields of /proc/PID/stat after the process's name, from the state on; empty when the
// process is gone.
std::vector<std::string> stat_fields(pid_t pid);

// `root` and every process below it.
std::vector<pid_t> process_tree(pid_t root);

// The web processes at or below `root` that still run (zombies left out).
std::vector<pid_t> live_web_processes(pid_t root);

// A number field of /proc/PID/status ("VmRSS", "RssAnon", "Threads"); -1 when it is missing or
// the process is gone.
long status_number(pid_t pid, const std::string& field);

// How many descriptors a process has open; 0 when it is gone.
long open_descriptors(pid_t pid);
// The sockets among them, as /proc names them ("socket:[<inode>]"); empty when it is gone.
std::set<std::string> open_sockets(pid_t pid);

// How many of a process's threads are WebKit's IPC receive queues ("com.apple.IPC.ReceiveQueue",
// cut short), one per connection to an engine process; 0 when it is gone.
int receive_queue_threads(pid_t pid);

// Proportional set size of a process in KiB (/proc/PID/smaps_rollup); 0 when it is gone.
long pss_kib(pid_t pid);

// The memory the processes hold in KiB, each physical page counted once however many of them map
// it (/proc/PID/pagemap; the page numbers need root, without it the figure is meaningless). Unlike
// PSS it does not depend on which other programs on the machine map the same libraries.
long distinct_resident_kib(const std::vector<pid_t>& processes);

// CPU seconds (user + system) a process has used; 0 when it is gone.
double cpu_seconds(pid_t pid);

// The file name of a process's executable; empty when it is gone.
std::string executable_name(pid_t pid);

}  // namespace test_support
