// The test seams, exported by the tests' build of the plug-in library only.
#include "plugins/trellin/test_seam.h"

extern "C" __attribute__((visibility("default"))) void TrellinSetWaitClock(IWaitClock* clock) { SetWaitClock(clock); }

extern "C" __attribute__((visibility("default"))) void TrellinSetProcessListingAvailable(bool available) {
  SetProcessListingAvailable(available);
}
