// Which URLs are login result pages, and the code each gives.
#include "app_olvane/login_result.h"

#include <gtest/gtest.h>

namespace {

// Checks which URLs login_result_of takes as login result pages and the type and code it returns.
// A match needs the configured host exactly, the expected port, and the result path at the start
// of the path. hosts holds the two hosts used by every case, and a default login_hosts_t matches
// nothing.
const login_hosts_t hosts{"qq.relay.example", "cloud.example"};

TEST(login_result, result_pages_are_recognised_by_host_port_and_path) {
  const struct {
    const char* url;
    const char* type;  // null: loads normally
    const char* code;
  } cases[] = {
      {"http://qq.relay.example:8080/html/client/html/qqLogin.html?code=AbC1", "auth_qq_login", "AbC1"},
      {"http://qq.relay.example:8080/html/client/html/qqLogin.html?code=", "auth_qq_login", ""},
      {"http://qq.relay.example:8080/html/client/html/qqLogin.html?code=a&state=b", "auth_qq_login", "a&state=b"},
      {"http://qq.relay.example/html/client/html/qqLogin.html?code=AbC1", nullptr, nullptr},
      {"http://other.example:80/x?next=qq.relay.example:80/html/client/html/qqLogin.html?code=1", nullptr, nullptr},
      {"http://qq.relay.example:8080/index.html?r=/html/client/html/qqLogin.html?code=1", nullptr, nullptr},
      {"http://qq.relay.example.evil:8080/html/client/html/qqLogin.html?code=1", nullptr, nullptr},
      {"https://cloud.example/html/client/html/wchatLogin.html?code=XyZ&state=1", "auth_wechat_login", "XyZ"},
      {"https://cloud.example:444/html/client/html/wchatLogin.html?code=XyZ&state=1", "auth_wechat_login", "XyZ"},
      {"https://cloud.example/html/client/html/wchatLogin.html?code=XyZ", "auth_wechat_login", ""},
      {"https://cloud.example/html/client/html/qqLogin.html?code=XyZ", nullptr, nullptr},
      {"https://cloud.example/html/client/html/wchatLogin.html?state=1&code=XyZ", nullptr, nullptr},
      {"http://127.0.0.1:9980/html/index.html", nullptr, nullptr},
      {"not a url /html/client/html/qqLogin.html?code=1", nullptr, nullptr},
  };
  // For the port-8080 host the code is everything after "code=", so "a&state=b" stays whole. For
  // the second host the code is cut at "&": "code" must come first, and without a following part
  // the code is empty.
  for (const auto& c : cases) {
    const auto result = login_result_of(c.url, hosts);
    if (!c.type) {
      EXPECT_FALSE(result) << c.url;
      continue;
    }
    ASSERT_TRUE(result) << c.url;
    EXPECT_EQ(result->type, c.type) << c.url;
    EXPECT_EQ(result->code, c.code) << c.url;
  }
}

TEST(login_result, unconfigured_hosts_intercept_nothing) {
  // An empty host is refused rather than matching a URL whose authority is empty.
  EXPECT_FALSE(login_result_of("http://:8080/html/client/html/qqLogin.html?code=1", login_hosts_t{}));
  EXPECT_FALSE(login_result_of("file:///html/client/html/wchatLogin.html?code=1&state=2", login_hosts_t{}));
}

}  // namespace
