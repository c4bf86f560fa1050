// Media (MIME) types of file name extensions, from the system's shared MIME database.
#pragma once

#include <string>

// The media type the shared MIME database gives files named "*<extension>" (".vtt": "text/vtt"),
// in any letter case; "application/octet-stream" for an extension it does not know. Answers are
// kept, so asking again for an extension costs no database look-up.
std::string media_type_of_extension(const std::string& extension);
