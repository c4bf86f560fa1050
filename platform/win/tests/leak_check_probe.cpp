// A sanitized program that ends after one of these (argv[1]):
//   glib_quarks          makes enough quarks for GLib to grow its table past the first block
//   leak_in_main         loses a block of its own in main
//   leak_at_start_up     loses a block of its own in a static initialiser (LEAK_AT_START_UP set)
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* volatile last_block;

[[gnu::noinline]] void lose_a_block(std::size_t size) {
  last_block = std::memset(new char[size], 1, size);
  last_block = nullptr;
}

const bool lost_at_start_up = [] {
  if (std::getenv("LEAK_AT_START_UP")) lose_a_block(77);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string what = argv[1];
  if (what == "glib_quarks") {
    for (int i = 0; i < 3000; ++i) g_quark_from_string(("leak check probe " + std::to_string(i)).c_str());
  } else if (what == "leak_in_main") {
    lose_a_block(55);
  } else if (what != "leak_at_start_up") {
    return 2;
  }
  return 0;
}
