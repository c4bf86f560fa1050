#pragma once
// The printer queues' renderer in the program: the off-screen page renderer.
#include <memory>

#include "app_cashier/print/page_renderer.h"

namespace zorvik {

std::shared_ptr<page_renderer_t> make_psqr_renderer();

}  // namespace zorvik
