// Building JavaScript code from native text. Every place that puts native text into
// script code goes through these, so the page receives exactly the text.
#pragma once

#include <string>

namespace zorvik::cef {

// The text escaped for the inside of a single-quoted JavaScript string literal:
// backslash, single quote, CR, LF, NUL, U+2028 and U+2029 become escape sequences.
std::string escape_js_string(const std::string& utf8_text);

// function_name + "('" + escaped argument + "')": a call of a page function with the
// text as its one string argument.
std::string js_call_code(const std::string& function_name, const std::string& argument);

}  // namespace zorvik::cef
