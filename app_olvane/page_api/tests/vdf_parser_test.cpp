// The VDF reader over texts as Steam writes them, malformed texts and included files.
#include "app_olvane/page_api/vdf_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/temp_app_dir.h"

namespace {

using tyti::vdf::basic_object;

// An object's attributes and, recursively, its children as "child/key" -> value, so that whole
// trees compare in one expectation; an object named "n" shows as "@n" (the root's name as "@").
std::map<std::string, std::string> flatten(const basic_object& object, const std::string& prefix = "") {
  std::map<std::string, std::string> flat{{prefix + "@", object.name}};
  for (const auto& [key, value] : object.attributes) flat[prefix + key] = value;
  for (const auto& [name, child] : object.children) flat.merge(flatten(*child, prefix + name + "/"));
  return flat;
}

basic_object parsed_text(const std::string& text) {
  std::istringstream in(text);
  return tyti::vdf::parse_stream(in);
}

struct text_case {
  const char* what;
  std::string text;
  std::map<std::string, std::string> tree;
};

TEST(vdf_parser, texts_give_their_trees) {
  const std::string login_file =
      "\"users\"\n{\n\t\"76561198000000001\"\n\t{\n\t\t\"AccountName\"\t\t\"alice\"\n"
      "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n\t\"76561198000000002\"\n\t{\n\t\t\"AccountName\"\t\t\"bob\"\n\t}\n}\n";
  const std::map<std::string, std::string> login_tree = {{"@", "users"},
                                                        {"76561198000000001/@", "76561198000000001"},
                                                        {"76561198000000001/AccountName", "alice"},
                                                        {"76561198000000001/MostRecent", "1"},
                                                        {"76561198000000002/@", "76561198000000002"},
                                                        {"76561198000000002/AccountName", "bob"}};
  std::string crlf;
  for (char c : login_file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  const text_case cases[] = {
      {"the login file is its one top-level object", login_file, login_tree},
      {"CRLF line ends", crlf, login_tree},
      {"a quoted key opens an object without white space", "\"o\"{\"k\" \"v\"}", {{"@", "o"}, {"k", "v"}}},
      {"a word with a brace is one word", "o { a{ v }", {{"@", "o"}, {"a{", "v"}}},
      {"bare words and escaped white space", "o { k\\ x v }", {{"@", "o"}, {"k\\ x", "v"}}},
      {"conditions keep or drop pairs",
       "o { a 1 [$WIN32] b 2 [$WINDOWS] c 3 [!$WIN32] d 4 [$OSX] e 5 [!$OSX] f 6 }",
       {{"@", "o"}, {"a", "1"}, {"b", "2"}, {"e", "5"}, {"f", "6"}}},
      {"a key dropped by its condition makes its value the next key", "o { k [$OSX] v w }", {{"@", "o"}, {"v", "w"}}},
      {"the first value of a key stays", "o { k 1 k 2 }", {{"@", "o"}, {"k", "1"}}},
      {"the first of two sibling objects stays", "o { c { k 1 } c { k 2 } }",
       {{"@", "o"}, {"c/@", "c"}, {"c/k", "1"}}},
      {"a key before a brace takes the brace as its value", "o { k } x y }", {{"@", "o"}, {"k", "}"}, {"x", "y"}}},
      {"a text ending inside an object keeps what was closed", "a { k 1 } b { c { k 2 }",
       {{"@", "a"}, {"k", "1"}}},
      {"four backslashes become one", R"(o { k "a\\\\b" })", {{"@", "o"}, {"k", "a\\b"}}},
      {"an escaped quote stays in the string", R"(o { k "say \"hi\"" })", {{"@", "o"}, {"k", "say \"hi\""}}},
      {"comments of both kinds", "// head\no /* note */ { k // tail\n v / w x }",
       {{"@", "o"}, {"k", "v"}, {"w", "x"}}},
      {"several top-level objects go under an unnamed root", "a { k 1 } b { k 2 } a { k 3 }",
       {{"@", ""}, {"a/@", "a"}, {"a/k", "1"}, {"b/@", "b"}, {"b/k", "2"}}},
      {"a NUL ends the text", std::string("o { k v }\0p { k w }", 19), {{"@", "o"}, {"k", "v"}}},
      {"a stray brace and a pair outside any object are ignored", "} k v o { k 1 } }", {{"@", "o"}, {"k", "1"}}},
      {"the empty text", "", {{"@", ""}}},
      {"an unclosed block comment", "o { k 1 } /* open", {{"@", "o"}, {"k", "1"}}},
      {"an unclosed condition", "o { k 1 } p { k 2 [$WIN32", {{"@", "o"}, {"k", "1"}}},
      {"a key at the very end", "o { k 1 } key", {{"@", "o"}, {"k", "1"}}},
      {"a quoted key at the very end", "o { k 1 } \"key\"", {{"@", "o"}, {"k", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(flatten(parsed_text(c.text)), c.tree) << c.what;
}

TEST(vdf_parser, malformed_texts_are_rejected_with_their_message) {
  const std::pair<std::string, std::string> cases[] = {
      {"o { k \"open", "quote was opened but not closed."},
      {"o { \"k", "quote was opened but not closed."},
      {R"(o { k "a\")", "quote was opened but not closed."},
      {"o { k // note\n}", "key declared, but no value"},
      {"o { k /* note */", "key declared, but no value"},
      {"o { k // note", "key declared, but no value"},
      {"o { k 1 } key /", "key declared, but no value"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parsed_text(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message) << text;
    }
  }
}

// `levels` objects "a", each inside the one before, closed; the innermost holds k v.
std::string nested_text(std::size_t levels) {
  std::string text;
  for (std::size_t level = 0; level < levels; ++level) text += "a {";
  return text + "k v " + std::string(levels, '}');
}

TEST(vdf_parser, texts_nested_deeper_than_the_limit_are_rejected) {
  const basic_object deepest = parsed_text(nested_text(tyti::vdf::max_depth));
  const basic_object* object = &deepest;
  for (std::size_t level = 1; level < tyti::vdf::max_depth; ++level) object = object->children.at("a").get();
  EXPECT_EQ(object->attributes.at("k"), "v");

  for (const std::size_t levels : {tyti::vdf::max_depth + 1, std::size_t{100'000}}) {
    try {
      parsed_text(nested_text(levels));
      ADD_FAILURE() << levels << " levels were accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "objects nested too deep.") << levels;
    }
  }
}

// Far deeper than a thread's stack could hold one destructor call per level.
TEST(vdf_parser, a_tree_300_000_levels_deep_is_freed) {
  auto root = std::make_unique<basic_object>();
  basic_object* innermost = root.get();
  for (int level = 0; level < 300'000; ++level) {
    auto child = std::make_unique<basic_object>();
    basic_object* next = child.get();
    innermost->insert_child(std::move(child));
    innermost = next;
  }
  const std::shared_ptr<basic_object> kept = root->children.at("");
  root.reset();
  EXPECT_EQ(kept->children.size(), 1u);  // a subtree held elsewhere stays whole
}

TEST(vdf_parser, a_million_backslashes_become_one) {
  const std::string backslashes(1'000'000, '\\');
  EXPECT_EQ(flatten(parsed_text("o { k \"" + backslashes + "\" }")),
            (std::map<std::string, std::string>{{"@", "o"}, {"k", "\\"}}));
  EXPECT_EQ(flatten(parsed_text("o { k \"" + backslashes + "\\\"\" }")),
            (std::map<std::string, std::string>{{"@", "o"}, {"k", "\\\""}}));
}

TEST(vdf_parser, a_stream_of_unknown_size_is_rejected) {
  std::istringstream in("o { k v }");
  in.setstate(std::ios::failbit);
  EXPECT_THROW(tyti::vdf::parse_stream(in), std::runtime_error);
}

class vdf_includes : public test_support::app_dir_test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = app_dir.file(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
  basic_object parsed_file(const std::string& name, bool with_folder = true) {
    const auto path = app_dir.file(name);
    std::ifstream in(path);
    if (!with_folder) return tyti::vdf::parse_stream(in);
    return tyti::vdf::parse_stream(in, path.parent_path());
  }
};

TEST_F(vdf_includes, included_files_add_their_objects_where_they_stand) {
  write("steam/config/main.vdf", "main { #include \"part.vdf\" #base sub/deep.vdf k v }");
  write("steam/config/part.vdf", "part { k 1 } #include part.vdf");
  write("steam/config/sub/deep.vdf", "deep { k 2 } #include ../part.vdf");
  EXPECT_EQ(flatten(parsed_file("steam/config/main.vdf")),
            (std::map<std::string, std::string>{{"@", "main"},
                                                {"k", "v"},
                                                {"part/@", "part"},
                                                {"part/k", "1"},
                                                {"deep/@", "deep"},
                                                {"deep/k", "2"}}));
  EXPECT_EQ(flatten(parsed_file("steam/config/main.vdf", false)),
            (std::map<std::string, std::string>{{"@", "main"}, {"k", "v"}}));
}

TEST_F(vdf_includes, a_file_including_itself_is_read_once_more_and_a_file_named_twice_twice) {
  write("c/self.vdf", "self { #include self.vdf k v }");
  write("c/twice.vdf", "#include one.vdf\n#include one.vdf\n");
  write("c/one.vdf", "one { k 1 }");
  EXPECT_EQ(flatten(parsed_file("c/self.vdf")),
            (std::map<std::string, std::string>{{"@", "self"}, {"k", "v"}, {"self/@", "self"}, {"self/k", "v"}}));
  // Read twice: two top-level objects of one name under an unnamed root, the first kept.
  EXPECT_EQ(flatten(parsed_file("c/twice.vdf")),
            (std::map<std::string, std::string>{{"@", ""}, {"one/@", "one"}, {"one/k", "1"}}));
}

TEST_F(vdf_includes, an_included_file_counts_its_levels_from_where_it_stands) {
  write("d/fits.vdf", nested_text(tyti::vdf::max_depth - 2));
  write("d/main.vdf", "main { #include fits.vdf }");
  EXPECT_EQ(parsed_file("d/main.vdf").children.size(), 1u);
  write("d/fits.vdf", nested_text(tyti::vdf::max_depth - 1));
  EXPECT_THROW(parsed_file("d/main.vdf"), std::runtime_error);
}

TEST_F(vdf_includes, files_outside_the_folder_and_other_than_regular_files_are_skipped) {
  write("outside.vdf", "outside { k 1 }");
  write("c/sub/inner.vdf", "inner { k 2 }");
  std::filesystem::create_symlink(app_dir.file("outside.vdf"), app_dir.file("c/link.vdf"));
  ASSERT_EQ(::mkfifo(app_dir.file("c/fifo.vdf").c_str(), 0600), 0);
  write("c/main.vdf", "main { #include ../outside.vdf #include \"" + app_dir.file("outside.vdf").string() +
                          "\" #include link.vdf #include fifo.vdf #include missing.vdf #include sub"
                          " #include \"/dev/zero\" #include sub/inner.vdf }");
  EXPECT_EQ(flatten(parsed_file("c/main.vdf")),
            (std::map<std::string, std::string>{{"@", "main"}, {"inner/@", "inner"}, {"inner/k", "2"}}));
}

}  // namespace
