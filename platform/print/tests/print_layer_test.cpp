// The printing layer's own rules on the fake spooler: Windows buffers and handles, the order a
// document's calls must come in, failures after the job was created, queues that report no
// resolution or page, and grey pictures as PNG files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/print/fake/fake_spooler.h"
#include "platform/print/print_dc.h"
#include "platform/print/tests/print_checks.h"

namespace {

using print::fake_spooler;

// Each test gets a fresh fake spooler holding two printers, which the print calls below find by
// name.
class print_layer_test : public ::testing::Test {
 protected:
  print_layer_test() {
    spooler.add_printer({"front"});
    // The second field makes this queue remote, so its Attributes lack PRINTER_ATTRIBUTE_LOCAL.
    spooler.add_printer({"remote_one", true});
  }

  // Returns a white picture: create fills it with 255, as the grey_image tests check.
  static print::grey_image picture(int width, int height) {
    print::grey_image image;
    image.create(width, height);
    return image;
  }

  fake_spooler spooler;
};

TEST_F(print_layer_test, enumeration_fills_a_buffer_of_the_size_it_asked_for) {
  DWORD needed = 0;
  // Starts non-zero to check that a failed call resets returned.
  DWORD returned = 7;
  EXPECT_FALSE(print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  // More than two records' worth is needed because the names and DEVMODEs are laid out after the
  // records.
  ASSERT_GT(needed, 2 * sizeof(print::PRINTER_INFO_2W));

  std::vector<BYTE> buffer(needed);
  // A buffer one byte short must still fail and report the full size again.
  DWORD short_by_one = needed;
  EXPECT_FALSE(
      print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed - 1, &short_by_one, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(short_by_one, needed);

  ASSERT_TRUE(print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 2u);
  const auto* records = reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data());
  const BYTE* end = buffer.data() + buffer.size();
  for (DWORD i = 0; i < returned; ++i) {
    // Each name points past the start of the record array and inside the buffer, since the texts
    // follow the records.
    EXPECT_GT(reinterpret_cast<const BYTE*>(records[i].pPrinterName), buffer.data());
    EXPECT_LT(reinterpret_cast<const BYTE*>(records[i].pPrinterName), end);
    EXPECT_LT(reinterpret_cast<const BYTE*>(records[i].pDevMode), end);
  }
  EXPECT_EQ(std::wstring(records[0].pPrinterName), L"front");
  // front is local and neither stopped nor refusing jobs, so LOCAL is its only attribute; the
  // remote queue has none.
  EXPECT_EQ(records[0].Attributes, print::PRINTER_ATTRIBUTE_LOCAL);
  EXPECT_EQ(std::wstring(records[1].pPrinterName), L"remote_one");
  EXPECT_EQ(records[1].Attributes, 0u);
}

TEST_F(print_layer_test, calls_with_wrong_arguments_fail_as_invalid) {
  DWORD needed = 0;
  DWORD returned = 0;
  std::wstring name = L"front";
  const std::vector<std::pair<const char*, std::function<BOOL()>>> calls = {
      {"level 1",
       [&] { return print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &returned); }},
      {"no local flag", [&] { return print::EnumPrintersW(0, nullptr, 2, nullptr, 0, &needed, &returned); }},
      {"a server name",
       [&] { return print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, name.data(), 2, nullptr, 0, &needed, &returned); }},
      {"no size", [&] { return print::GetDefaultPrinterW(nullptr, nullptr); }},
      {"no handle", [&] { return print::OpenPrinterW(name.data(), nullptr, nullptr); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    // Cleared before each call so that a code left by an earlier call cannot pass the check.
    SetLastError(0);
    EXPECT_FALSE(call());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  std::wstring empty;
  HANDLE printer = nullptr;
  // An empty name is refused as an invalid printer name, not as a bad argument.
  EXPECT_FALSE(print::OpenPrinterW(empty.data(), &printer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  // Any driver but winspool is refused.
  EXPECT_EQ(print::CreateDCW(L"DISPLAY", L"front", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(print_layer_test, a_printer_handle_is_good_until_closed) {
  std::wstring name = L"front";
  HANDLE printer = nullptr;
  ASSERT_TRUE(print::OpenPrinterW(name.data(), &printer, nullptr));
  DWORD needed = 0;
  // With no buffer, the call fails but reports the size a record needs.
  EXPECT_FALSE(print::GetPrinterW(printer, 2, nullptr, 0, &needed));
  EXPECT_GT(needed, sizeof(print::PRINTER_INFO_2W));
  EXPECT_TRUE(print::ClosePrinter(printer));

  // After closing, the handle no longer resolves, so both calls fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(print::ClosePrinter(printer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(print::GetPrinterW(printer, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(print_layer_test, an_active_job_reads_into_a_buffer_with_its_status) {
  const struct {
    fake_spooler::job_state state;
    DWORD status;
  } cases[] = {
      {fake_spooler::job_state::pending, 0},
      {fake_spooler::job_state::held, print::JOB_STATUS_PAUSED},
      {fake_spooler::job_state::processing, print::JOB_STATUS_PRINTING},
      {fake_spooler::job_state::processing_stopped, print::JOB_STATUS_PRINTING | print::JOB_STATUS_BLOCKED_DEVOQ},
  };
  // open_page_with leaves a job created and a page open with the picture; the job id must be
  // positive.
  const auto [dc, job] = spooler_contract::open_page_with("front", picture(8, 8));
  ASSERT_GT(job, 0);
  print::AbortDoc(dc);  // leaves a job to script
  std::wstring name = L"front";
  HANDLE printer = nullptr;
  ASSERT_TRUE(print::OpenPrinterW(name.data(), &printer, nullptr));
  for (const auto& c : cases) {
    // The fake sets the job's state directly, and each state must map to its Status bits, with
    // pending mapping to 0.
    spooler.set_job_state(job, c.state);
    DWORD needed = 0;
    // The first call has no buffer and learns the size; the second reads the record.
    EXPECT_FALSE(print::GetJobW(printer, job, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(print::GetJobW(printer, job, 2, buffer.data(), needed, &needed));
    const auto* info = reinterpret_cast<const print::JOB_INFO_2W*>(buffer.data());
    EXPECT_EQ(info->JobId, static_cast<DWORD>(job));
    EXPECT_EQ(info->Status, c.status);
  }
  print::ClosePrinter(printer);
  print::DeleteDC(dc);
}

TEST_F(print_layer_test, document_calls_out_of_order_fail_and_send_nothing) {
  const print::grey_image image = picture(10, 10);
  print::DOCINFOW info;
  info.lpszDocName = L"invoice_0";
  print::DEVMODEW mode;
  // Only the length is set; this mode is used after StartDocW, where any paper change is refused.
  mode.dmFields = print::DM_PAPERLENGTH;
  mode.dmPaperLength = 500;
  const std::vector<std::pair<const char*, std::function<bool(print::HDC)>>> misuses = {
      {"copy before the page", [&](print::HDC dc) { return print::BitBlt(dc, 0, 0, image, print::SRCCOPY) != FALSE; }},
      {"page before the document", [&](print::HDC dc) { return print::StartPage(dc) > 0; }},
      {"end before the document", [&](print::HDC dc) { return print::EndDoc(dc) > 0; }},
      {"abort without a document", [&](print::HDC dc) { return print::AbortDoc(dc) > 0; }},
      {"restore without a save", [&](print::HDC dc) { return print::RestoreDC(dc, -1) != FALSE; }},
      {"a second document",
       [&](print::HDC dc) { return print::StartDocW(dc, &info) > 0 && print::StartDocW(dc, &info) > 0; }},
      {"a paper change during a document",
       [&](print::HDC dc) { return print::StartDocW(dc, &info) > 0 && print::ResetDCW(dc, &mode) != nullptr; }},
      {"the document ended with its page open",
       [&](print::HDC dc) {
         return print::StartDocW(dc, &info) > 0 && print::StartPage(dc) > 0 && print::EndDoc(dc) > 0;
       }},
      {"an empty picture",
       [&](print::HDC dc) {
         return print::StartDocW(dc, &info) > 0 && print::StartPage(dc) > 0 &&
                print::BitBlt(dc, 0, 0, print::grey_image(), print::SRCCOPY);
       }},
      {"another raster operation",
       [&](print::HDC dc) {
         return print::StartDocW(dc, &info) > 0 && print::StartPage(dc) > 0 &&
                print::BitBlt(dc, 0, 0, image, 0x00EE0086);
       }},
  };
  for (const auto& [what, misuse] : misuses) {
    SCOPED_TRACE(what);
    // A fresh DC for each misuse, so one case's state cannot carry into the next.
    print::HDC dc = print::CreateDCW(L"winspool", L"front", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(misuse(dc));
    EXPECT_TRUE(print::DeleteDC(dc));
  }
  // Every job that some case created must be left without a document.
  for (const auto& job : spooler.jobs()) EXPECT_FALSE(job.document_sent) << job.id;
  // A null DC cannot be deleted.
  EXPECT_FALSE(print::DeleteDC(nullptr));
}

TEST_F(print_layer_test, a_failed_send_cancels_the_job_it_created) {
  // The page is ended before the failing send, so EndDoc reaches the server.
  const auto [dc, job] = spooler_contract::open_page_with("front", picture(8, 8));
  ASSERT_GT(print::EndPage(dc), 0);
  // The fake refuses the next document with this server text, which EndDoc must pass on through
  // last_error_text.
  spooler.fail_next_send("client-error-document-format-error");
  EXPECT_EQ(print::EndDoc(dc), print::SP_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_PRINT_CANCELLED);
  EXPECT_EQ(print::last_error_text(), "client-error-document-format-error");
  EXPECT_EQ(spooler.cancelled_job_ids(), std::vector<int>{job});
  // DeleteDC finds no open document left, so it cancels nothing more.
  EXPECT_TRUE(print::DeleteDC(dc));
  EXPECT_EQ(spooler.cancelled_job_ids(), std::vector<int>{job});  // once
}

TEST_F(print_layer_test, a_refused_job_leaves_nothing_to_cancel) {
  print::HDC dc = print::CreateDCW(L"winspool", L"front", nullptr, nullptr);
  print::DOCINFOW info;
  info.lpszDocName = L"invoice_0";
  // A refused job creation passes the server text on; after that, an unreachable server gives
  // RPC_S_SERVER_UNAVAILABLE.
  spooler.fail_next_create("server-error-busy");
  EXPECT_EQ(print::StartDocW(dc, &info), print::SP_ERROR);
  EXPECT_EQ(print::last_error_text(), "server-error-busy");
  spooler.set_reachable(false);
  EXPECT_EQ(print::StartDocW(dc, &info), print::SP_ERROR);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_TRUE(print::DeleteDC(dc));
  // Neither refusal left a job, so DeleteDC had nothing to cancel.
  EXPECT_TRUE(spooler.jobs().empty());
  EXPECT_TRUE(spooler.cancelled_job_ids().empty());
}

TEST_F(print_layer_test, saved_paper_comes_back_and_sizes_not_above_zero_change_nothing) {
  print::HDC dc = print::CreateDCW(L"winspool", L"front", nullptr, nullptr);
  // SaveDC returns the depth of what is kept, which is 1 for the first save.
  EXPECT_EQ(print::SaveDC(dc), 1);
  print::DEVMODEW longer;
  longer.dmFields = print::DM_PAPERLENGTH | print::DM_PAPERWIDTH;
  // 1261 tenths of a millimetre is 126.1 mm, which at 203 dpi rounds to 1008 dots. The width of 0
  // leaves the queue's 639 dots.
  longer.dmPaperLength = 1261;
  longer.dmPaperWidth = 0;
  EXPECT_EQ(print::ResetDCW(dc, &longer), dc);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALHEIGHT), 1008);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALWIDTH), 639);
  print::DEVMODEW negative = longer;
  // A length below 0 still returns the DC but keeps the 1008-dot length.
  negative.dmPaperLength = -5;
  EXPECT_EQ(print::ResetDCW(dc, &negative), dc);
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALHEIGHT), 1008);
  EXPECT_TRUE(print::RestoreDC(dc, -1));
  // RestoreDC(-1) brings back the saved settings, so the height is the queue's own 2374 dots
  // again.
  EXPECT_EQ(print::GetDeviceCaps(dc, print::PHYSICALHEIGHT), 2374);
  print::DeleteDC(dc);
}

TEST_F(print_layer_test, a_queue_without_resolution_or_page_takes_the_pictures_extent) {
  fake_spooler::printer bare{"bare"};
  // The queue reports no resolution and no page, so every device cap below reads 0.
  bare.dpi = 0;
  bare.media_width = 0;
  bare.media_length = 0;
  spooler.add_printer(bare);
  print::HDC dc = print::CreateDCW(L"winspool", L"bare", nullptr, nullptr);
  for (const int index : {print::LOGPIXELSX, print::LOGPIXELSY, print::PHYSICALWIDTH, print::PHYSICALHEIGHT})
    EXPECT_EQ(print::GetDeviceCaps(dc, index), 0) << index;
  print::DOCINFOW info;
  info.lpszDocName = L"invoice_0";
  ASSERT_GT(print::StartDocW(dc, &info), 0);
  ASSERT_GT(print::StartPage(dc), 0);
  // With no page size, the page takes the extent of what was copied: 5 + 300 = 305 dots wide and 7
  // + 50 = 57 dots high.
  ASSERT_TRUE(print::BitBlt(dc, 5, 7, picture(300, 50), print::SRCCOPY));
  ASSERT_GT(print::EndPage(dc), 0);
  ASSERT_GT(print::EndDoc(dc), 0);
  print::DeleteDC(dc);
  const auto job = spooler.last_job();
  ASSERT_TRUE(job && job->pages.size() == 1);
  EXPECT_EQ(job->pages[0].width, 305);
  EXPECT_EQ(job->pages[0].height, 57);
  EXPECT_EQ(job->pages[0].dpi_x, 203);  // the PDF still needs a scale
  EXPECT_EQ(job->option("print-scaling"), "none");
  // The paper was never changed, so no media option is sent.
  EXPECT_EQ(job->option("media"), std::nullopt);
}

class grey_image_test : public ::testing::Test {
 protected:
  // Uses one folder per process id, removed with everything in it when the test ends.
  grey_image_test() : folder(std::filesystem::temp_directory_path() / ("grey-image-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder);
  }
  ~grey_image_test() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

TEST_F(grey_image_test, sizes_outside_one_to_the_maximum_are_refused) {
  const struct {
    int width, height;
    bool made;
  } cases[] = {
      {1, 1, true},   {print::grey_image::max_side, 1, true},      {0, 5, false},
      {5, -1, false}, {print::grey_image::max_side + 1, 1, false}, {1, print::grey_image::max_side + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    print::grey_image image;
    // create returns whether it made the image, and empty() must agree with it.
    EXPECT_EQ(image.create(c.width, c.height), c.made);
    EXPECT_EQ(image.empty(), !c.made);
    if (c.made) {
      // A picture that was made is white down to its last pixel.
      EXPECT_EQ(image.pixel(c.width - 1, c.height - 1), 255);
    }
  }
}

TEST_F(grey_image_test, a_png_file_keeps_every_pixel_and_is_private) {
  print::grey_image image;
  ASSERT_TRUE(image.create(37, 11));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x) image.row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
  const auto file = folder / "front_000003.png";
  {
    // A file already at the path must be replaced by the PNG and still end up with owner-only
    // permissions.
    std::ofstream stale(file);
    stale << "an older file";
  }
  ASSERT_TRUE(image.save_png(file));
  const print::grey_image read = print::grey_image::load_png(file);
  ASSERT_EQ(read.width(), 37);
  ASSERT_EQ(read.height(), 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(read.pixel(x, y), image.pixel(x, y)) << x << "," << y;
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Saving into a folder that does not exist fails, and loading a missing file gives an empty
  // image.
  EXPECT_FALSE(image.save_png(folder / "missing" / "x.png"));
  EXPECT_TRUE(print::grey_image::load_png(folder / "missing.png").empty());
}

}  // namespace
