#pragma once
// What a test print server made of the jobs it was given: the jobs of a queue with their
// states and names, and the facts of the PDF a queue wrote (pdfinfo, pdfimages).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/print/grey_image.h"
#include "tests/support/test_print_server.h"

namespace test_support {

struct print_job {
  int id = 0;
  int state = 0;  // ipp_jstate_t
  std::string name;
};

// Every job of the queue the server keeps (pending, held, completed, ...), oldest first.
std::vector<print_job> queue_jobs(const test_print_server& server, const std::string& queue);
// How many of the queue's jobs have completed.
size_t completed_jobs(const test_print_server& server, const std::string& queue);

struct pdf_facts {
  int pages = 0;
  double width_mm = 0;
  double height_mm = 0;
  // The first image's colour space and bits per component as pdfimages lists them.
  std::string image_colour;
  int image_bits = 0;
};
// nullopt when pdfinfo cannot read the file.
std::optional<pdf_facts> read_pdf(const test_print_server& server, const std::filesystem::path& pdf);
// The first image embedded in the PDF (empty when there is none).
print::grey_image first_image(const test_print_server& server, const std::filesystem::path& pdf);

// The PDF's first page drawn at `dpi` in grey, one pixel per dot (empty when it cannot be drawn).
print::grey_image page_raster(const test_print_server& server, const std::filesystem::path& pdf, int dpi);

}  // namespace test_support
