/*
 * Creates a unique temporary folder and points sys_util's app directory at it for the object's
 * life. Files below it are written and read by relative path. The destructor clears the override
 * before removing the folder and everything in it.
 */
#include "tests/support/temp_app_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"

namespace test_support {

temp_app_dir::temp_app_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvik-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string and root_
  // is taken from it afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  root_ = pattern;
  sys_util::set_app_dir_for_testing(utf8_to_wstring(root_.string() + "/"));
}

temp_app_dir::~temp_app_dir() {
  sys_util::set_app_dir_for_testing(L"");
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

void temp_app_dir::write_file(const std::string& relative, const std::string& bytes) const {
  auto target = file(relative);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << bytes;
}

std::string temp_app_dir::read_file(const std::string& relative) const {
  std::ifstream in(file(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
