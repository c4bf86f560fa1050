// The main page loader against a café server on 127.0.0.1:16520, and the form encoding of its
// request.
#include <httplib.h>

#include <thread>

#include "app_olvane/tests/main_frame_fixture.h"

namespace olvane_testing {
namespace {

// Letters, digits and -_.!~*'() pass unchanged; every other byte, including each byte of a UTF-8
// sequence, 0x00, 0xFF and "%" itself, becomes "%" and two uppercase hex digits.
TEST(url_encode, keeps_the_unreserved_characters_and_escapes_every_other_byte) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {"a b/c", "a%20b%2Fc"},
      {"\xC3\xA9", "%C3%A9"},
      {"&=+?#%", "%26%3D%2B%3F%23%25"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_encode(c.text), c.encoded) << c.text;
}

TEST(build_query_string, joins_pairs_in_key_order_with_encoded_values) {
  // Pairs come out sorted by key, so ver then ip goes in and ip then ver comes out; an empty value
  // keeps its "=", and no pairs give an empty string.
  EXPECT_EQ(build_query_string({{"ver", "2"}, {"ip", "10.0.0.2"}}), "ip=10.0.0.2&ver=2");
  EXPECT_EQ(build_query_string({{"a", "x y&z"}, {"b", ""}}), "a=x%20y%26z&b=");
  EXPECT_EQ(build_query_string({}), "");
}

// The café server: answers "/get_desktop_show_screen" with the status and body the test sets.
class cafe_server {
 public:
  // The handler captures status and body by value and writes the request's Content-Type and body
  // into the public fields for the test to read.
  cafe_server(int status, std::string body) {
    server_.Post("/get_desktop_show_screen", [this, status, body](const httplib::Request& request,
                                                                  httplib::Response& response) {
      content_type = request.get_header_value("Content-Type");
      form = request.body;
      response.status = status;
      response.set_content(body, "text/plain");
    });
    // Binding before the thread starts means listening_ is known when the constructor returns; if
    // the bind fails, the wait loop below is skipped and listening() reports false.
    listening_ = server_.bind_to_port("127.0.0.1", 16520);
    // The loop after this waits until listen_after_bind is actually running, so a request sent
    // right after construction is not refused.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (listening_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~cafe_server() {
    // stop makes listen_after_bind return, which lets join finish; joining without it would block.
    server_.stop();
    thread_.join();
  }
  bool listening() const { return listening_; }

  std::string content_type;
  std::string form;

 private:
  httplib::Server server_;
  bool listening_ = false;
  std::thread thread_;
};

class main_page_test : public main_frame_test {
 protected:
  // Loads the main page as start-up does; the log lines it wrote.
  std::string load() {
    // The log's size before the call marks where this load's lines begin, so only those lines are
    // returned.
    const std::size_t before = log_text().size();
    frame->load_main_page("main", "main", 800, 600);
    return log_text().substr(before);
  }
  // value_or(nullptr) gives null when no "main" page was opened.
  HWND main_page() { return frame->m_osrPages.find("main").value_or(nullptr); }
};

// With no main page URL set, load sends the server nothing, so form stays empty, and no page is
// opened.
TEST_F(main_page_test, without_a_main_page_url_nothing_is_asked_or_opened) {
  cafe_server server(200, "secondary");
  ASSERT_TRUE(server.listening());
  load();
  EXPECT_TRUE(server.form.empty());
  EXPECT_TRUE(frame->m_osrPages.data.empty());
}

// Two monitors side by side; the answer "secondary" puts the hidden page at x=1920, sized to the
// primary screen's 1920 width.
TEST_F(main_page_test, the_server_names_the_display_as_a_form_request) {
  win::set_monitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true),
                     monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040})});
  cafe_server server(200, "secondary");
  ASSERT_TRUE(server.listening());
  frame->set_main_page_url("http://127.0.0.1:9980/html/index.html");
  const std::string lines = load();
  // The form is built by build_query_string, which is why ip comes before ver.
  EXPECT_EQ(server.form, "ip=127.0.0.1&ver=2");
  EXPECT_EQ(server.content_type, "application/x-www-form-urlencoded");
  EXPECT_NE(lines.find("load_main_page displayscreen : secondary"), std::string::npos) << lines;
  ASSERT_NE(main_page(), nullptr);
  RECT placed;
  GetWindowRect(main_page(), &placed);
  EXPECT_EQ(placed.left, 1920) << "on the secondary monitor";
  EXPECT_EQ(placed.right - placed.left, 1920) << "primary screen size";
  EXPECT_FALSE(IsWindowVisible(main_page()));
}

// Each failure (server down, status 500, empty body, a body over 1 MiB, bytes that are not UTF-8)
// logs its own error line and falls back to "main", which places the page at x=0 on the primary
// monitor.
TEST_F(main_page_test, any_failed_answer_opens_the_page_on_the_primary_display) {
  win::set_monitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true),
                     monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040})});
  frame->set_main_page_url("http://127.0.0.1:9980/html/index.html");
  const struct {
    const char* name;
    bool server_up;
    int status;
    std::string body;
    const char* error_line;
  } cases[] = {
      {"server down", false, 0, "", "query netbar agent info failed."},
      {"server error", true, 500, "secondary", "query netbar agent info failed:500."},
      {"empty answer", true, 200, "", "query displayscreen failed."},
      {"huge answer", true, 200, "secondary" + std::string(1 << 20, ' '), "query displayscreen failed."},
      {"not UTF-8", true, 200, "second\xFF\xFE", "query displayscreen failed."},
  };
  for (const auto& c : cases) {
    // Each case's server lives only for its iteration, so it stops and frees port 16520 before the
    // next case binds it; the "server down" case has none.
    std::unique_ptr<cafe_server> server;
    if (c.server_up) {
      server = std::make_unique<cafe_server>(c.status, c.body);
      ASSERT_TRUE(server->listening()) << c.name;
    }
    const std::string lines = load();
    EXPECT_NE(lines.find(std::string("[error] ") + c.error_line), std::string::npos) << c.name << ": " << lines;
    EXPECT_NE(lines.find("load_main_page displayscreen : main"), std::string::npos) << c.name;
    ASSERT_NE(main_page(), nullptr) << c.name;
    RECT placed;
    GetWindowRect(main_page(), &placed);
    EXPECT_EQ(placed.left, 0) << c.name;
    // Destroying the page and clearing m_osrPages lets the next load open a new page and
    // main_page() find it.
    DestroyWindow(main_page());
    frame->m_osrPages.data.clear();
  }
}

}  // namespace
}  // namespace olvane_testing
