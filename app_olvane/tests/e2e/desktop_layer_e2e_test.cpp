// Desktop-layer pages of the running olvane on a private desktop with a compositing manager:
// kept below, off the taskbar, without focus, letting clicks through, showing their alpha, and
// repainted when another process posts WM_SHADOW_NOTIFY.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/local_http_server.h"
#include "tests/support/process_tree.h"
#include "tests/support/text_count.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

const std::string okay = R"({"code":0,"data":"","msg":""})";
constexpr UINT shadow_notify = 2028;

// A transparent page whose left half is opaque red.
const char layer_page[] = R"(<!doctype html>
<html><head><style>html, body { margin: 0; background: transparent }
#half { position: absolute; left: 0; top: 0; width: 50%; height: 100%; background: #ff0000 }</style></head>
<body><div id="half"></div></body></html>)";

// A page of one semi-transparent colour.
const char translucent_page[] = R"page(<!doctype html>
<html style="background: rgba(200, 40, 40, 0.6)"><body style="margin: 0"></body></html>)page";

// A green page that closes itself half a second after it loads.
const char closing_page[] = R"(<!doctype html>
<html><body style="margin: 0; background: #00ff00"><script>setTimeout(() => window.close(), 500);</script></body></html>)";

const screen_rect layer_rect{200, 200, 400, 300};
const screen_point opaque_point{300, 350};
const screen_point transparent_point{500, 350};

// An X client window (xev) that records the clicks it gets.
class test_window {
 public:
  test_window(const std::filesystem::path& output, const std::string& name, const screen_rect& rect)
      : output_(output),
        process_({find_on_path("xev"), "-name", name, "-event", "button", "-geometry",
                  std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) +
                      "+" + std::to_string(rect.y)},
                 output.string()) {
    test_support::wait_until([&] {
      const auto found = xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
      if (!found.empty()) id_ = found.front();
      return !id_.empty();
    }, 30s);
  }
  const std::string& id() const { return id_; }
  bool wait_for_click() const {
    return test_support::wait_until([&] { return read_text(output_).find("ButtonPress") != std::string::npos; },
                                    10s);
  }

 private:
  std::filesystem::path output_;
  test_support::child_process process_;
  std::string id_;
};

class desktop_layer_e2e_test : public olvane_test {
 protected:
  private_desktop::options desktop_options() const override { return {.compositor = true}; }

  // Posts the repaint notify to the program's main window, as another process does.
  static bool post_shadow_notify() {
    HWND main_frame = nullptr;
    return test_support::wait_until([&] {
             main_frame = FindWindowW(L"#32770", L"@12221#app_olvane");
             return main_frame != nullptr;
           }, 30s) &&
           PostMessageW(main_frame, shadow_notify, 0, 0);
  }

  void SetUp() override {
    olvane_test::SetUp();
    pages_.server().Get("/layer", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(layer_page, "text/html");
    });
    pages_.server().Get("/translucent", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(translucent_page, "text/html");
    });
    pages_.server().Get("/closing", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(closing_page, "text/html");
    });
  }
  std::unique_ptr<test_window> open_test_window(const std::string& name, const screen_rect& rect) {
    return std::make_unique<test_window>(folder->root() / (name + ".out"), name, rect);
  }
  // Opens the layer page as the desktop-layer page `name` at `rect`; the answer of the call.
  std::string pop_layer(const std::string& name, const screen_rect& rect, const std::string& screen = "",
                        const std::string& path = "/layer") {
    Json::Value page;
    page["wnd_id"] = name;
    page["url"] = pages_.origin() + path;
    page["display_to_screen"] = screen;
    page["x"] = rect.x;
    page["y"] = rect.y;
    page["width"] = rect.width;
    page["height"] = rect.height;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return call("pop_shadow_wnd", Json::writeString(writer, page));
  }
  static std::string frame_line(const std::string& name) { return "name=" + name + " shadow dlg is already."; }
  static std::string repaint_line(const std::string& name) { return "name=" + name + " shadow dlg received notify."; }
  int frames_shown(const std::string& name) const { return static_cast<int>(test_support::count_of(folder->log(), frame_line(name))); }
  // The repaints of `name` that no frame asked for, in one reading of the log: each frame logs
  // its line and then repaints once (its "received notify." line comes later), so only a
  // notify makes this positive.
  int repaints_beyond_frames(const std::string& name) const {
    const std::string log = folder->log();
    return static_cast<int>(test_support::count_of(log, repaint_line(name))) -
           static_cast<int>(test_support::count_of(log, frame_line(name)));
  }

  // The program's windows titled `name`, shown or not.
  static std::vector<std::string> windows_named(const olvane_process& program, const std::string& name) {
    return xdotool({"search", "--all", "--pid", std::to_string(program.pid()), "--name", "^" + name + "$"});
  }

  // Whether the page `name` repainted for the notify posted: one repaint more than its frames.
  // The lines reach the file with the log's 10 s flush.
  bool repainted_for_the_notify(const std::string& name) const {
    return test_support::wait_until([&] { return repaints_beyond_frames(name) > 0; }, 30s);
  }

 private:
  test_support::local_http_server pages_;
};

// Makes a test window a desktop window, as the page is, so that it lies under the page: a type the
// window manager reads when the window is mapped.
void make_desktop_window(const std::string& window) {
  xdotool({"windowunmap", "--sync", window});
  run_tool({"xprop", "-id", window, "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set", "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_DESKTOP"});
  xdotool({"windowmap", "--sync", window});
}

std::ptrdiff_t stack_position(const std::vector<std::string>& stack, const std::string& window) {
  return std::find(stack.begin(), stack.end(), window) - stack.begin();
}

TEST_F(desktop_layer_e2e_test, the_page_stays_below_off_the_taskbar_without_focus_and_lets_clicks_through) {
  olvane_process& program = start_until_loaded();
  const auto behind = open_test_window("behind", {100, 100, 600, 500});
  make_desktop_window(behind->id());
  const auto front = open_test_window("front", {1000, 100, 300, 200});
  activate_window(front->id());
  ASSERT_TRUE(wait_for_active(front->id(), 10s));

  EXPECT_EQ(pop_layer("layer", layer_rect), okay);
  const std::optional<std::string> layer = wait_for_titled_window(program.pid(), "layer");
  ASSERT_TRUE(layer);
  EXPECT_EQ(window_rect(*layer), layer_rect);
  for (const char* state : {"BELOW", "SKIP_TASKBAR", "SKIP_PAGER"}) EXPECT_TRUE(has_state(*layer, state)) << state;
  const auto stack = stacking_order();
  EXPECT_LT(stack_position(stack, *layer), stack_position(stack, front->id()));
  ASSERT_LT(stack_position(stack, behind->id()), stack_position(stack, *layer)) << "the click must cross the page";
  EXPECT_EQ(active_window(), front->id()) << "mapping takes no focus";

  click_at(opaque_point);
  EXPECT_TRUE(behind->wait_for_click()) << "the click reaches the window below the page";
  EXPECT_NE(active_window(), *layer);
}

TEST_F(desktop_layer_e2e_test, transparent_parts_show_what_lies_behind_and_opaque_parts_the_page) {
  olvane_process& program = start_until_loaded();
  const auto behind = open_test_window("behind", {100, 100, 600, 500});
  make_desktop_window(behind->id());
  EXPECT_EQ(pop_layer("layer", layer_rect), okay);
  ASSERT_TRUE(wait_for_titled_window(program.pid(), "layer"));
  EXPECT_TRUE(test_support::wait_until([&] { return desktop->colour_at(opaque_point.x, opaque_point.y) == "#FF0000"; },
                                       30s))
      << desktop->colour_at(opaque_point.x, opaque_point.y);
  EXPECT_EQ(desktop->colour_at(transparent_point.x, transparent_point.y), "#FFFFFF") << "the test window behind";
}

// "#RRGGBB" as its three channels.
std::array<int, 3> channels_of(const std::string& colour) {
  std::array<int, 3> values{-1, -1, -1};
  for (std::size_t i = 0; i < values.size() && colour.size() == 7; ++i)
    values[i] = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16);
  return values;
}

bool near(const std::array<int, 3>& colour, const std::array<int, 3>& expected, int tolerance) {
  for (std::size_t i = 0; i < colour.size(); ++i)
    if (std::abs(colour[i] - expected[i]) > tolerance) return false;
  return true;
}

// rgba(200, 40, 40, 0.6) over the white test window: 0.6 of the page and 0.4 of the white, once,
// however often the page repaints.
TEST_F(desktop_layer_e2e_test, a_semi_transparent_page_blends_once_with_what_lies_behind) {
  olvane_process& program = start_until_loaded();
  const auto behind = open_test_window("behind", {100, 100, 600, 500});
  make_desktop_window(behind->id());
  EXPECT_EQ(pop_layer("layer", layer_rect, "", "/translucent"), okay);
  ASSERT_TRUE(wait_for_titled_window(program.pid(), "layer"));
  ASSERT_TRUE(test_support::wait_until([&] { return frames_shown("layer") > 0; }, 30s));
  const std::array<int, 3> blend{222, 126, 126};
  const auto colour = [&] { return desktop->colour_at(opaque_point.x, opaque_point.y); };
  EXPECT_TRUE(test_support::wait_until([&] { return near(channels_of(colour()), blend, 10); }, 30s)) << colour();

  EXPECT_LE(repaints_beyond_frames("layer"), 0);
  ASSERT_TRUE(post_shadow_notify());
  ASSERT_TRUE(repainted_for_the_notify("layer"));
  EXPECT_TRUE(near(channels_of(colour()), blend, 10)) << "after a repaint: " << colour();
}

TEST_F(desktop_layer_e2e_test, a_secondary_page_on_one_monitor_is_refused_and_creates_nothing) {
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(pop_layer("second", layer_rect, "secondary"),
            R"({"code":-1,"data":"","msg":"There is no secondary screen"})");
  EXPECT_EQ(pop_layer("layer", layer_rect), okay);
  ASSERT_TRUE(wait_for_titled_window(program.pid(), "layer"));
  EXPECT_TRUE(xdotool({"search", "--all", "--pid", std::to_string(program.pid()), "--name", "^second$"}).empty());
}

TEST_F(desktop_layer_e2e_test, a_notify_posted_by_another_process_repaints_every_page) {
  olvane_process& program = start_until_loaded();
  const std::vector<std::string> names{"layer_a", "layer_b"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(pop_layer(names[i], {200 + 500 * static_cast<int>(i), 200, 400, 300}), okay);
    ASSERT_TRUE(wait_for_titled_window(program.pid(), names[i]));
    ASSERT_TRUE(test_support::wait_until([&] { return frames_shown(names[i]) > 0; }, 30s)) << names[i];
  }
  // Each frame repaints once; a notify adds one repaint to every page.
  for (const std::string& name : names) EXPECT_LE(repaints_beyond_frames(name), 0) << name;
  ASSERT_TRUE(post_shadow_notify());
  for (const std::string& name : names) {
    EXPECT_TRUE(repainted_for_the_notify(name)) << name << ": " << repaints_beyond_frames(name) << " repaints beyond "
                                                << frames_shown(name) << " frames";
  }
}

// A page that runs window.close() is a closed page: its window goes, and its name opens a new page.
TEST_F(desktop_layer_e2e_test, a_page_that_closes_itself_takes_its_window_and_its_name_opens_a_new_page) {
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(pop_layer("self", layer_rect, "", "/closing"), okay);
  const std::optional<std::string> closing = wait_for_titled_window(program.pid(), "self");
  ASSERT_TRUE(closing);
  EXPECT_TRUE(test_support::wait_until([&] { return windows_named(program, "self").empty(); }, 30s))
      << "the window stayed, showing the page's last frame";

  EXPECT_EQ(pop_layer("self", layer_rect), okay);
  const std::optional<std::string> reopened = wait_for_titled_window(program.pid(), "self");
  ASSERT_TRUE(reopened) << "the name opened no new page";
  EXPECT_NE(*reopened, *closing);
  EXPECT_TRUE(test_support::wait_until([&] { return desktop->colour_at(opaque_point.x, opaque_point.y) == "#FF0000"; },
                                       30s))
      << "the new page does not draw: " << desktop->colour_at(opaque_point.x, opaque_point.y);
}

// A page asked for at 100000 x 100000 pixels (40 GB a frame) lies on the 1920 x 1080 screen, and
// the program's memory stays far below one such frame; it is watched while the page opens, so that
// a page of the asked size ends the test before it fills the machine.
TEST_F(desktop_layer_e2e_test, a_page_asked_for_100000_pixels_a_side_lies_on_the_screen_and_costs_little_memory) {
  olvane_process& program = start_until_loaded();
  constexpr long bound_kib = 1024 * 1024;
  const long peak_before = test_support::status_number(program.pid(), "VmHWM");
  const auto grown_kib = [&] { return test_support::status_number(program.pid(), "VmRSS") - peak_before; };
  EXPECT_EQ(pop_layer("huge", {-49040, -49460, 100000, 100000}), okay);
  ASSERT_TRUE(test_support::wait_until([&] { return grown_kib() > bound_kib || frames_shown("huge") > 0; }, 60s));
  ASSERT_LE(grown_kib(), bound_kib) << "kB more than before";
  const std::optional<std::string> window = wait_for_titled_window(program.pid(), "huge");
  ASSERT_TRUE(window);
  EXPECT_EQ(window_rect(*window), (screen_rect{0, 0, 1920, 1080}));
  EXPECT_LT(test_support::status_number(program.pid(), "VmHWM") - peak_before, bound_kib) << "kB more at the peak";
  EXPECT_TRUE(wait_for_log("page huge asked for 100000*100000 at -49040,-49460: given 1920*1080 at 0,0, "
                                 "within the screens' 1920*1080 at 0,0"));
}

}  // namespace
}  // namespace olvane_e2e
