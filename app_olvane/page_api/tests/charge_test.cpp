// Charge requests: the cipher against the openssl command as an independent oracle, the
// decipher path's odd inputs, and the billing environment.
#include <cmath>
#include <filesystem>

#include "app_olvane/page_api/charge_cipher.h"
#include "app_olvane/page_api/tests/charge_oracle.h"
#include "app_olvane/page_api/tests/page_api_fixture.h"
#include "platform/win/core/codepage.h"

namespace zorvik::testing {
namespace {

// The address is part of the key, because the oracle derives key and IV from the MD5 of key_text
// followed by this address.
const std::string ip = "192.168.7.21";
const std::string key_text = "TestKey0123";

class charge_test : public olvane_page_api_test {
 protected:
  // Each test starts with the valid key_text setting in place, so charge_encrypt uses it rather
  // than the built-in key text.
  void SetUp() override {
    olvane_page_api_test::SetUp();
    set_key_text("key_text=" + key_text + "\n");
  }

  // This rewrites the whole config file, so any other [charge] setting such as env is dropped.
  void set_key_text(const std::string& line) const { app_dir.write_file("config/config.ini", "[charge]\n" + line); }

  std::string oracle_encrypt(const std::string& plain) const {
    return charge_oracle::encrypt(plain, key_text, ip, app_dir.file("oracle.in"));
  }

  // This is the success reply the page API should print. It is compared as exact text, so its key
  // order and spacing must match write_compact_json.
  static std::string data_reply(const std::string& data) {
    Json::Value reply(Json::objectValue);
    reply["code"] = 0;
    reply["data"] = data;
    reply["msg"] = "";
    return write_compact_json(reply);
  }
};

TEST_F(charge_test, encrypt_matches_the_openssl_oracle_and_decrypt_reverses_it) {
  // The requests cover compact and spaced JSON, non-ASCII text with quotes and escapes, and a
  // 200000-character serial with the largest 32-bit som.
  const std::string requests[] = {
      R"({"host":"h","sn":"1","som":5})",
      R"({"host": "h", "sn": "1", "som": 5})",
      R"({"host":"网吧 'x' \\ \n","sn":"A7","som":1,"extra":[1,2]})",
      R"({"host":"h","sn":")" + std::string(200000, 's') + R"(","som":4294967295})",
  };
  std::vector<std::string> cipher_texts;
  for (const std::string& request : requests) {
    const std::string reply = api().charge_encrypt(request, ip);
    const std::string expected = oracle_encrypt(request);
    EXPECT_EQ(reply, data_reply(expected)) << request.substr(0, 60);
    // With CFB and no padding the cipher is as long as the request, so base64 gives 4*ceil(n/3)
    // characters. The 29-byte first request gives 40.
    EXPECT_EQ(expected.size(), 4 * static_cast<std::size_t>(std::ceil(request.size() / 3.0)));
    cipher_texts.push_back(parsed(reply)["data"].asString());
    // Deciphering under the same address must give back the request text exactly, inside a success
    // reply.
    EXPECT_EQ(api().charge_decrypt(R"({"data":")" + cipher_texts.back() + "\"}", ip), data_reply(request));
  }
  // Equal JSON with different spacing must give different ciphers, because the request text is
  // enciphered as it stands.
  EXPECT_NE(cipher_texts[0], cipher_texts[1]) << "spacing is enciphered too";
}

TEST_F(charge_test, decrypt_under_another_address_still_answers_json_text) {
  // Another address gives another key, so the decipher is bytes unrelated to the request. The
  // reply must still parse as JSON and be valid UTF-8.
  const std::string cipher_text = parsed(api().charge_encrypt(R"({"host":"h","sn":"1","som":5,"pad":"0123456789"})", ip))["data"].asString();
  const std::string reply = api().charge_decrypt(R"({"data":")" + cipher_text + "\"}", "10.0.0.9");
  const Json::Value answer = parsed(reply);
  EXPECT_EQ(answer["code"], 0);
  EXPECT_TRUE(answer["data"].isString());
  EXPECT_TRUE(win::multibyte_to_wide(win::code_page::utf8, reply)) << "the reply is UTF-8 text";
}

TEST_F(charge_test, decrypt_takes_the_length_from_the_text_and_zero_fills) {
  // One zero byte deciphered: in CFB the same as one zero byte enciphered.
  const std::string zero_byte_plain = charge_oracle::openssl(
      charge_oracle::cipher_arguments(key_text, ip, app_dir.file("oracle.in")), std::string(1, '\0'), app_dir.file("oracle.in"));
  ASSERT_EQ(zero_byte_plain.size(), 1u);
  // A keystream byte of 0x80 or above is not UTF-8 on its own, so the reply is expected to carry
  // U+FFFD in its place.
  const std::string one_byte =
      static_cast<unsigned char>(zero_byte_plain[0]) < 0x80 ? zero_byte_plain : std::string("\xEF\xBF\xBD");
  const std::string failed = R"({"code":-1,"data":"","msg":"decrypt failed"})";
  struct case_t {
    std::string data;
    std::string answer;
  };
  // Texts that form no whole four-character group, or hold only padding in a short group, are
  // refused with the failure reply.
  for (const case_t& c : {case_t{"a=", failed}, case_t{"==", failed}, case_t{"a", failed}}) {
    EXPECT_EQ(api().charge_decrypt(R"({"data":")" + c.data + "\"}", ip), c.answer) << c.data;
  }
  // Four padding characters are taken as one zero-filled byte, which deciphers to the keystream
  // byte computed above.
  const Json::Value one_zero_byte = parsed(api().charge_decrypt(R"({"data":"===="})", ip));
  EXPECT_EQ(one_zero_byte["code"], 0);
  EXPECT_EQ(one_zero_byte["data"].asString(), one_byte);
  // This line is logged by the refused texts of the loop above.
  EXPECT_TRUE(log.has(logger::level_t::error, "charge decrypt decrypt failed."));

  // Characters outside base64 are not refused, and the reply is still a success with string data.
  const Json::Value not_base64 = parsed(api().charge_decrypt(R"({"data":"!!!!*&^%"})", ip));
  EXPECT_EQ(not_base64["code"], 0);
  EXPECT_TRUE(not_base64["data"].isString());
}

TEST_F(charge_test, no_address_or_bad_parameters_get_their_failure_replies) {
  const std::string key_fact = R"({"code":-1,"data":"","msg":"key fact error."})";
  const std::string parse_failed = R"({"code":-1,"data":"","msg":"parse failed."})";
  const std::string params_error = R"({"code":-1,"data":"","msg":"params error"})";
  // An empty address is refused before the request is parsed, so even text that is not JSON gets
  // the key fact reply and its log line.
  EXPECT_EQ(api().charge_encrypt("not json", ""), key_fact);
  EXPECT_TRUE(log.has(logger::level_t::error, "charge_encrypt key fact error."));
  EXPECT_EQ(api().charge_decrypt(R"({"data":"AAAA"})", ""), key_fact);
  // An empty data field and a missing one get the same reply as an empty address.
  EXPECT_EQ(api().charge_decrypt(R"({"data":""})", ip), key_fact);
  EXPECT_EQ(api().charge_decrypt("{}", ip), key_fact);
  EXPECT_TRUE(log.has(logger::level_t::error, "charge decrypt params error."));

  struct case_t {
    std::string params;
    std::string answer;
  };
  // A som of 0 or no som, an empty host and a missing sn are parameter errors. A negative or
  // string som, a numeric host, a non-object and broken JSON are parse failures.
  for (const case_t& c : {case_t{R"({"host":"h","sn":"1","som":0})", params_error},
                          case_t{R"({"host":"h","sn":"1"})", params_error},
                          case_t{R"({"host":"","sn":"1","som":1})", params_error},
                          case_t{R"({"host":"h","som":1})", params_error},
                          case_t{R"({"host":"h","sn":"1","som":-1})", parse_failed},
                          case_t{R"({"host":"h","sn":"1","som":"5"})", parse_failed},
                          case_t{R"({"host":1,"sn":"1","som":5})", parse_failed},
                          case_t{"[1]", parse_failed}, case_t{"{", parse_failed}}) {
    EXPECT_EQ(api().charge_encrypt(c.params, ip), c.answer) << c.params;
  }
  EXPECT_TRUE(log.has(logger::level_t::error, "charge encrypt params error."));
  EXPECT_TRUE(log.has(logger::level_t::error, "charge_encrypt parse params failed."));
  // A data field that is not a string, or params that are not JSON, fail to parse.
  for (const std::string params : {R"({"data":1})", R"({"data":["x"]})", "nope"}) {
    EXPECT_EQ(api().charge_decrypt(params, ip), parse_failed) << params;
  }
  EXPECT_TRUE(log.has(logger::level_t::error, "charge decrypt parse params failed."));
}

TEST_F(charge_test, key_text_is_the_setting_when_valid_and_never_logged) {
  const std::string request = R"({"host":"h","sn":"1","som":5})";
  const std::string with_setting = api().charge_encrypt(request, ip);
  // An empty line leaves no key_text setting, so the built-in key text is used and the cipher
  // differs.
  set_key_text("");
  const std::string built_in = api().charge_encrypt(request, ip);
  EXPECT_NE(built_in, with_setting);
  // Ten characters, twelve characters and a non-ASCII character all fall back to the built-in key
  // text. Among these lines, only the test's own eleven-character ASCII value is used.
  for (const std::string line : {"key_text=TestKey012\n", "key_text=TestKey01234\n", "key_text=TestKey01网\n"}) {
    set_key_text(line);
    EXPECT_EQ(api().charge_encrypt(request, ip), built_in) << line;
  }
  set_key_text("key_text=" + key_text + "\n");
  // The decrypt call is made so that its logging is also covered by the checks below.
  api().charge_decrypt(R"({"data":")" + parsed(with_setting)["data"].asString() + "\"}", ip);
  EXPECT_FALSE(log.contains(key_text));
  // The text from charge_key_text() must not appear in the log either.
  EXPECT_FALSE(log.contains(charge_key_text()));
}

TEST(charge_encoding_test, md5_hex_and_base64_encode) {
  // A null pointer with length 0, and an empty text with the last argument false, both give an
  // empty result. With true, empty input gives the MD5 of nothing.
  EXPECT_EQ(md5_hex(nullptr, 0, true), "");
  EXPECT_EQ(md5_hex("", 0, false), "");
  EXPECT_EQ(md5_hex("", 0, true), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc", 3, false), "900150983cd24fb0d6963f7d28e17f72");
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
  // 3000 bytes make 1000 groups of three, so the result is 4000 characters on one line with no
  // breaks.
  const std::string long_text = base64_encode(std::string(3000, 'x'));
  EXPECT_EQ(long_text.size(), 4000u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

class charge_valid_test : public olvane_page_api_test {
 protected:
  // This writes CardType, of any value type, under the current-user key that charge_valid reads.
  void set_card_type(const win::registry::value& value) const {
    using namespace win::registry;
    std::optional<key> opened;
    ASSERT_EQ(key::create(hive::current_user, "SOFTWARE\\HwzSoft", opened), error_success);
    ASSERT_EQ(opened->set("CardType", value), error_success);
  }
  // Builds a registry value of binary type holding exactly `bytes`.
  static win::registry::value binary(std::vector<std::uint8_t> bytes) {
    return {win::registry::value_type::binary, {}, 0, std::move(bytes)};
  }
};

TEST_F(charge_valid_test, env_setting_wins_and_must_be_a_32_bit_number) {
  // The registry holds 2, so any other answer below comes from the env setting.
  set_card_type(win::registry::value::dword(2));
  struct case_t {
    std::string env;
    std::string answer;
  };
  const std::string not_found = R"({"code":-1,"data":"","msg":"reg not found."})";
  // Leading digits are read, so "7 cards" gives 7, and negatives are kept. Text with no number, or
  // one beyond 32 bits, gives not found and does not fall back to the registry's 2.
  for (const case_t& c : {case_t{"3", R"({"code":3,"data":"","msg":"pass"})"},
                          case_t{"7 cards", R"({"code":7,"data":"","msg":"pass"})"},
                          case_t{"-2", R"({"code":-2,"data":"","msg":"pass"})"}, case_t{"abc", not_found},
                          case_t{"99999999999", not_found}}) {
    app_dir.write_file("config/config.ini", "[charge]\nenv=" + c.env + "\n");
    EXPECT_EQ(api().charge_valid(""), c.answer) << c.env;
  }
}

TEST_F(charge_valid_test, card_type_is_read_into_four_bytes) {
  const std::string not_found = R"({"code":-1,"data":"","msg":"reg not found."})";
  // This runs before any CardType is written.
  EXPECT_EQ(api().charge_valid(""), not_found) << "no key";
  struct case_t {
    win::registry::value value;
    std::string answer;
  };
  // The stored bytes are read as a little-endian four-byte number. {1,1} gives 1+256 = 257, and
  // the string "1" gives 49, the code of '1'. Five binary bytes and the string "12" need more than
  // four bytes, so they give not found.
  const case_t cases[] = {
      {win::registry::value::dword(2), R"({"code":2,"data":"","msg":"pass"})"},
      {binary({1, 1}), R"({"code":257,"data":"","msg":"pass"})"},
      {binary({1, 0, 0, 0, 0}), not_found},
      {win::registry::value::string("1"), R"({"code":49,"data":"","msg":"pass"})"},
      {win::registry::value::string("12"), not_found},
  };
  for (const case_t& c : cases) {
    set_card_type(c.value);
    EXPECT_EQ(api().charge_valid(""), c.answer) << c.answer;
  }
}

}  // namespace
}  // namespace zorvik::testing
