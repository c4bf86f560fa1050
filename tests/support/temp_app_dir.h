#pragma once
// A private executable folder for one test: a fresh temporary folder that sys_util::get_app_dir
// returns while the object lives; removed with everything in it afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test_support {

class temp_app_dir {
 public:
  temp_app_dir();
  ~temp_app_dir();
  temp_app_dir(const temp_app_dir&) = delete;
  temp_app_dir& operator=(const temp_app_dir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // `relative` below the folder.
  std::filesystem::path file(const std::string& relative) const { return root_ / relative; }
  // Writes `bytes` to `relative`, creating its folders.
  void write_file(const std::string& relative, const std::string& bytes) const;
  // The bytes of `relative`; "" when it cannot be read.
  std::string read_file(const std::string& relative) const;

 private:
  std::filesystem::path root_;
};

// Fixture base for tests that need their own executable folder.
class app_dir_test : public ::testing::Test {
 protected:
  temp_app_dir app_dir;
};

}  // namespace test_support
