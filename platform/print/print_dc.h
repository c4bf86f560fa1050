#pragma once
// Printer device contexts: a document of pages drawn from grey pictures, sent to a queue of the
// print server as one job. A page is a white canvas in device dots; pictures are copied onto it
// one dot per pixel. Each DC belongs to one thread at a time.
//
// The page size is the queue's page unless ResetDCW changed the paper; a side that neither
// gives takes the extent of what was copied onto the page. The server receives each document
// as a PDF with one page per page drawn, "print-scaling=none", and, when the paper was
// changed, "media=Custom.<w>x<l>mm".
#include <string>

#include "platform/print/grey_image.h"
#include "platform/print/spooler.h"

namespace print {

struct print_dc;
using HDC = print_dc*;

// GetDeviceCaps indexes.
constexpr int LOGPIXELSX = 88;       // dots per inch across; 0 when the queue reports none
constexpr int LOGPIXELSY = 90;       // dots per inch down; 0 when the queue reports none
constexpr int PHYSICALWIDTH = 110;   // the page's width in dots; 0 when not known
constexpr int PHYSICALHEIGHT = 111;  // the page's length in dots; 0 when not known

constexpr int SP_ERROR = -1;
constexpr DWORD SRCCOPY = 0x00CC0020;

struct DOCINFOW {
  int cbSize = sizeof(DOCINFOW);
  const wchar_t* lpszDocName = nullptr;  // the job's title
  const wchar_t* lpszOutput = nullptr;   // must be null
  const wchar_t* lpszDatatype = nullptr;
  DWORD fwType = 0;
};

// A DC for queue `device` of the server; `driver` must be "winspool". `init` (may be null)
// changes the paper as ResetDCW does. Null, with the last error set as OpenPrinterW sets it,
// when the queue cannot be opened.
HDC CreateDCW(const wchar_t* driver, const wchar_t* device, const wchar_t* output, const DEVMODEW* init);
// Ends the DC. A document still open is cancelled on the server.
BOOL DeleteDC(HDC dc);
// Keeps the paper settings; RestoreDC(dc, -1) brings back the last kept ones. SaveDC gives
// the depth of what is kept, 0 on failure.
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);
int GetDeviceCaps(HDC dc, int index);

// Takes DM_PAPERWIDTH and DM_PAPERLENGTH of `mode` (tenths of a millimetre, above 0) for the
// pages of the next document; other fields are not used. Returns `dc`, null when no document
// may change now (one is open) or a size is not above 0.
HDC ResetDCW(HDC dc, const DEVMODEW* mode);

// Creates the job (titled lpszDocName) on the queue; returns the job id, or SP_ERROR when the
// server refuses it or does not answer (last_error_text tells why).
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
// Copies `image` onto the open page with its top-left pixel at dot (x, y); what falls outside
// the page is cut. `rop` must be SRCCOPY.
BOOL BitBlt(HDC dc, int x, int y, const grey_image& image, DWORD rop);
int EndPage(HDC dc);
// Sends the document; on failure the job is cancelled and the result is SP_ERROR.
int EndDoc(HDC dc);
// Cancels the open document's job.
int AbortDoc(HDC dc);

}  // namespace print
