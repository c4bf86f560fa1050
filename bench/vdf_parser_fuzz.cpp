// libFuzzer target for the VDF reader: any bytes either parse or are rejected with
// std::runtime_error, never read out of bounds. Run by hand: vdf_parser_fuzz [corpus folder].
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app_olvane/page_api/vdf_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    tyti::vdf::parse_stream(in);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
