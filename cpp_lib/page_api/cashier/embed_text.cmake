# Writes OUTPUT, a C++ source defining zorvik::ban_words_resource() over the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}.\n#include \"cpp_lib/page_api/cashier/ban_words.h\"\n"
  "namespace zorvik {\nnamespace {\nconstexpr char bytes[] = {${bytes} '\\0'};\n}\n"
  "std::string_view ban_words_resource() { return {bytes, sizeof bytes - 1}; }\n}\n")
