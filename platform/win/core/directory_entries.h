#pragma once
// Listing a folder with readdir: std::filesystem's non-throwing directory iterator ends the
// program when memory runs out; here that is at most a std::bad_alloc the caller may catch.
#include <dirent.h>

#include <memory>
#include <string_view>
#include <type_traits>

namespace win {

// Calls `visit` with the name of each entry of `folder` but "." and "..", in the order readdir
// gives; a `visit` that returns bool stops the listing by returning false. False when the
// folder cannot be opened.
template <class Visit>
bool for_each_directory_entry(const char* folder, Visit&& visit) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder), closedir);
  if (!listing) return false;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, std::string_view>, bool>) {
      if (!visit(name)) break;
    } else {
      visit(name);
    }
  }
  return true;
}

}  // namespace win
