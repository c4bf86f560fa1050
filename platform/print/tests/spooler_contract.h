// Cases every spooler backend passes alike, through the Windows-shaped calls. A backend's world
// (the typed parameter) provides:
//   set_up_suite() / tear_down_suite()   its server, once per suite;
//   add_queue(n), disable(n), enable(n), reject(n), accept(n), delete_queue(n), set_default(n);
//   hold_job(id), release_job(id);
//   with_unreachable_server(f), with_empty_server(f)  runs f while the calls reach no server /
//                                                     a server without queues;
//   printed(queue, job)   the job's outcome once it left the spooler (printed_job, print_checks.h).
// Each case uses queue names of its own: the server lives for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include "platform/print/tests/print_checks.h"
#include "tests/support/wait_until.h"

namespace spooler_contract {

// Typed fixture run once per World type. gtest calls SetUpTestSuite and TearDownTestSuite once
// around all cases of that World, and builds a new fixture, and so a new World, for each case.
template <class World>
class spooler_contract_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { World::set_up_suite(); }
  static void TearDownTestSuite() { World::tear_down_suite(); }
  World world;
};

TYPED_TEST_SUITE_P(spooler_contract_test);

// Adds three queues and makes the middle one the default, then checks the listed order, the row
// contents and GetDefaultPrinterW's sizing rules.
TYPED_TEST_P(spooler_contract_test, enumeration_lists_the_queues_in_the_servers_order_with_the_default) {
  for (const char* queue : {"list_a", "list_b", "list_c"}) ASSERT_TRUE(this->world.add_queue(queue));
  ASSERT_TRUE(this->world.set_default("list_b"));

  const auto rows = enumerate();
  ASSERT_TRUE(rows);
  std::vector<std::wstring> ours;
  // The server is shared by the whole suite, so rows from other cases may sit between these.
  // Keeping only the "list_" names checks the relative order of this case's queues.
  for (const printer_row& row : *rows)
    if (row.name.rfind(L"list_", 0) == 0) ours.push_back(row.name);
  EXPECT_EQ(ours, (std::vector<std::wstring>{L"list_a", L"list_b", L"list_c"}));
  const auto row = find_row(*rows, L"list_a");
  ASSERT_TRUE(row);
  // list_b is the default, so list_a's row carries only the local bit.
  EXPECT_EQ(row->attributes, print::PRINTER_ATTRIBUTE_LOCAL);
  // Paper sizes are in tenths of a millimetre: 800 x 2970 is 80 x 297 mm.
  EXPECT_EQ(row->paper.dmPaperWidth, 800);
  EXPECT_EQ(row->paper.dmPaperLength, 2970);

  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(print::GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::wstring(name), L"list_b");
  // The size counts the terminating zero: "list_b" is 6 characters plus 1, giving 7.
  EXPECT_EQ(size, 7u);
  // A 3-character buffer cannot hold 7. The call must fail with ERROR_INSUFFICIENT_BUFFER and
  // still report the 7 it needs.
  DWORD too_small = 3;
  EXPECT_FALSE(print::GetDefaultPrinterW(name, &too_small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(too_small, 7u);
}

TYPED_TEST_P(spooler_contract_test, a_stopped_or_rejecting_queue_works_offline) {
  ASSERT_TRUE(this->world.add_queue("state_q"));
  // A step in the state walk: an optional World member to apply, and whether the queue must then
  // report working offline.
  struct step {
    const char* what;
    bool (TypeParam::*change)(const std::string&);
    bool offline;
  };
  // Steps are cumulative on one queue. The first has no change and checks the state of a freshly
  // added queue.
  const step steps[] = {
      {"added", nullptr, false},
      {"disabled", &TypeParam::disable, true},
      {"enabled", &TypeParam::enable, false},
      {"rejecting", &TypeParam::reject, true},
      {"accepting", &TypeParam::accept, false},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.change != nullptr) {
      ASSERT_TRUE((this->world.*s.change)("state_q"));
    }
    // Both a stopped queue and a queue rejecting jobs map to LOCAL | WORK_OFFLINE; the running,
    // accepting states map to LOCAL alone.
    const DWORD expected = print::PRINTER_ATTRIBUTE_LOCAL | (s.offline ? print::PRINTER_ATTRIBUTE_WORK_OFFLINE : 0);
    // The attributes are read both for the single printer and from the enumeration, so both paths
    // must agree.
    EXPECT_EQ(attributes_of("state_q"), expected);
    const auto rows = enumerate();
    ASSERT_TRUE(rows);
    const auto row = find_row(*rows, L"state_q");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->attributes, expected);
  }
}

// A deleted queue must fail the same way through OpenPrinterW and CreateDCW. A server that cannot
// be reached must fail with an RPC error.
TYPED_TEST_P(spooler_contract_test, missing_queues_and_servers_fail_to_open) {
  ASSERT_TRUE(this->world.add_queue("gone_q"));
  ASSERT_TRUE(this->world.delete_queue("gone_q"));
  std::wstring name = L"gone_q";
  HANDLE printer = nullptr;
  // OpenPrinterW takes a non-const wide string, hence the mutable std::wstring and data().
  EXPECT_FALSE(print::OpenPrinterW(name.data(), &printer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);

  ASSERT_TRUE(this->world.add_queue("there_q"));
  this->world.with_unreachable_server([] {
    std::wstring there = L"there_q";
    HANDLE unreachable = nullptr;
    EXPECT_FALSE(print::OpenPrinterW(there.data(), &unreachable, nullptr));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    // needed and returned start at 1, so the check below proves the failing call writes 0 rather
    // than leaving them untouched.
    DWORD needed = 1;
    DWORD returned = 1;
    EXPECT_FALSE(print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(needed, 0u);
    wchar_t name_buffer[256];
    DWORD size = 256;
    // Only failure is required here; no particular error code is checked.
    EXPECT_FALSE(print::GetDefaultPrinterW(name_buffer, &size));
  });
}

// Against a server with no queues, EnumPrintersW succeeds and sets both counts to 0. Seeding them
// with 1 makes an untouched output fail the test.
TYPED_TEST_P(spooler_contract_test, a_server_without_queues_enumerates_nothing_without_failing) {
  this->world.with_empty_server([] {
    DWORD needed = 1;
    DWORD returned = 1;
    EXPECT_TRUE(print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
  });
}

// A job must stay visible while its queue is stopped and while it is held, and leave once
// released. Ids 0 and 999999 must never be found.
TYPED_TEST_P(spooler_contract_test, a_job_stays_in_the_spooler_while_pending_or_held) {
  ASSERT_TRUE(this->world.add_queue("hold_q"));
  EXPECT_FALSE(job_in_spooler("hold_q", 0));
  EXPECT_FALSE(job_in_spooler("hold_q", 999999));

  // The queue is stopped first, so the job cannot start printing before it is held.
  ASSERT_TRUE(this->world.disable("hold_q"));
  const print::grey_image picture = test_picture(200, 40);
  const int job = print_one_page({"hold_q", &picture});
  ASSERT_GT(job, 0);
  EXPECT_TRUE(job_in_spooler("hold_q", job));  // pending on a stopped queue
  ASSERT_TRUE(this->world.hold_job(job));
  // Re-enabling the queue must not run the held job.
  ASSERT_TRUE(this->world.enable("hold_q"));
  EXPECT_TRUE(job_in_spooler("hold_q", job));  // held
  ASSERT_TRUE(this->world.release_job(job));
  // Leaving the spooler is asynchronous after release, so the check polls.
  EXPECT_TRUE(test_support::wait_until([&] { return !job_in_spooler("hold_q", job); }));
  EXPECT_TRUE(this->world.printed("hold_q", job));
}

// The queue's media is 80 x 297 mm at 203 dpi. The page must have that size in dots, and the
// picture must appear pixel for pixel.
TYPED_TEST_P(spooler_contract_test, a_page_is_the_queues_media_with_the_picture_one_dot_per_pixel) {
  ASSERT_TRUE(this->world.add_queue("page_q"));
  const std::wstring name = L"page_q";
  print::HDC dc = print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::LOGPIXELSX), 203);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::LOGPIXELSY), 203);
  // 80 mm * 203 / 25.4 = 639.4, rounded to 639; 297 mm gives 2373.7, rounded to 2374.
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALWIDTH), 639);    // 80 mm
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALHEIGHT), 2374);  // 297 mm
  print::DeleteDC(dc);

  const print::grey_image picture = test_picture(576, 300);
  // The zero offsets and the zero width and length leave the queue's paper as it is. The result
  // must then carry no media option, while the title must reach the server.
  const int job = print_one_page({"page_q", &picture, 0, 0, 0, 0, L"invoice_17"});
  ASSERT_GT(job, 0);
  const auto result = this->world.printed("page_q", job);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, 1);
  EXPECT_EQ(result->page_width, 639);
  EXPECT_EQ(result->page_height, 2374);
  EXPECT_TRUE(same_pixels(result->visible, picture));
  EXPECT_EQ(result->title, "invoice_17");
  EXPECT_EQ(result->media, std::nullopt);
}

// The name must reach the server and come back unchanged: "%20" is not decoded as an escape, and
// the CJK characters survive the UTF-8 and wide conversions.
TYPED_TEST_P(spooler_contract_test, a_queue_named_with_percent_and_cjk_characters_prints) {
  const std::string queue = "收据%20打印";
  ASSERT_TRUE(this->world.add_queue(queue));
  const auto rows = enumerate();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(find_row(*rows, wide(queue)));
  const print::grey_image picture = test_picture(120, 60);
  const int job = print_one_page({queue, &picture});
  ASSERT_GT(job, 0);
  const auto result = this->world.printed(queue, job);
  ASSERT_TRUE(result);
  EXPECT_TRUE(same_pixels(result->visible, picture));
}

// Each case sets its own paper size and picture offset, then checks the page size in dots, the
// visible part of the picture and the media name the server received.
TYPED_TEST_P(spooler_contract_test, a_changed_paper_sizes_the_page_and_reaches_the_server_in_full) {
  struct paper_case {
    const char* queue;
    LONG width;  // tenths of a millimetre
    LONG length;
    int x, y;                     // where the 340 x 260 picture goes
    int page_width, page_height;  // dots at 203 dpi
    int visible_x, visible_y, visible_width, visible_height;
    const char* media;
  };
  // For 30 x 20 mm: 300 and 200 tenths give 239.8 and 159.8 dots, rounded to 240 x 160. The
  // picture at (-40,-40) shows from its own (40,40), 240 x 160 dots. 40000 tenths (4000 mm, 31969
  // dots) exceeds the 32767 a signed 16-bit field holds. 126.1 mm keeps its tenth in the media
  // name.
  const paper_case cases[] = {
      {"paper_long", 800, 1261, 0, 0, 639, 1008, 0, 0, 340, 260, "Custom.80x126.1mm"},
      {"paper_beyond_16_bits", 800, 40000, 0, 0, 639, 31969, 0, 0, 340, 260, "Custom.80x4000mm"},
      {"paper_label_50x40", 500, 400, 40, 40, 400, 320, 0, 0, 340, 260, "Custom.50x40mm"},
      {"paper_label_30x20", 300, 200, -40, -40, 240, 160, 40, 40, 240, 160, "Custom.30x20mm"},
  };
  const print::grey_image picture = test_picture(340, 260);
  for (const paper_case& c : cases) {
    SCOPED_TRACE(c.queue);
    ASSERT_TRUE(this->world.add_queue(c.queue));
    // Each case uses its own queue, so one case's output cannot be read as another's.
    const int job = print_one_page({c.queue, &picture, c.x, c.y, c.width, c.length});
    ASSERT_GT(job, 0);
    const auto result = this->world.printed(c.queue, job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->page_width, c.page_width);
    EXPECT_EQ(result->page_height, c.page_height);
    EXPECT_TRUE(
        same_pixels(result->visible, crop(picture, c.visible_x, c.visible_y, c.visible_width, c.visible_height)));
    EXPECT_EQ(result->media, std::optional<std::string>(c.media));
  }
}

// A job with a document still open must disappear from the spooler whether the document is ended
// by AbortDoc or only by DeleteDC.
TYPED_TEST_P(spooler_contract_test, a_document_left_open_is_cancelled) {
  ASSERT_TRUE(this->world.add_queue("open_q"));
  // A stopped queue keeps the job pending, so it is still there to be cancelled.
  ASSERT_TRUE(this->world.disable("open_q"));  // nothing runs before the document arrives
  const print::grey_image picture = test_picture(100, 40);
  for (const bool by_abort : {true, false}) {
    SCOPED_TRACE(by_abort ? "AbortDoc" : "DeleteDC");
    // Gives the DC and its job id with the document not yet ended.
    const auto [dc, job] = open_page_with("open_q", picture);
    ASSERT_GT(job, 0);
    EXPECT_TRUE(job_in_spooler("open_q", job));
    if (by_abort) {
      EXPECT_GT(print::AbortDoc(dc), 0);
    }
    print::DeleteDC(dc);
    EXPECT_FALSE(job_in_spooler("open_q", job));
  }
}

// The queue, with its jobs, is deleted between EndPage and EndDoc. EndDoc must then report the
// server's refusal, and the DC must stay usable only for deletion.
TYPED_TEST_P(spooler_contract_test, a_document_the_server_refuses_fails_with_its_error) {
  ASSERT_TRUE(this->world.add_queue("refused_q"));
  const print::grey_image picture = test_picture(100, 40);
  const auto [dc, job] = open_page_with("refused_q", picture);
  ASSERT_GT(job, 0);
  ASSERT_GT(print::EndPage(dc), 0);
  ASSERT_TRUE(this->world.delete_queue("refused_q"));  // with its jobs

  EXPECT_EQ(print::EndDoc(dc), print::SP_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_PRINT_CANCELLED);
  EXPECT_NE(print::last_error_text(), "");
  EXPECT_FALSE(job_in_spooler("refused_q", job));
  // Once it has failed, the document is finished: a second EndDoc fails too.
  EXPECT_EQ(print::EndDoc(dc), print::SP_ERROR);  // the document is over
  EXPECT_TRUE(print::DeleteDC(dc));
}

// Every TYPED_TEST_P above must be listed here, or instantiation fails.
REGISTER_TYPED_TEST_SUITE_P(spooler_contract_test, enumeration_lists_the_queues_in_the_servers_order_with_the_default,
                            a_stopped_or_rejecting_queue_works_offline, missing_queues_and_servers_fail_to_open,
                            a_server_without_queues_enumerates_nothing_without_failing,
                            a_job_stays_in_the_spooler_while_pending_or_held,
                            a_page_is_the_queues_media_with_the_picture_one_dot_per_pixel,
                            a_queue_named_with_percent_and_cjk_characters_prints,
                            a_changed_paper_sizes_the_page_and_reaches_the_server_in_full,
                            a_document_left_open_is_cancelled, a_document_the_server_refuses_fails_with_its_error);

}  // namespace spooler_contract
