// A program the page API starts in tests. It appends its arguments, one per line, to
// "<its own path>.args"; a program whose file name holds "stay" then waits up to 60 s to be
// killed, others exit at once.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // Replaced at once, so a reader never sees half a record.
  const std::string args_file = self.string() + ".args";
  std::string record;
  {
    std::ifstream old(args_file);
    record.assign(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>());
  }
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + '\n';
  record += "--\n";
  std::ofstream(args_file + ".new") << record;
  std::filesystem::rename(args_file + ".new", args_file);
  if (self.filename().string().find("stay") != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  return 0;
}
