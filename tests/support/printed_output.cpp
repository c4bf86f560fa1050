/*
 * Reads back what the test print server did with its jobs, in three ways. An IPP Get-Jobs request
 * goes over the server's socket, and the attribute groups of the reply are folded into print_job
 * records sorted by id. pdfinfo and pdfimages are run through the server's run_tool, and their
 * text output is parsed into pdf_facts. For images, pdfimages or pdftoppm writes a PNG under the
 * server's folder, and take_png loads it as a grey_image and deletes the file, so repeated calls
 * don't find stale output.
 */
#include "tests/support/printed_output.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace test_support {
namespace {

// 72 points per inch over 25.4 mm per inch, about 2.835, so an A4 page of 595.276 x 841.89 points
// reads as 210 x 297 mm.
constexpr double points_per_mm = 72 / 25.4;

// The URI names the queue on localhost. The connection itself is made to the server's socket in
// queue_jobs. Only three attributes are asked for, and "all" includes finished jobs, not only
// pending ones.
ipp_t* get_jobs_request(const std::string& queue) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  // The jobs' owner: the server keeps their names private to it.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  static const char* const attributes[] = {"job-id", "job-state", "job-name"};
  // The count 3 must match the entries of `attributes`.
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, attributes);
  return request;
}

// Jobs in the order of the response's groups.
std::vector<print_job> jobs_of(ipp_t* response) {
  std::vector<print_job> jobs;
  // One job is built up across consecutive attributes and pushed at each group separator. Only
  // groups that carried a job-id are kept, so the leading operation group is dropped.
  print_job job;
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute; attribute = ippNextAttribute(response)) {
    const char* name = ippGetName(attribute);
    if (!name) {  // a group separator
      if (job.id) jobs.push_back(job);
      job = {};
      continue;
    }
    const std::string attribute_name = name;
    if (attribute_name == "job-id") job.id = ippGetInteger(attribute, 0);
    else if (attribute_name == "job-state") job.state = ippGetInteger(attribute, 0);
    else if (attribute_name == "job-name") job.name = ippGetString(attribute, 0, nullptr);
  }
  // The last group has no separator after it.
  if (job.id) jobs.push_back(job);
  return jobs;
}

// Empty when the label is missing. "Pages:          2" gives "          2", and both atoi and
// sscanf skip the leading spaces.
std::string after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  return at == std::string::npos ? std::string() : text.substr(at + label.size());
}

// Reads a PNG file the tools wrote and removes it.
print::grey_image take_png(const std::filesystem::path& file) {
  print::grey_image image = print::grey_image::load_png(file);
  // Removal failures are ignored, so a missing file does not throw.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return image;
}

}  // namespace

std::vector<print_job> queue_jobs(const test_print_server& server, const std::string& queue) {
  // Connects to the socket path with no encryption, blocking, and a 5000 ms timeout. cupsDoRequest
  // frees the request it is given.
  http_t* http = httpConnect2(server.socket_path().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000,
                              nullptr);
  if (!http) return {};
  ipp_t* response = cupsDoRequest(http, get_jobs_request(queue), "/");
  httpClose(http);
  // A failed connection or request returns no jobs, the same as an empty queue.
  if (!response) return {};
  std::vector<print_job> jobs = jobs_of(response);
  ippDelete(response);
  std::sort(jobs.begin(), jobs.end(), [](const print_job& a, const print_job& b) { return a.id < b.id; });
  return jobs;
}

size_t completed_jobs(const test_print_server& server, const std::string& queue) {
  const auto jobs = queue_jobs(server, queue);
  return static_cast<size_t>(
      std::count_if(jobs.begin(), jobs.end(), [](const print_job& job) { return job.state == IPP_JSTATE_COMPLETED; }));
}

std::optional<pdf_facts> read_pdf(const test_print_server& server, const std::filesystem::path& pdf) {
  const auto [code, info] = server.run_tool({"pdfinfo", pdf.string()});
  pdf_facts facts;
  double width = 0, height = 0;
  // "Page size: 595.276 x 841.89 pts (A4)" yields 595.276 and 841.89. Without both numbers, or
  // when pdfinfo fails, the result is nullopt.
  if (code != 0 || std::sscanf(after(info, "Page size:").c_str(), "%lf x %lf", &width, &height) != 2) return std::nullopt;
  facts.pages = std::atoi(after(info, "Pages:").c_str());
  facts.width_mm = width / points_per_mm;
  facts.height_mm = height / points_per_mm;
  // "page num type width height color comp bpc ...", a rule, then one line per image.
  const auto [list_code, list] = server.run_tool({"pdfimages", "-list", pdf.string()});
  std::istringstream lines(list);
  std::string line;
  // Skips the column header and the rule under it.
  for (int skipped = 0; skipped < 2 && std::getline(lines, line); ++skipped) {}
  // Only the first image line is parsed. With no images, or when pdfimages fails, image_colour
  // stays empty and image_bits stays 0.
  if (list_code == 0 && std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, num, type, image_width, image_height, colour, components;
    fields >> page >> num >> type >> image_width >> image_height >> colour >> components >> facts.image_bits;
    facts.image_colour = colour;
  }
  return facts;
}

print::grey_image first_image(const test_print_server& server, const std::filesystem::path& pdf) {
  const std::filesystem::path prefix = server.folder() / "extracted";
  // Limited to page 1. pdfimages numbers its files prefix-000.png onward, so -000 is the first
  // image.
  server.run_tool({"pdfimages", "-png", "-f", "1", "-l", "1", pdf.string(), prefix.string()});
  return take_png(prefix.string() + "-000.png");
}

print::grey_image page_raster(const test_print_server& server, const std::filesystem::path& pdf, int dpi) {
  const std::filesystem::path prefix = server.folder() / "drawn";
  // -singlefile writes prefix.png with no page number, and antialiasing is off for both text and
  // vectors.
  server.run_tool({"pdftoppm", "-png", "-gray", "-singlefile", "-aa", "no", "-aaVector", "no", "-r",
                   std::to_string(dpi), pdf.string(), prefix.string()});
  return take_png(prefix.string() + ".png");
}

}  // namespace test_support
