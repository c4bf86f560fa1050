// The print manager: page files, queue folders, queues, enumeration, failure notices, log lines.
#include "app_cashier/print/invoice_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app_cashier/print/tests/print_fixture.h"
#include "cpp_lib/framework/text_convert.h"

namespace print_test {
namespace {

namespace fs = std::filesystem;

// Every page ends with this tail: a 15 × 1 px red block fixed to the bottom right of the view,
// followed by the closing tags.
const std::string receipt_template_end =
    "\n\t\t\t\t\t\t <div style=\"width:15px;height:1px;background-color:rgb(255,0,0);bottom:0px;right:0px;"
    "position:fixed;\"/></body></html>";
const std::string head =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /></head>";

using invoice_manager_test = print_manager_test;

// Every file below the folder, relative to it.
std::vector<std::string> files_below(const fs::path& root) {
  // The list is sorted so that comparisons do not depend on the order of the directory walk.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A receipt (false) gets a 5 px top margin, and a label (true) gets 10 px at the top and left.
// Both share the head and tail byte for byte.
TEST(invoice_page_test, templates_wrap_the_fragment_byte_for_byte) {
  EXPECT_EQ(invoice::page_text(false, "<p>票</p>"),
            head + "<body style=\"margin:5px 0px 0px 0px;\"><p>票</p>" + receipt_template_end);
  EXPECT_EQ(invoice::page_text(true, "<p>票</p>"),
            head + "<body style=\"margin:10px 0px 0px 10px;\"><p>票</p>" + receipt_template_end);
}

// Ids are padded to six digits but never cut, so 1234567 keeps all seven. queue_folder_name drops
// every forward slash and keeps backslashes.
TEST(invoice_page_test, file_names_have_at_least_six_digits_and_folders_lose_every_slash) {
  EXPECT_EQ(invoice::task_file_name(L"P1", 0, L".html"), L"P1_000000.html");
  EXPECT_EQ(invoice::task_file_name(L"P1", 42, L".png"), L"P1_000042.png");
  EXPECT_EQ(invoice::task_file_name(L"P1", 1234567, L".html"), L"P1_1234567.html");
  EXPECT_EQ(invoice::queue_folder_name(L"A/B"), L"AB");
  EXPECT_EQ(invoice::queue_folder_name(L"//a\\b/"), L"a\\b");
}

// "A/B" and "AB" share the folder AB, and task ids run across printers, so the A/B page is 000000
// and the AB page is 000001.
TEST_F(invoice_manager_test, a_commit_writes_its_page_file_private_and_queues_it_under_the_full_name) {
  add_printer("A/B");
  add_printer("AB");
  ASSERT_TRUE(manager->commit_receipt_task(L"A/B", 596, 840, "<p>1</p>", "x"));
  ASSERT_TRUE(manager->commit_label_task(L"AB", 40, 30, "<p>2</p>", ""));

  EXPECT_EQ(folder.read_file("invoice/AB/AB_000000.html"),
            head + "<body style=\"margin:5px 0px 0px 0px;\"><p>1</p>" + receipt_template_end);
  EXPECT_EQ(folder.read_file("invoice/AB/AB_000001.html"),
            head + "<body style=\"margin:10px 0px 0px 10px;\"><p>2</p>" + receipt_template_end);
  // Pages are written with mode 0600, and the folders made for them with 0700.
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("invoice/AB/AB_000000.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const char* made : {"invoice", "invoice/AB"}) {
    ASSERT_EQ(::stat(folder.file(made).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  // Two names that share a folder keep two queues.
  EXPECT_EQ(renderers().size(), 2u);
  EXPECT_TRUE(has_line("[info] invoice try create new print queuep[A/B]."));
  EXPECT_TRUE(has_line("[info] invoice try create new print queue[AB]."));
  EXPECT_TRUE(has_line("[info] invoice create new print queue[A/B] okay."));
  EXPECT_TRUE(has_line("[info] commit invoice task[A/B][0] begin."));
  EXPECT_TRUE(has_line("[info] commit invoice task[AB][1] finish."));
  // A third commit for A/B finds its queue.
  ASSERT_TRUE(manager->commit_receipt_task(L"A/B", 596, 840, "<p>3</p>", ""));
  EXPECT_EQ(renderers().size(), 2u);
}

// Each refused name is logged as a failed directory twice, once per commit. No notice is sent and
// no invoice folder is written.
TEST_F(invoice_manager_test, unsafe_printer_names_write_nothing_and_use_no_id) {
  const std::vector<std::wstring> refused{L"/", L"//", L".", L"..", L"../", L"/./", L"a\nb", L"tab\tname",
                                          std::wstring(L"nul\0x", 5), L"del\x7f"};
  for (const std::wstring& name : refused) {
    SCOPED_TRACE(wstring_to_utf8(name));
    EXPECT_FALSE(manager->commit_receipt_task(name, 100, 100, "<p/>", ""));
    EXPECT_FALSE(manager->commit_label_task(name, 40, 30, "<p/>", ""));
  }
  EXPECT_TRUE(notices.empty());
  const auto lines = invoice_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[error] invoice create directory failed."),
            static_cast<std::ptrdiff_t>(2 * refused.size()));
  EXPECT_FALSE(fs::exists(folder.file("invoice")));
  // A backslash is part of the name; the next id is still 0.
  add_printer("a\\..");
  ASSERT_TRUE(manager->commit_receipt_task(L"a\\..", 100, 100, "<p/>", ""));
  // The only file is task 0, so none of the twenty refused commits used an id.
  EXPECT_EQ(files_below(folder.path() / "invoice"), std::vector<std::string>{"a\\../a\\.._000000.html"});
}

// 前台 is not on the spooler. Each commit still writes its page, then fails to make a queue and
// sends a type 1 notice with that commit's addon.
TEST_F(invoice_manager_test, a_queue_that_cannot_be_made_notifies_type_1_keeps_the_page_and_is_tried_again) {
  EXPECT_FALSE(manager->commit_receipt_task(L"前台", 100, 100, "<p/>", "order-1"));
  EXPECT_FALSE(manager->commit_receipt_task(L"前台", 100, 100, "<p/>", "order-2"));
  EXPECT_EQ(notices, (std::vector<failure_notice>{{"前台", 1, "order-1"}, {"前台", 1, "order-2"}}));
  EXPECT_EQ(folder.read_file("invoice/前台/前台_000000.html").empty(), false);
  EXPECT_EQ(folder.read_file("invoice/前台/前台_000001.html").empty(), false);
  // Log lines are UTF-8, whatever the printer is called.
  const std::string utf8_name = "前台";
  const auto lines = invoice_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[error] printer[" + utf8_name + "] is not in driver list."), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[error] invoice create new print queue[" + utf8_name + "] failed."),
            2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[info] notify printer[" + utf8_name + "] print failure[1]."), 2);

  // Once the printer exists, the next commit makes the queue and sends no notice, so the count
  // stays at two.
  add_printer("前台");
  EXPECT_TRUE(manager->commit_receipt_task(L"前台", 100, 100, "<p/>", "order-3"));
  EXPECT_TRUE(has_line("[info] invoice create new print queue[" + utf8_name + "] okay."));
  EXPECT_EQ(notices.size(), 2u);
}

// Every renderer from this factory fails init, so the queue cannot start, the commit returns
// false, and a type 1 notice is sent.
TEST_F(invoice_manager_test, a_renderer_that_cannot_start_makes_no_queue) {
  add_printer("P");
  manager->set_renderer_factory([] {
    auto renderer = std::make_shared<fake_renderer>();
    renderer->init_result = false;
    return renderer;
  });
  EXPECT_FALSE(manager->commit_label_task(L"P", 40, 30, "<p/>", "lbl"));
  EXPECT_TRUE(has_line("[error] printer[P] init qspr failed."));
  EXPECT_EQ(notices, (std::vector<failure_notice>{{"P", 1, "lbl"}}));
}

// This is the whole log of one commit, in order: the manager's start lines, then begin, queue
// creation and finish. A percent sign in the name is written as is.
TEST_F(invoice_manager_test, log_lines_keep_a_percent_and_write_cjk_names_in_utf8) {
  add_printer("50%打印");
  ASSERT_TRUE(manager->commit_receipt_task(L"50%打印", 100, 100, "<p/>", ""));
  const std::string name = "50%打印";
  const auto lines = invoice_lines();
  const std::vector<std::string> expected{
      "[info] ====================================",
      "[info] invoice print manager start.",
      "[info] commit invoice task[" + name + "][0] begin.",
      "[info] invoice try create new print queuep[" + name + "].",
      "[info] invoice create new print queue[" + name + "] okay.",
      "[info] commit invoice task[" + name + "][0] finish.",
  };
  EXPECT_EQ(lines, expected);
}

// A remote printer is listed as not local. A stopped printer and a job-rejecting printer are both
// listed as offline.
TEST_F(invoice_manager_test, enumeration_lists_the_server_printers_in_order_with_the_default_read_each_time) {
  print::fake_spooler::printer remote;
  remote.name = "远程";
  remote.remote = true;
  add_printer("P1");
  spooler.add_printer(remote);
  add_printer("stopped");
  add_printer("rejecting");
  spooler.set_stopped("stopped", true);
  spooler.set_accepting_jobs("rejecting", false);
  spooler.set_default("P1");
  // The restart reads the default that was just set, and default_printer_name still reports it at
  // the end.
  manager->stop();
  manager->start();

  // Enumeration appends to the vector, so the entry already in it stays first.
  std::vector<printer_record_t> printers{{true, true, true, L"kept"}};
  manager->enum_printers(printers);
  ASSERT_EQ(printers.size(), 5u);
  EXPECT_EQ(printers[0].name, L"kept");
  const std::vector<std::tuple<std::wstring, bool, bool, bool>> expected{
      {L"P1", true, true, false}, {L"远程", false, false, false}, {L"stopped", true, false, true},
      {L"rejecting", true, false, true}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, is_local, is_default, is_offline] = expected[i];
    EXPECT_EQ(printers[i + 1].name, name);
    EXPECT_EQ(printers[i + 1].is_local, is_local) << i;
    EXPECT_EQ(printers[i + 1].is_default, is_default) << i;
    EXPECT_EQ(printers[i + 1].is_offline, is_offline) << i;
  }
  // Each printer is summarised as name:default:offline, in server order.
  EXPECT_TRUE(has_line("[info] [P1:true:false].[远程:false:false].[stopped:false:true].[rejecting:false:true]."));

  // enum_printers reads the default again on each call. After the clear, P1 loses it and
  // rejecting, at index 3, gains it.
  spooler.set_default("rejecting");
  printers.clear();
  manager->enum_printers(printers);
  EXPECT_FALSE(printers[0].is_default);
  EXPECT_TRUE(printers[3].is_default);
  EXPECT_EQ(manager->default_printer_name(), L"P1") << "start keeps the default it read";
}

TEST_F(invoice_manager_test, an_enumeration_without_printers_or_server_appends_nothing) {
  // Neither an empty spooler nor an unreachable server appends anything. Each call still logs its
  // start line, which makes up the last two lines.
  for (bool reachable : {true, false}) {
    spooler.set_reachable(reachable);
    std::vector<printer_record_t> printers;
    manager->enum_printers(printers);
    EXPECT_TRUE(printers.empty());
  }
  const auto lines = invoice_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"[info] start enumate printers.", "[info] start enumate printers."}));
}

TEST_F(invoice_manager_test, failure_notices_go_to_the_main_window_only_once_it_is_set) {
  // Without a main window the notice is only logged. The offline kind is logged as type 2.
  manager->set_main_window(nullptr);
  notify_printer_failure(L"P", printer_failure_kind::offline, "a");
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(has_line("[info] notify printer[P] print failure[2]."));
  manager->set_main_window(main_window);
  // Once the window is set, notices arrive in order, with unreachable as type 1 and offline as
  // type 2.
  notify_printer_failure(L"P", printer_failure_kind::unreachable, "b");
  notify_printer_failure(L"P", printer_failure_kind::offline, "c");
  EXPECT_EQ(notices, (std::vector<failure_notice>{{"P", 1, "b"}, {"P", 2, "c"}}));
}

TEST_F(invoice_manager_test, stop_returns_the_manager_to_its_state_before_start) {
  add_printer("P");
  ASSERT_TRUE(manager->commit_receipt_task(L"P", 100, 100, "<p/>", ""));
  // The renderer is closed through the GUI thread, so the test pumps until it reports closed.
  manager->stop();
  EXPECT_FALSE(manager->started());
  ASSERT_TRUE(pump_until([&] { return renderers()[0]->closed.load(); }));
  manager->start();
  // After the restart a new queue is made and task ids start again from 0, so the "[P][0] begin"
  // line appears twice.
  ASSERT_TRUE(manager->commit_receipt_task(L"P", 100, 100, "<p/>", ""));
  EXPECT_EQ(renderers().size(), 2u) << "a new queue after a new start";
  const auto lines = invoice_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[info] commit invoice task[P][0] begin."), 2) << "ids from 0 again";
}

}  // namespace
}  // namespace print_test
