#pragma once
// What the main windows' page-window handlers share: their failure answer and their request.
#include <functional>
#include <string>

#include <json/json.h>

// The answer of `body`; any exception answers code -1 with `label` followed by its text.
std::string answer_or_exception(const std::string& label, const std::function<std::string()>& body);

// The operations' parameter text as an object; text that is no JSON reads as {}.
Json::Value read_page_request(const std::string& params);
