// What every monitor backend shows the same way: the primary monitor first, each monitor's facts
// agreeing between the calls that report them, and any thread reading the same list.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/windows.h"

namespace {

template <class Backend>
using monitors_contract_test = backend_contract::gui_thread_test<Backend>;
// Each TYPED_TEST below runs once for every type in backend_contract::both_backends, and
// backend_name supplies the name shown for each run.
TYPED_TEST_SUITE(monitors_contract_test, backend_contract::both_backends, backend_contract::backend_name);

// One callback call's handle and rectangle, kept in the order enumeration reports them, so index 0
// is the first monitor listed.
struct enumerated {
  HMONITOR monitor;
  RECT rect;
};

// Appends each monitor to the vector passed through LPARAM and returns TRUE so enumeration goes on
// to the last monitor instead of stopping after the first.
BOOL CALLBACK_collect(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  reinterpret_cast<std::vector<enumerated>*>(data)->push_back({monitor, *rect});
  return TRUE;
}

// Field-by-field equality, so RECTs can be compared inside EXPECT_TRUE below.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Also demands a non-empty inner rectangle: a work area {0, 30, 2560, 30} within its monitor fails
// because its bottom equals its top.
bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}

TYPED_TEST(monitors_contract_test, each_monitor_reads_the_same_through_every_call) {
  std::vector<enumerated> monitors;
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, CALLBACK_collect, reinterpret_cast<LPARAM>(&monitors)));
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), static_cast<int>(monitors.size()));
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    SCOPED_TRACE(i);
    MONITORINFOEXW info;
    ASSERT_TRUE(GetMonitorInfoW(monitors[i].monitor, &info));
    EXPECT_TRUE(info.rcMonitor == monitors[i].rect);
    EXPECT_TRUE(inside(info.rcWork, info.rcMonitor));
    // Index 0 must carry MONITORINFOF_PRIMARY and every later index must carry 0, which ties the
    // primary to the first place in enumeration order.
    EXPECT_EQ(info.dwFlags, i == 0 ? MONITORINFOF_PRIMARY : 0u) << "the primary monitor comes first";
    EXPECT_NE(info.szDevice[0], L'\0');
    const RECT& r = info.rcMonitor;
    // The centre of a monitor {-1280, 0, 0, 1024} is (-640, 512); with MONITOR_DEFAULTTONULL a
    // point off every monitor gives null, so equality shows the point maps back to this same
    // handle.
    EXPECT_EQ(MonitorFromPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, MONITOR_DEFAULTTONULL),
              monitors[i].monitor);
  }

  MONITORINFO primary;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &primary));
  EXPECT_EQ(primary.dwFlags, MONITORINFOF_PRIMARY);
  // The screen metrics are the primary monitor's size, and SM_CXFULLSCREEN is the width of the
  // primary's work area.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), primary.rcMonitor.right - primary.rcMonitor.left);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), primary.rcMonitor.bottom - primary.rcMonitor.top);
  EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), primary.rcWork.right - primary.rcWork.left);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(work == primary.rcWork);
}

TYPED_TEST(monitors_contract_test, another_thread_reads_the_same_monitors) {
  const int count = GetSystemMetrics(SM_CMONITORS);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  // The other thread reads the metrics while the test thread keeps pumping until the future is
  // ready, rather than blocking in get(), which returns only once that thread is done.
  auto other = std::async(std::launch::async, [] {
    return std::make_pair(GetSystemMetrics(SM_CMONITORS), GetSystemMetrics(SM_CXSCREEN));
  });
  ASSERT_TRUE(this->pump_until([&] {
    return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(other.get(), std::make_pair(count, width));
}

}  // namespace
