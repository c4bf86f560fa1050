/*
 * Emulates Windows printer DC calls on top of the installed spooler backend. An HDC is a heap
 * print_dc, and live_dcs records which ones exist so that stale handles are rejected. Calls must
 * follow the stages: StartDocW creates the job (idle to document), StartPage opens a page, BitBlt
 * records copies on it, EndPage appends it (back to document), and EndDoc sends every page in one
 * document and returns to idle. A call made in the wrong stage fails with ERROR_INVALID_PARAMETER.
 * Paper comes from the queue in tenths of a millimetre, a device mode can override it, and dot
 * sizes use the queue's resolution or 203.
 */
#include "platform/print/print_dc.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "platform/print/detail/spooler_access.h"
#include "platform/win/core/codepage.h"

namespace print {

namespace {

constexpr int fallback_dpi = 203;  // for a queue that reports no resolution

// Paper in tenths of a millimetre; 0 where not known.
struct paper_size {
  LONG width = 0;
  LONG length = 0;
  // Only a changed size is sent to the server as a media option.
  bool changed = false;  // by ResetDCW or CreateDCW's mode
};

enum class stage { idle, document, page };

}  // namespace

struct print_dc {
  detail::queue_facts queue;
  paper_size paper;
  std::vector<paper_size> saved;
  stage at = stage::idle;
  int job_id = 0;
  detail::print_document document;
  detail::printed_page page;
};

namespace {

// The mutex guards only membership of live_dcs, not the fields of the DCs.
std::mutex live_mutex;
std::unordered_set<print_dc*> live_dcs;

// `dc` when it is a live DC; else null with ERROR_INVALID_HANDLE.
print_dc* live(HDC dc) {
  const std::lock_guard<std::mutex> lock(live_mutex);
  // HDC is a print_dc pointer, so a handle counts as valid exactly while it is in the set.
  if (live_dcs.count(dc) != 0) return dc;
  detail::report(ERROR_INVALID_HANDLE);
  return nullptr;
}

// `dc` when it is live and at `wanted`; else null with the last error set.
print_dc* live_at(HDC dc, stage wanted) {
  print_dc* checked = live(dc);
  if (checked == nullptr || checked->at == wanted) return checked;
  detail::report(ERROR_INVALID_PARAMETER);
  return nullptr;
}

int dpi_or_fallback(int dpi) { return dpi > 0 ? dpi : fallback_dpi; }

int tenths_to_dots(LONG tenths, int dpi) {
  // 254 tenths of a millimetre make an inch; for example, 800 tenths at 203 dpi give
  // lround(639.37) = 639 dots.
  return static_cast<int>(std::lround(static_cast<double>(tenths) * dpi_or_fallback(dpi) / 254.0));
}

paper_size queue_paper_size(const detail::queue_facts& queue) {
  const DEVMODEW paper = detail::queue_paper(queue);
  return {paper.dmPaperWidth, paper.dmPaperLength, false};
}

void apply_mode(paper_size& paper, const DEVMODEW& mode) {
  // A size counts only when its field flag is set and it is positive; other mode fields are
  // ignored.
  if ((mode.dmFields & DM_PAPERWIDTH) != 0 && mode.dmPaperWidth > 0) {
    paper.width = mode.dmPaperWidth;
    paper.changed = true;
  }
  if ((mode.dmFields & DM_PAPERLENGTH) != 0 && mode.dmPaperLength > 0) {
    paper.length = mode.dmPaperLength;
    paper.changed = true;
  }
}

// "80" for 800 tenths, "126.1" for 1261.
std::string millimetres(LONG tenths) {
  // Integer division and remainder give whole millimetres and one decimal digit, e.g. 1261 gives
  // "126" and then ".1".
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> job_options(const paper_size& paper) {
  // Asks the server not to scale the pages.
  std::vector<std::pair<std::string, std::string>> options{{"print-scaling", "none"}};
  // Sends media only when a mode changed the paper and both sides are known; 800 × 1500 tenths
  // gives "Custom.80x150mm".
  if (paper.changed && paper.width > 0 && paper.length > 0)
    options.emplace_back("media", "Custom." + millimetres(paper.width) + "x" + millimetres(paper.length) + "mm");
  return options;
}

// The open page's size: the paper's, else the extent of what was copied onto it.
void settle_page_size(detail::printed_page& page) {
  // Starts at 1, so a page with no paper size and no pictures becomes 1×1 dot. Pictures at
  // negative offsets cannot shrink it.
  long long right = 1;
  long long bottom = 1;
  for (const detail::placed_image& placed : page.images) {
    right = std::max(right, static_cast<long long>(placed.x) + placed.image->width());
    bottom = std::max(bottom, static_cast<long long>(placed.y) + placed.image->height());
  }
  // Only unknown sides are filled, and they are capped at max_side.
  if (page.width <= 0) page.width = static_cast<int>(std::min<long long>(right, grey_image::max_side));
  if (page.height <= 0) page.height = static_cast<int>(std::min<long long>(bottom, grey_image::max_side));
}

void end_document(print_dc& dc) {
  dc.at = stage::idle;
  dc.job_id = 0;
  dc.document = {};
}

void cancel_document(print_dc& dc) {
  // job_id is positive only after a successful create_job.
  if (dc.job_id > 0) detail::backend().cancel_job(dc.queue.name, dc.job_id);
  end_document(dc);
}

}  // namespace

HDC CreateDCW(const wchar_t* driver, const wchar_t* device, const wchar_t* output, const DEVMODEW* init) {
  // Only the "winspool" driver with no output is accepted.
  if (driver == nullptr || std::wstring_view(driver) != L"winspool" || output != nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto queue = detail::open_queue(device);
  if (!queue) return nullptr;
  auto* dc = new print_dc;
  dc->queue = std::move(*queue);
  dc->paper = queue_paper_size(dc->queue);
  // The initial mode's sizes override the queue's and mark the paper as changed.
  if (init != nullptr) apply_mode(dc->paper, *init);
  const std::lock_guard<std::mutex> lock(live_mutex);
  live_dcs.insert(dc);
  return dc;
}

BOOL DeleteDC(HDC dc) {
  // The handle leaves the set before its job is cancelled and it is freed, so later calls reject
  // it.
  if (live(dc) == nullptr) return FALSE;
  {
    const std::lock_guard<std::mutex> lock(live_mutex);
    live_dcs.erase(dc);
  }
  if (dc->at != stage::idle) cancel_document(*dc);
  delete dc;
  return TRUE;
}

int SaveDC(HDC dc) {
  if (live(dc) == nullptr) return 0;
  // Only the paper size is saved; the return value is the new depth, counting from 1.
  dc->saved.push_back(dc->paper);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  if (live(dc) == nullptr) return FALSE;
  // Only -1, the most recent save, is supported.
  if (saved != -1 || dc->saved.empty()) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dc->paper = dc->saved.back();
  dc->saved.pop_back();
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  if (live(dc) == nullptr) return 0;
  switch (index) {
    case LOGPIXELSX:
      // Returns the queue's raw value, which is 0 when it reports none, even though dot sizes use
      // the fallback.
      return dc->queue.dpi_x;
    case LOGPIXELSY:
      return dc->queue.dpi_y;
    case PHYSICALWIDTH:
      // 0 while the paper width is unknown.
      return dc->paper.width > 0 ? tenths_to_dots(dc->paper.width, dc->queue.dpi_x) : 0;
    case PHYSICALHEIGHT:
      return dc->paper.length > 0 ? tenths_to_dots(dc->paper.length, dc->queue.dpi_y) : 0;
    default:
      return 0;
  }
}

HDC ResetDCW(HDC dc, const DEVMODEW* mode) {
  // Only between documents; an open document keeps its paper.
  if (live_at(dc, stage::idle) == nullptr) return nullptr;
  if (mode == nullptr) {
    detail::report(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  apply_mode(dc->paper, *mode);
  return dc;
}

int StartDocW(HDC dc, const DOCINFOW* info) {
  if (live_at(dc, stage::idle) == nullptr) return SP_ERROR;
  // Fails when the name is missing, when an output file is named, or when the name has no UTF-8
  // form.
  const auto title = info == nullptr || info->lpszDocName == nullptr || info->lpszOutput != nullptr
                         ? std::nullopt
                         : win::wide_to_multibyte(win::code_page::utf8, info->lpszDocName);
  if (!title) {
    detail::report(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // The job options are fixed from the paper as it is when the document starts.
  dc->document = {*title, {}, job_options(dc->paper)};
  detail::spooler_error error;
  dc->job_id = detail::backend().create_job(dc->queue.name, dc->document, error);
  // On failure the stage stays idle; report gives RPC_S_SERVER_UNAVAILABLE for no answer, and
  // ERROR_PRINT_CANCELLED otherwise.
  if (dc->job_id <= 0) {
    end_document(*dc);
    detail::report(error, ERROR_PRINT_CANCELLED);
    return SP_ERROR;
  }
  dc->at = stage::document;
  return dc->job_id;
}

int StartPage(HDC dc) {
  if (live_at(dc, stage::document) == nullptr) return SP_ERROR;
  const int dpi_x = dpi_or_fallback(dc->queue.dpi_x);
  const int dpi_y = dpi_or_fallback(dc->queue.dpi_y);
  // Unknown paper sides are 0 here and are settled at EndPage from the pictures.
  dc->page = {GetDeviceCaps(dc, PHYSICALWIDTH), GetDeviceCaps(dc, PHYSICALHEIGHT), dpi_x, dpi_y, {}};
  dc->at = stage::page;
  return 1;
}

BOOL BitBlt(HDC dc, int x, int y, const grey_image& image, DWORD rop) {
  if (live_at(dc, stage::page) == nullptr) return FALSE;
  if (rop != SRCCOPY || image.empty()) {
    detail::report(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Copies the picture, so the caller may change or free its own afterwards; off-page parts are
  // cut when the PDF is drawn.
  dc->page.images.push_back({x, y, std::make_shared<const grey_image>(image)});
  return TRUE;
}

int EndPage(HDC dc) {
  if (live_at(dc, stage::page) == nullptr) return SP_ERROR;
  settle_page_size(dc->page);
  // After the move, the page is reset so the next StartPage starts clean.
  dc->document.pages.push_back(std::move(dc->page));
  dc->page = {};
  dc->at = stage::document;
  return 1;
}

int EndDoc(HDC dc) {
  if (live_at(dc, stage::document) == nullptr) return SP_ERROR;
  detail::spooler_error error;
  // Every page goes to the server at once here. On failure the created job is cancelled and the DC
  // returns to idle.
  const bool sent = detail::backend().send_document(dc->queue.name, dc->job_id, dc->document, error);
  if (!sent) {
    cancel_document(*dc);
    detail::report(error, ERROR_PRINT_CANCELLED);
    return SP_ERROR;
  }
  end_document(*dc);
  return 1;
}

int AbortDoc(HDC dc) {
  if (live(dc) == nullptr) return SP_ERROR;
  // Works from either the document or the page stage; an open page is dropped along with the job.
  if (dc->at == stage::idle) {
    detail::report(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  cancel_document(*dc);
  return 1;
}

}  // namespace print
