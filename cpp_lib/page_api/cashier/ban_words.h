#pragma once
// The banned-word list built into the program: UTF-8, words separated by commas.
#include <string_view>

namespace zorvik {

std::string_view ban_words_resource();

}  // namespace zorvik
