// Cases every spooler backend passes alike, through the Windows-shaped calls. A backend's world
// (the typed parameter) provides:
//   set_up_suite() / tear_down_suite()   its server, once per suite;
//   add_queue(n), disable(n), enable(n), reject(n), accept(n), delete_queue(n), set_default(n);
//   hold_job(id), release_job(id);
//   with_unreachable_server(f), with_empty_server(f)  runs f while the calls reach no server /
//                                                     a server without queues;
//   printed(queue, job)   the job's outcome once it left the spooler (printed_job below).
// Each case uses queue names of its own: the server lives for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/print/print_dc.h"
#include "tests/support/wait_until.h"

namespace spooler_contract {

// What came out of a job: its first page and the part of its first picture on that page.
struct printed_job {
  int page_width = 0;  // dots
  int page_height = 0;
  print::grey_image visible;
  std::string title;
  std::optional<std::string> media;  // the job's media option
};

struct printer_row {
  std::wstring name;
  DWORD attributes = 0;
  print::DEVMODEW paper;
};

inline std::optional<std::vector<printer_row>> enumerate() {
  DWORD needed = 0;
  DWORD returned = 0;
  if (print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned))
    return std::vector<printer_row>{};
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::vector<BYTE> buffer(needed);
  if (!print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned))
    return std::nullopt;
  std::vector<printer_row> rows;
  const auto* records = reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    rows.push_back({records[i].pPrinterName, records[i].Attributes, *records[i].pDevMode});
  return rows;
}

inline std::optional<printer_row> find_row(const std::vector<printer_row>& rows, const std::wstring& name) {
  for (const printer_row& row : rows)
    if (row.name == name) return row;
  return std::nullopt;
}

inline std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The queue's attributes through an open handle; nullopt when it does not open.
inline std::optional<DWORD> attributes_of(const std::string& queue) {
  std::wstring name = wide(queue);
  HANDLE printer = nullptr;
  if (!print::OpenPrinterW(name.data(), &printer, nullptr)) return std::nullopt;
  DWORD needed = 0;
  print::GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  const bool read = needed > 0 && print::GetPrinterW(printer, 2, buffer.data(), needed, &needed);
  print::ClosePrinter(printer);
  if (!read) return std::nullopt;
  return reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data())->Attributes;
}

// Whether the job is still in the spooler, as the job watch asks.
inline bool job_in_spooler(const std::string& queue, int job_id) {
  std::wstring name = wide(queue);
  HANDLE printer = nullptr;
  if (!print::OpenPrinterW(name.data(), &printer, nullptr)) return false;
  DWORD needed = 0;
  print::GetJobW(printer, static_cast<DWORD>(job_id), 2, nullptr, 0, &needed);
  print::ClosePrinter(printer);
  return needed != 0;
}

// A picture with a black bar at rows 10-29, columns 50-149, and a black diagonal from the
// top-left corner.
inline print::grey_image test_picture(int width, int height) {
  print::grey_image picture;
  picture.create(width, height);
  for (int i = 0; i < std::min(width, height); ++i) picture.row(i)[i] = 0;
  for (int y = 10; y < std::min(30, height); ++y)
    for (int x = 50; x < std::min(150, width); ++x) picture.row(y)[x] = 0;
  return picture;
}

// One document of one page with `picture` at (x, y); the paper changed by `paper` (tenths of a
// millimetre, 0 for unchanged). The job id, or print::SP_ERROR.
struct print_request {
  std::string queue;
  const print::grey_image* picture = nullptr;
  int x = 0;
  int y = 0;
  LONG paper_width = 0;
  LONG paper_length = 0;
  std::wstring title = L"invoice_0";
};

inline int print_one_page(const print_request& request) {
  const std::wstring name = wide(request.queue);
  print::HDC dc = print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr);
  if (dc == nullptr) return print::SP_ERROR;
  if (request.paper_width > 0 || request.paper_length > 0) {
    print::DEVMODEW mode;
    mode.dmFields = print::DM_PAPERWIDTH | print::DM_PAPERLENGTH;
    mode.dmPaperWidth = request.paper_width;
    mode.dmPaperLength = request.paper_length;
    print::ResetDCW(dc, &mode);
  }
  print::DOCINFOW info;
  info.lpszDocName = request.title.c_str();
  const int job = print::StartDocW(dc, &info);
  const bool drawn = job > 0 && print::StartPage(dc) > 0 &&
                     print::BitBlt(dc, request.x, request.y, *request.picture, print::SRCCOPY) &&
                     print::EndPage(dc) > 0 && print::EndDoc(dc) > 0;
  print::DeleteDC(dc);
  return drawn ? job : print::SP_ERROR;
}

// The part of `picture` from (x, y) of that size.
inline print::grey_image crop(const print::grey_image& picture, int x, int y, int width, int height) {
  print::grey_image part;
  part.create(width, height);
  for (int row = 0; row < height; ++row)
    std::copy_n(picture.row(y + row) + x, width, part.row(row));
  return part;
}

inline bool same_pixels(const print::grey_image& a, const print::grey_image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
  return true;
}

template <class World>
class spooler_contract_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { World::set_up_suite(); }
  static void TearDownTestSuite() { World::tear_down_suite(); }
  World world;
};

TYPED_TEST_SUITE_P(spooler_contract_test);

TYPED_TEST_P(spooler_contract_test, enumeration_lists_the_queues_in_the_servers_order_with_the_default) {
  for (const char* queue : {"list_a", "list_b", "list_c"}) ASSERT_TRUE(this->world.add_queue(queue));
  ASSERT_TRUE(this->world.set_default("list_b"));

  const auto rows = enumerate();
  ASSERT_TRUE(rows);
  std::vector<std::wstring> ours;
  for (const printer_row& row : *rows)
    if (row.name.rfind(L"list_", 0) == 0) ours.push_back(row.name);
  EXPECT_EQ(ours, (std::vector<std::wstring>{L"list_a", L"list_b", L"list_c"}));
  const auto row = find_row(*rows, L"list_a");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->attributes, print::PRINTER_ATTRIBUTE_LOCAL);
  EXPECT_EQ(row->paper.dmPaperWidth, 800);
  EXPECT_EQ(row->paper.dmPaperLength, 2970);

  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(print::GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::wstring(name), L"list_b");
  EXPECT_EQ(size, 7u);
  DWORD too_small = 3;
  EXPECT_FALSE(print::GetDefaultPrinterW(name, &too_small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(too_small, 7u);
}

TYPED_TEST_P(spooler_contract_test, a_stopped_or_rejecting_queue_works_offline) {
  ASSERT_TRUE(this->world.add_queue("state_q"));
  struct step {
    const char* what;
    bool (TypeParam::*change)(const std::string&);
    bool offline;
  };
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
    const DWORD expected = print::PRINTER_ATTRIBUTE_LOCAL | (s.offline ? print::PRINTER_ATTRIBUTE_WORK_OFFLINE : 0);
    EXPECT_EQ(attributes_of("state_q"), expected);
    const auto rows = enumerate();
    ASSERT_TRUE(rows);
    const auto row = find_row(*rows, L"state_q");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->attributes, expected);
  }
}

TYPED_TEST_P(spooler_contract_test, missing_queues_and_servers_fail_to_open) {
  ASSERT_TRUE(this->world.add_queue("gone_q"));
  ASSERT_TRUE(this->world.delete_queue("gone_q"));
  std::wstring name = L"gone_q";
  HANDLE printer = nullptr;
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
    DWORD needed = 1;
    DWORD returned = 1;
    EXPECT_FALSE(print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(needed, 0u);
    wchar_t name_buffer[256];
    DWORD size = 256;
    EXPECT_FALSE(print::GetDefaultPrinterW(name_buffer, &size));
  });
}

TYPED_TEST_P(spooler_contract_test, a_server_without_queues_enumerates_nothing_without_failing) {
  this->world.with_empty_server([] {
    DWORD needed = 1;
    DWORD returned = 1;
    EXPECT_TRUE(print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
  });
}

TYPED_TEST_P(spooler_contract_test, a_job_stays_in_the_spooler_while_pending_or_held) {
  ASSERT_TRUE(this->world.add_queue("hold_q"));
  EXPECT_FALSE(job_in_spooler("hold_q", 0));
  EXPECT_FALSE(job_in_spooler("hold_q", 999999));

  ASSERT_TRUE(this->world.disable("hold_q"));
  const print::grey_image picture = test_picture(200, 40);
  const int job = print_one_page({"hold_q", &picture});
  ASSERT_GT(job, 0);
  EXPECT_TRUE(job_in_spooler("hold_q", job));  // pending on a stopped queue
  ASSERT_TRUE(this->world.hold_job(job));
  ASSERT_TRUE(this->world.enable("hold_q"));
  EXPECT_TRUE(job_in_spooler("hold_q", job));  // held
  ASSERT_TRUE(this->world.release_job(job));
  EXPECT_TRUE(test_support::wait_until([&] { return !job_in_spooler("hold_q", job); }));
  EXPECT_TRUE(this->world.printed("hold_q", job));
}

TYPED_TEST_P(spooler_contract_test, a_page_is_the_queues_media_with_the_picture_one_dot_per_pixel) {
  ASSERT_TRUE(this->world.add_queue("page_q"));
  const std::wstring name = L"page_q";
  print::HDC dc = print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::LOGPIXELSX), 203);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::LOGPIXELSY), 203);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALWIDTH), 639);    // 80 mm
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALHEIGHT), 2374);  // 297 mm
  print::DeleteDC(dc);

  const print::grey_image picture = test_picture(576, 300);
  const int job = print_one_page({"page_q", &picture, 0, 0, 0, 0, L"invoice_17"});
  ASSERT_GT(job, 0);
  const auto result = this->world.printed("page_q", job);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->page_width, 639);
  EXPECT_EQ(result->page_height, 2374);
  EXPECT_TRUE(same_pixels(result->visible, picture));
  EXPECT_EQ(result->title, "invoice_17");
  EXPECT_EQ(result->media, std::nullopt);
}

TYPED_TEST_P(spooler_contract_test, a_changed_paper_sizes_the_page_and_reaches_the_server_in_full) {
  struct paper_case {
    const char* queue;
    LONG width;  // tenths of a millimetre
    LONG length;
    int x, y;  // where the 340 x 260 picture goes
    int page_width, page_height;  // dots at 203 dpi
    int visible_x, visible_y, visible_width, visible_height;
    const char* media;
  };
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
    const int job = print_one_page({c.queue, &picture, c.x, c.y, c.width, c.length});
    ASSERT_GT(job, 0);
    const auto result = this->world.printed(c.queue, job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->page_width, c.page_width);
    EXPECT_EQ(result->page_height, c.page_height);
    EXPECT_TRUE(same_pixels(result->visible,
                            crop(picture, c.visible_x, c.visible_y, c.visible_width, c.visible_height)));
    EXPECT_EQ(result->media, std::optional<std::string>(c.media));
  }
}

TYPED_TEST_P(spooler_contract_test, a_document_left_open_is_cancelled) {
  ASSERT_TRUE(this->world.add_queue("open_q"));
  ASSERT_TRUE(this->world.disable("open_q"));  // nothing runs before the document arrives
  const std::wstring name = L"open_q";
  const print::grey_image picture = test_picture(100, 40);
  for (const bool by_abort : {true, false}) {
    SCOPED_TRACE(by_abort ? "AbortDoc" : "DeleteDC");
    print::HDC dc = print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    print::DOCINFOW info;
    info.lpszDocName = L"invoice_0";
    const int job = print::StartDocW(dc, &info);
    ASSERT_GT(job, 0);
    ASSERT_GT(print::StartPage(dc), 0);
    ASSERT_TRUE(print::BitBlt(dc, 0, 0, picture, print::SRCCOPY));
    EXPECT_TRUE(job_in_spooler("open_q", job));
    if (by_abort) {
      EXPECT_GT(print::AbortDoc(dc), 0);
    }
    print::DeleteDC(dc);
    EXPECT_FALSE(job_in_spooler("open_q", job));
  }
}

TYPED_TEST_P(spooler_contract_test, a_document_the_server_refuses_fails_with_its_error) {
  ASSERT_TRUE(this->world.add_queue("refused_q"));
  const std::wstring name = L"refused_q";
  const print::grey_image picture = test_picture(100, 40);
  print::HDC dc = print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  print::DOCINFOW info;
  info.lpszDocName = L"invoice_0";
  const int job = print::StartDocW(dc, &info);
  ASSERT_GT(job, 0);
  ASSERT_GT(print::StartPage(dc), 0);
  ASSERT_TRUE(print::BitBlt(dc, 0, 0, picture, print::SRCCOPY));
  ASSERT_GT(print::EndPage(dc), 0);
  ASSERT_TRUE(this->world.delete_queue("refused_q"));  // with its jobs

  EXPECT_EQ(print::EndDoc(dc), print::SP_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_PRINT_CANCELLED);
  EXPECT_NE(print::last_error_text(), "");
  EXPECT_FALSE(job_in_spooler("refused_q", job));
  EXPECT_EQ(print::EndDoc(dc), print::SP_ERROR);  // the document is over
  EXPECT_TRUE(print::DeleteDC(dc));
}

REGISTER_TYPED_TEST_SUITE_P(spooler_contract_test, enumeration_lists_the_queues_in_the_servers_order_with_the_default,
                            a_stopped_or_rejecting_queue_works_offline, missing_queues_and_servers_fail_to_open,
                            a_server_without_queues_enumerates_nothing_without_failing,
                            a_job_stays_in_the_spooler_while_pending_or_held,
                            a_page_is_the_queues_media_with_the_picture_one_dot_per_pixel,
                            a_changed_paper_sizes_the_page_and_reaches_the_server_in_full,
                            a_document_left_open_is_cancelled,
                            a_document_the_server_refuses_fails_with_its_error);

}  // namespace spooler_contract
