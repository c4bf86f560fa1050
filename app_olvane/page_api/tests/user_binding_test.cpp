// The customer's user id in the shared user block.
#include <unistd.h>

#include <cstring>

#include "app_olvane/page_api/tests/page_api_fixture.h"
#include "platform/win/core/named_objects.h"

namespace zorvik::testing {
namespace {

// Owns a named 32-byte shared mapping, the size user_binding.cpp maps; each helper maps a view,
// copies all 32 bytes and unmaps it again.
class user_binding_test : public olvane_page_api_test {
 protected:
  void SetUp() override {
    olvane_page_api_test::SetUp();
    // The process id in the name keeps test processes running at once from sharing one mapping.
    const std::wstring name = L"Local\\ZorvikUserTest" + std::to_wstring(::getpid());
    block = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, name.c_str());
    ASSERT_NE(block, nullptr);
    // Seeds "0" and 31 zero bytes, the content the test without a block expects to find unchanged.
    write_block(std::string("0") + std::string(31, '\0'));
  }
  void TearDown() override {
    CloseHandle(block);
    olvane_page_api_test::TearDown();
  }

  std::string read_block() const {
    const void* view = MapViewOfFile(block, FILE_MAP_READ, 0, 0, 32);
    std::string bytes(static_cast<const char*>(view), 32);
    UnmapViewOfFile(view);
    return bytes;
  }
  void write_block(const std::string& bytes) const {
    void* view = MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 32);
    std::memcpy(view, bytes.data(), 32);
    UnmapViewOfFile(view);
  }

  HANDLE block = nullptr;
};

TEST_F(user_binding_test, id_is_written_zero_filled_and_kept) {
  api().set_user_block(block);
  EXPECT_EQ(api().bound_user(), "0");
  // Fills every byte first, so the next check shows the write clears the whole block rather than
  // only laying the id over it.
  write_block(std::string(32, 'x'));
  EXPECT_EQ(api().bind_zorvik_user(R"({"user_id":"10086"})"), R"({"code":0,"data":"","msg":""})");
  // "10086" has 5 bytes, so 32 - 5 = 27 zero bytes must follow it.
  EXPECT_EQ(read_block(), "10086" + std::string(27, '\0'));
  EXPECT_TRUE(log.has(logger::level_t::info, "set filemap user okay, user=10086."));
  EXPECT_EQ(api().bound_user(), "10086");

  // 31 characters is the longest id taken: ids of 32 or more are refused, keeping one byte for the
  // terminating NUL.
  const std::string longest(31, '7');
  EXPECT_EQ(parsed(api().bind_zorvik_user(R"({"user_id":")" + longest + "\"}"))["code"], 0);
  EXPECT_EQ(read_block(), longest + '\0');
}

TEST_F(user_binding_test, refused_ids_leave_the_block_unchanged) {
  api().set_user_block(block);
  ASSERT_EQ(parsed(api().bind_zorvik_user(R"({"user_id":"42"})"))["code"], 0);
  const std::string before = read_block();
  struct case_t {
    std::string params;
    std::string reply;
  };
  for (const case_t& c : {
           // The number fails the string conversion, whose error text comes back as data; the
           // 32-character id is refused by the size check; the text that is not JSON fails too.
           case_t{R"({"user_id":10086})", R"({"code":-1,"data":"Type is not convertible to string","msg":"bind_zorvik_user failed"})"},
           case_t{R"({"user_id":")" + std::string(32, '9') + "\"}", R"({"code":-1,"data":"","msg":"bind_zorvik_user failed"})"},
           case_t{"not json", R"({"code":-1,"data":"","msg":"bind_zorvik_user failed"})"}}) {
    EXPECT_EQ(api().bind_zorvik_user(c.params), c.reply) << c.params;
    EXPECT_EQ(read_block(), before) << c.params;
  }
  // The bound user is set only after the id is read and passes the size check, so "42" survives
  // every refused call.
  EXPECT_EQ(api().bound_user(), "42");
}

TEST_F(user_binding_test, without_a_block_nothing_is_written_and_the_answer_is_success) {
  EXPECT_EQ(api().bind_zorvik_user(R"({"user_id":"10086"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(read_block(), std::string("0") + std::string(31, '\0'));
  // The info line is logged only when a block exists and its view could be mapped.
  EXPECT_FALSE(log.contains("set filemap user okay"));
}

}  // namespace
}  // namespace zorvik::testing
