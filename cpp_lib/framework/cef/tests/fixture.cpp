/*
 * Test fixture helpers that reach into the shell's implementation to expose its event handler and
 * application objects.
 */
#include "cpp_lib/framework/cef/tests/fixture.h"

#include "cpp_lib/framework/cef/web_impl.h"

namespace zorvik::cef::testing {

event_handler_t& shell_test::handler() { return *impl_of(*web)->handler; }

app_t& shell_test::app() { return *impl_of(*web)->app; }

}  // namespace zorvik::cef::testing
