// The VDF reader over texts as Steam writes them, malformed texts and included files.
#include "app_olvane/page_api/vdf_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/peak_memory.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/time_scale.h"

namespace {

using tyti::vdf::basic_object;

// An object's attributes and, recursively, its children as "child/key" -> value, so that whole
// trees compare in one expectation; an object named "n" shows as "@n" (the root's name as "@").
std::map<std::string, std::string> flatten(const basic_object& object, const std::string& prefix = "") {
  // Each object puts its own name at prefix + "@", so the root, with an empty prefix, shows as
  // "@".
  std::map<std::string, std::string> flat{{prefix + "@", object.name}};
  for (const auto& [key, value] : object.attributes) flat[prefix + key] = value;
  // Children are keyed by name, so each child gets its own "name/" prefix; merge moves its entries
  // in.
  for (const auto& [name, child] : object.children) flat.merge(flatten(*child, prefix + name + "/"));
  return flat;
}

basic_object parsed_text(const std::string& text) {
  std::istringstream in(text);
  return tyti::vdf::parse_stream(in);
}

// One text, a description naming it in failures, and the flattened tree it must give.
struct text_case {
  const char* what;
  std::string text;
  std::map<std::string, std::string> tree;
};

TEST(vdf_parser, texts_give_their_trees) {
  const std::string login_file =
      "\"users\"\n{\n\t\"76561198000000001\"\n\t{\n\t\t\"AccountName\"\t\t\"alice\"\n"
      "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n\t\"76561198000000002\"\n\t{\n\t\t\"AccountName\"\t\t\"bob\"\n\t}\n}\n";
  // The text has one top-level object, so result_of returns users itself and the root's name is
  // "users", not empty.
  const std::map<std::string, std::string> login_tree = {{"@", "users"},
                                                        {"76561198000000001/@", "76561198000000001"},
                                                        {"76561198000000001/AccountName", "alice"},
                                                        {"76561198000000001/MostRecent", "1"},
                                                        {"76561198000000002/@", "76561198000000002"},
                                                        {"76561198000000002/AccountName", "bob"}};
  std::string crlf;
  // Replaces each "\n" with "\r\n"; is_space counts '\r', so the tree must not change.
  for (char c : login_file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  // read_condition keeps a pair when its bracket names $WIN32 or $WINDOWS, or negates another
  // name, so c and d drop and e stays. A key whose condition fails returns at once, so its value
  // becomes the next key. try_emplace keeps the first of a repeated key or object name. Objects
  // still open when the text ends are dropped, since only close_object adds them.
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
  // A quote closes a string only after an even number of backslashes, so "a\" stays open. A
  // comment or "}" right after a key throws in skip_comments_after_key; a lone "/" is skipped as a
  // comment and then meets the end.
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
      // The message is compared word for word, so rewording an error in the parser breaks this
      // test.
      EXPECT_EQ(std::string(error.what()), message) << text;
    }
  }
}

// `levels` objects "a", each inside the one before, closed; the innermost holds k v.
std::string nested_text(std::size_t levels) {
  // For example, nested_text(2) is "a {a {k v }}".
  std::string text;
  for (std::size_t level = 0; level < levels; ++level) text += "a {";
  return text + "k v " + std::string(levels, '}');
}

// On a small stack: the reader keeps its open objects in a list of its own.
TEST(vdf_parser, texts_nested_deeper_than_the_limit_are_rejected) {
  test_support::run_on_small_stack([] {
    // Exactly max_depth levels are taken: open_object throws only when depth() already equals
    // max_depth before opening one more.
    const basic_object deepest = parsed_text(nested_text(tyti::vdf::max_depth));
    const basic_object* object = &deepest;
    // With one top-level object result_of returns it, so the root is the outermost "a" and
    // max_depth - 1 steps reach the innermost.
    for (std::size_t level = 1; level < tyti::vdf::max_depth; ++level) object = object->children.at("a").get();
    EXPECT_EQ(object->attributes.at("k"), "v");

    // max_depth + 1 fails at its last opening; 100 000 must fail the same way instead of reading
    // on.
    for (const std::size_t levels : {tyti::vdf::max_depth + 1, std::size_t{100'000}}) {
      try {
        parsed_text(nested_text(levels));
        ADD_FAILURE() << levels << " levels were accepted";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "objects nested too deep.") << levels;
      }
    }
  });
}

// Far deeper than a thread's stack could hold one destructor call per level, freed on a small one.
TEST(vdf_parser, a_tree_300_000_levels_deep_is_freed) {
  // ~basic_object moves children onto a vector of its own and empties each node it solely owns
  // before dropping it, so no destructor call nests inside another.
  test_support::run_on_small_stack([] {
    auto root = std::make_unique<basic_object>();
    basic_object* innermost = root.get();
    for (int level = 0; level < 300'000; ++level) {
      auto child = std::make_unique<basic_object>();
      basic_object* next = child.get();
      innermost->insert_child(std::move(child));
      innermost = next;
    }
    // The second owner gives the first child a use count of 2, so the destructor leaves its
    // children in place.
    const std::shared_ptr<basic_object> kept = root->children.at("");
    root.reset();
    EXPECT_EQ(kept->children.size(), 1u);  // a subtree held elsewhere stays whole
  });
}

TEST(vdf_parser, a_million_backslashes_become_one) {
  const std::string backslashes(1'000'000, '\\');
  // An even run of backslashes lets the next quote close the string, and unescape turns the run
  // into one backslash.
  EXPECT_EQ(flatten(parsed_text("o { k \"" + backslashes + "\" }")),
            (std::map<std::string, std::string>{{"@", "o"}, {"k", "\\"}}));
  // One more backslash makes the run odd, so the following quote is escaped and the next one
  // closes; unescape turns the last backslash and that quote into a quote and collapses the rest
  // of the run into one backslash.
  EXPECT_EQ(flatten(parsed_text("o { k \"" + backslashes + "\\\"\" }")),
            (std::map<std::string, std::string>{{"@", "o"}, {"k", "\\\""}}));
}

TEST(vdf_parser, a_stream_of_unknown_size_is_rejected) {
  std::istringstream in("o { k v }");
  // With failbit set, tellg returns -1, so load_text throws before it reads or allocates.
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
  // parse_file follows includes from the file's folder; parse_stream reads the same text with no
  // includes at all.
  basic_object parsed_file(const std::string& name) { return tyti::vdf::parse_file(app_dir.file(name)); }
  basic_object parsed_stream(const std::string& name) {
    std::ifstream in(app_dir.file(name));
    return tyti::vdf::parse_stream(in);
  }
};

TEST_F(vdf_includes, included_files_add_their_objects_where_they_stand) {
  write("steam/config/main.vdf", "main { #include \"part.vdf\" #base sub/deep.vdf k v }");
  // part.vdf is being read when it includes itself, so that include is skipped.
  write("steam/config/part.vdf", "part { k 1 } #include part.vdf");
  // "../part.vdf" leaves sub, the folder deep.vdf was reached in, so it adds nothing.
  write("steam/config/sub/deep.vdf", "deep { k 2 } #include ../part.vdf");
  EXPECT_EQ(flatten(parsed_file("steam/config/main.vdf")),
            (std::map<std::string, std::string>{{"@", "main"},
                                                {"k", "v"},
                                                {"part/@", "part"},
                                                {"part/k", "1"},
                                                {"deep/@", "deep"},
                                                {"deep/k", "2"}}));
  // parse_stream passes no included_files, so both includes are ignored and only k v is left.
  EXPECT_EQ(flatten(parsed_stream("steam/config/main.vdf")),
            (std::map<std::string, std::string>{{"@", "main"}, {"k", "v"}}));
}

TEST_F(vdf_includes, a_file_including_itself_is_read_once_more_and_a_file_named_twice_twice) {
  write("c/self.vdf", "self { #include self.vdf k v }");
  write("c/twice.vdf", "#include one.vdf\n#include one.vdf\n");
  write("c/one.vdf", "one { k 1 }");
  // parse_file does not mark the file it is given as being read, so self.vdf's include of itself
  // is read once; inside that reading the file is being read and its next include is skipped.
  EXPECT_EQ(flatten(parsed_file("c/self.vdf")),
            (std::map<std::string, std::string>{{"@", "self"}, {"k", "v"}, {"self/@", "self"}, {"self/k", "v"}}));
  // Read twice: two top-level objects of one name under an unnamed root, the first kept.
  EXPECT_EQ(flatten(parsed_file("c/twice.vdf")),
            (std::map<std::string, std::string>{{"@", ""}, {"one/@", "one"}, {"one/k", "1"}}));
}

TEST_F(vdf_includes, an_included_file_counts_its_levels_from_where_it_stands) {
  // The included parser starts at depth() + 1 = 2 inside main, and open_object throws once depth
  // reaches max_depth, so max_depth - 2 levels fit and max_depth - 1 do not.
  write("d/fits.vdf", nested_text(tyti::vdf::max_depth - 2));
  write("d/main.vdf", "main { #include fits.vdf }");
  EXPECT_EQ(parsed_file("d/main.vdf").children.size(), 1u);
  write("d/fits.vdf", nested_text(tyti::vdf::max_depth - 1));
  EXPECT_THROW(parsed_file("d/main.vdf"), std::runtime_error);
}

TEST_F(vdf_includes, files_outside_the_folder_and_other_than_regular_files_are_skipped) {
  write("outside.vdf", "outside { k 1 }");
  // Only sub/inner.vdf names a regular file inside c; for every other include read returns null
  // and nothing is added.
  write("c/sub/inner.vdf", "inner { k 2 }");
  std::filesystem::create_symlink(app_dir.file("outside.vdf"), app_dir.file("c/link.vdf"));
  // The FIFO is opened with O_NONBLOCK, so including it does not wait for a writer.
  ASSERT_EQ(::mkfifo(app_dir.file("c/fifo.vdf").c_str(), 0600), 0);
  write("c/main.vdf", "main { #include ../outside.vdf #include \"" + app_dir.file("outside.vdf").string() +
                          "\" #include link.vdf #include fifo.vdf #include missing.vdf #include sub"
                          " #include \"/dev/zero\" #include sub/inner.vdf }");
  EXPECT_EQ(flatten(parsed_file("c/main.vdf")),
            (std::map<std::string, std::string>{{"@", "main"}, {"inner/@", "inner"}, {"inner/k", "2"}}));
}

// Where a file is included more than once, the tree is the one reading it again would give.
TEST_F(vdf_includes, a_file_included_again_adds_the_objects_of_its_reading_again) {
  write("r/x.vdf", "x { k 1 }");
  write("r/y.vdf", "y { #include x.vdf }");
  write("r/two_objects.vdf", "a { #include x.vdf } b { #include x.vdf }");
  write("r/include_of_an_include.vdf", "m { #include y.vdf #include x.vdf #base y.vdf }");
  // A hard link has the same device and inode, and both names sit in r, so the reading key matches
  // and x_link.vdf reuses x.vdf's reading.
  std::filesystem::create_hard_link(app_dir.file("r/x.vdf"), app_dir.file("r/x_link.vdf"));
  write("r/hard_link.vdf", "a { #include x.vdf } b { #include x_link.vdf }");
  const std::map<std::string, std::string> in_a_and_b = {
      {"@", ""}, {"a/@", "a"}, {"a/x/@", "x"}, {"a/x/k", "1"}, {"b/@", "b"}, {"b/x/@", "x"}, {"b/x/k", "1"}};
  // The second include of x.vdf is given again: a and b hold the same x object, shared, and
  // flatten shows it under each.
  EXPECT_EQ(flatten(parsed_file("r/two_objects.vdf")), in_a_and_b);
  EXPECT_EQ(flatten(parsed_file("r/hard_link.vdf")), in_a_and_b);
  // y reads x, the lone x is given again, and "#base y.vdf" gives y again, whose second y object
  // try_emplace drops.
  EXPECT_EQ(flatten(parsed_file("r/include_of_an_include.vdf")),
            (std::map<std::string, std::string>{
                {"@", "m"}, {"y/@", "y"}, {"y/x/@", "x"}, {"y/x/k", "1"}, {"x/@", "x"}, {"x/k", "1"}}));
}

// A reading that skipped a file being read further up is not given again: included elsewhere,
// the file is read again and holds that file's objects.
TEST_F(vdf_includes, files_including_each_other_give_again_the_tree_reading_them_again_gives) {
  write("l/a.vdf", "a { k 1 #include b.vdf }");
  write("l/b.vdf", "b { k 2 #include a.vdf }");
  write("l/c.vdf", "c { k 3 #include a.vdf }");
  write("l/d.vdf", "d { k 4 #include e.vdf }");
  write("l/e.vdf", "e { k 5 #include f.vdf }");
  write("l/f.vdf", "f { k 6 #include d.vdf }");
  // In the first case a reads b, whose include of a is skipped while a is open, so tainted_
  // becomes 2; on return b gets reusable = (2 <= 1), false, and a (1 <= 0), false. The later
  // include of b reads b again, and its include of a reads a afresh, giving b/a but no b/a/b.
  const text_case cases[] = {
      {"each includes the other", "m { #include a.vdf #include b.vdf }",
       {{"@", "m"}, {"a/@", "a"}, {"a/k", "1"}, {"a/b/@", "b"}, {"a/b/k", "2"},
        {"b/@", "b"}, {"b/k", "2"}, {"b/a/@", "a"}, {"b/a/k", "1"}}},
      {"a file including one of them", "m { #include a.vdf #include c.vdf }",
       {{"@", "m"}, {"a/@", "a"}, {"a/k", "1"}, {"a/b/@", "b"}, {"a/b/k", "2"},
        {"c/@", "c"}, {"c/k", "3"}, {"c/a/@", "a"}, {"c/a/k", "1"}, {"c/a/b/@", "b"}, {"c/a/b/k", "2"}}},
      {"a loop of three", "m { #include d.vdf #include e.vdf #include f.vdf }",
       {{"@", "m"}, {"d/@", "d"}, {"d/k", "4"}, {"d/e/@", "e"}, {"d/e/k", "5"}, {"d/e/f/@", "f"}, {"d/e/f/k", "6"},
        {"e/@", "e"}, {"e/k", "5"}, {"e/f/@", "f"}, {"e/f/k", "6"}, {"e/f/d/@", "d"}, {"e/f/d/k", "4"},
        {"f/@", "f"}, {"f/k", "6"}, {"f/d/@", "d"}, {"f/d/k", "4"}, {"f/d/e/@", "e"}, {"f/d/e/k", "5"}}},
  };
  for (const auto& c : cases) {
    // readings_ lives in the included_files of one parse_file call, so rewriting main.vdf leaves
    // nothing over from the case before.
    write("l/main.vdf", c.text);
    EXPECT_EQ(flatten(parsed_file("l/main.vdf")), c.tree) << c.what;
  }
}

TEST_F(vdf_includes, a_file_included_again_deeper_than_the_limit_is_rejected) {
  write("d/fits.vdf", nested_text(tyti::vdf::max_depth - 2));
  write("d/main.vdf", "main { #include fits.vdf } deeper { #include fits.vdf }");
  // The second include is given again by read_again, which checks depth plus height as a fresh
  // read would: both stand at depth 2, and 2 + (max_depth - 2) does not exceed max_depth.
  EXPECT_EQ(parsed_file("d/main.vdf").children.size(), 2u);
  // Inside a the include stands at depth 3, and 3 + (max_depth - 2) exceeds max_depth, so
  // read_again throws.
  write("d/main.vdf", "main { #include fits.vdf } deeper { a { #include fits.vdf } }");
  EXPECT_THROW(parsed_file("d/main.vdf"), std::runtime_error);
}

// Nine files, each including the next ten times, would be read 10^8 times over; the last one
// holds the accounts. At the top level of each file, and into objects of one name.
TEST_F(vdf_includes, a_fan_out_of_includes_reads_each_file_once) {
  struct form_t {
    std::string name, before, after;  // an include line: before, the next file's name, after
  };
  // "top" adds each file's objects at the top level, where they join users; "objects" wraps each
  // include in an object a, of which try_emplace keeps the first at each level.
  const form_t forms[] = {{"top", "#include ", "\n"}, {"objects", "a { #include ", " }\n"}};
  for (const auto& [form, before, after] : forms) {
    for (int file = 1; file < 9; ++file) {
      std::string text;
      for (int include = 0; include < 10; ++include) text += before + form + std::to_string(file + 1) + ".vdf" + after;
      write("f/" + form + std::to_string(file) + ".vdf", text);
    }
    write("f/" + form + "9.vdf", "\"1\" { \"AccountName\" \"alice\" }");
    write("f/" + form + ".vdf", "\"users\" { #include " + form + "1.vdf }");

    const auto start = std::chrono::steady_clock::now();
    // Only the first include of each file reads it; the other nine are given again from a reusable
    // reading, so the work follows the nine files.
    const basic_object users = parsed_file("f/" + form + ".vdf");
    EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::scaled(std::chrono::seconds(5))) << form;
    const basic_object* account = &users;
    if (form == "objects") {
      // In "objects" every file but the last wraps its include in a, so eight a levels lie between
      // users and the account; in "top" the account is a child of users.
      for (int level = 1; level < 9; ++level) account = account->children.at("a").get();
    }
    EXPECT_EQ(account->children.at("1")->attributes.at("AccountName"), "alice") << form;
  }
}

// A sparse file of 3 GiB, directly, through an include and as a stream; two files of more than
// half the limit together. None is read into memory.
TEST_F(vdf_includes, texts_over_the_size_limit_are_rejected_unread) {
  // Each half file is over half of max_text_bytes, so the two together pass the limit while either
  // fits alone.
  const std::size_t over_half = tyti::vdf::max_text_bytes / 2 + 64;
  write("big/huge.vdf", "");
  // regular_file::text compares st_size with the limit before reserving or reading, so the 3 GiB
  // file is refused at once.
  std::filesystem::resize_file(app_dir.file("big/huge.vdf"), std::uintmax_t{3} << 30);
  write("big/includes_huge.vdf", "users { #include huge.vdf }");
  write("big/half.vdf", "n { k \"" + std::string(over_half, 'x') + "\" }");
  write("big/half_again.vdf", "n { k \"" + std::string(over_half, 'y') + "\" }");
  write("big/both.vdf", "users { #include half.vdf #include half_again.vdf }");
  // The second include of half.vdf is given again without reading its bytes, so half_twice stays
  // within the limit.
  write("big/half_twice.vdf", "users { #include half.vdf #include half.vdf }");

  EXPECT_EQ(parsed_file("big/half_twice.vdf").children.at("n")->attributes.at("k").size(), over_half);
  test_support::memory_peak_meter memory;
  const auto start = std::chrono::steady_clock::now();
  // includes_huge fails the same size check through included_files, and both.vdf finds too few
  // bytes left for half_again.vdf after reading half.vdf.
  for (const std::string name : {"huge", "includes_huge", "both"}) {
    EXPECT_THROW(parsed_file("big/" + name + ".vdf"), std::runtime_error) << name;
  }
  // load_text learns the size through tellg and throws before allocating the string.
  EXPECT_THROW(parsed_stream("big/huge.vdf"), std::runtime_error);
  EXPECT_LT(memory.growth(), test_support::memory_bound(std::size_t{40} << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::scaled(std::chrono::seconds(5)));
}

// The keys and objects of a text and what it includes count together: as many as the limit
// allows are read, one more is rejected, whatever the shape (the worst text is cheap to read).
TEST_F(vdf_includes, texts_over_the_entry_limit_are_rejected) {
  const std::size_t most = tyti::vdf::max_entries;
  const auto pairs = [](std::size_t count, const std::string& prefix) {
    std::string text;
    for (std::size_t pair = 0; pair < count; ++pair) text += prefix + std::to_string(pair) + " v\n";
    return text;
  };
  const auto objects = [](std::size_t count) {
    std::string text;
    for (std::size_t object = 0; object < count; ++object) text += "o" + std::to_string(object) + " { }\n";
    return text;
  };
  // users takes one entry and each pair one, so most - 1 pairs use exactly max_entries; with most
  // pairs entry_budget::take throws.
  write("e/pairs.vdf", "users {\n" + pairs(most - 1, "k") + "}");
  EXPECT_EQ(parsed_file("e/pairs.vdf").attributes.size(), most - 1);
  write("e/pairs.vdf", "users {\n" + pairs(most, "k") + "}");
  EXPECT_THROW(parsed_file("e/pairs.vdf"), std::runtime_error);
  // Each empty top-level object takes one entry, so most of them fit and come back as children of
  // the unnamed root.
  write("e/objects.vdf", objects(most));
  EXPECT_EQ(parsed_file("e/objects.vdf").children.size(), most);
  write("e/objects.vdf", objects(most + 1));
  EXPECT_THROW(parsed_file("e/objects.vdf"), std::runtime_error);
  write("e/half.vdf", "h {\n" + pairs(most / 2, "h") + "}");
  // The h object and its pairs draw on the same entry_budget as users and its own pairs, and 2 + 2
  // * (most / 2) exceeds max_entries.
  write("e/split.vdf", "users {\n#include half.vdf\n" + pairs(most / 2, "k") + "}");
  EXPECT_THROW(parsed_file("e/split.vdf"), std::runtime_error) << "the included file's keys count too";
}

// One file reached through hard links in two folders names its includes from each folder, as
// copies of it there would.
TEST_F(vdf_includes, a_file_reached_from_another_folder_reads_that_folders_includes) {
  write("h/a/shared.vdf", "s { #include part.vdf }");
  write("h/a/part.vdf", "from_a { k 1 }");
  write("h/b/part.vdf", "from_b { k 2 }");
  // The reading key holds the folder a file was reached in, so b/shared.vdf is read again and its
  // include resolves in h/b.
  std::filesystem::create_hard_link(app_dir.file("h/a/shared.vdf"), app_dir.file("h/b/shared.vdf"));
  write("h/main.vdf", "users { x { #include a/shared.vdf } y { #include b/shared.vdf } }");
  EXPECT_EQ(flatten(parsed_file("h/main.vdf")),
            (std::map<std::string, std::string>{{"@", "users"},
                                                {"x/@", "x"},
                                                {"x/s/@", "s"},
                                                {"x/s/from_a/@", "from_a"},
                                                {"x/s/from_a/k", "1"},
                                                {"y/@", "y"},
                                                {"y/s/@", "s"},
                                                {"y/s/from_b/@", "from_b"},
                                                {"y/s/from_b/k", "2"}}));
}

// A FIFO never blocks the reader: named directly it is rejected, included (also through a
// link) it is skipped.
TEST_F(vdf_includes, a_fifo_is_rejected_or_skipped_without_waiting) {
  write("p/main.vdf", "users { #include fifo.vdf #include link.vdf \"1\" { AccountName alice } }");
  ASSERT_EQ(::mkfifo(app_dir.file("p/fifo.vdf").c_str(), 0600), 0);
  // The link's target is relative, so it resolves beside the link to p/fifo.vdf.
  std::filesystem::create_symlink("fifo.vdf", app_dir.file("p/link.vdf"));
  // regular_file opens with O_NONBLOCK and keeps only regular files, so the FIFO is refused at
  // once, and through the link too, since open follows it.
  EXPECT_THROW(parsed_file("p/fifo.vdf"), std::runtime_error);
  EXPECT_THROW(parsed_file("p/link.vdf"), std::runtime_error);
  EXPECT_EQ(flatten(parsed_file("p/main.vdf")),
            (std::map<std::string, std::string>{{"@", "users"}, {"1/@", "1"}, {"1/AccountName", "alice"}}));
}

// Each include costs a path lookup and each object a file adds again an insertion: a parse
// takes only so many, whatever the files name.
TEST_F(vdf_includes, texts_over_the_include_limits_are_rejected) {
  write("n/empty.vdf", "");
  std::string hundred_objects;
  for (int object = 0; object < 100; ++object) hundred_objects += std::to_string(object) + " { } ";
  write("n/hundred.vdf", hundred_objects);
  // `count` includes of `name`, each in an object of its own.
  const auto includes = [](std::size_t count, const std::string& name) {
    std::string text;
    for (std::size_t include = 0; include < count; ++include) {
      text += "i" + std::to_string(include) + " { #include " + name + " } ";
    }
    return text;
  };
  // read_again adds each reading's top-level object count to repeated_objects_; the first include
  // reads hundred.vdf, so most_of_hundred + 1 includes add most_of_hundred * 100, within
  // max_repeated_objects, and one more include passes it.
  const std::size_t most_of_hundred = tyti::vdf::max_repeated_objects / 100;
  // The include count rises at the start of read, before the path is looked up, so an empty file
  // and a missing one count alike.
  for (const std::string name : {"empty.vdf", "missing.vdf"}) {
    write("n/main.vdf", includes(tyti::vdf::max_includes, name));
    EXPECT_EQ(parsed_file("n/main.vdf").children.size(), tyti::vdf::max_includes) << name;
    write("n/main.vdf", includes(tyti::vdf::max_includes + 1, name));
    EXPECT_THROW(parsed_file("n/main.vdf"), std::runtime_error) << name;
  }
  write("n/main.vdf", includes(most_of_hundred + 1, "hundred.vdf"));
  // i0 holds the reading's 100 objects; the later i objects share them.
  EXPECT_EQ(parsed_file("n/main.vdf").children.at("i0")->children.size(), 100u);
  write("n/main.vdf", includes(most_of_hundred + 2, "hundred.vdf"));
  EXPECT_THROW(parsed_file("n/main.vdf"), std::runtime_error);
  // Nine files each including the next ten times and the first: a reading that skipped the
  // first is not given again, so every include reads its file again.
  for (int file = 1; file < 9; ++file) {
    // Every loop file first includes loop1, which is always open further up, so each reading skips
    // an include and none is reusable; the ten includes of the next file are read afresh each time
    // until the include count passes max_includes.
    std::string text = "#include loop1.vdf\n";
    for (int include = 0; include < 10; ++include) text += "#include loop" + std::to_string(file + 1) + ".vdf\n";
    write("n/loop" + std::to_string(file) + ".vdf", text);
  }
  write("n/loop9.vdf", "9 { }");
  write("n/main.vdf", "users { #include loop1.vdf }");
  try {
    parsed_file("n/main.vdf");
    ADD_FAILURE() << "the looping fan-out was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "too many includes.");
  }
}

}  // namespace
