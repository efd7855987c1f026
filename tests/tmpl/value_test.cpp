/*
 * Checks how tmpl::Value presents C++ data: what kind and type name it reports, how it prints,
 * when it counts as true, and how its fields, elements and entries are reached. Structs become
 * readable through a tmpl::Record specialization that names their members, and tmpl::valueOf then
 * wraps an object of that struct. The tests build plain data first and wrap it second, so the data
 * outlives the values that refer to it. The last test covers data nested far deeper than a call
 * stack could follow.
 */
#include "tmpl/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Item {
  std::string Name;
  std::int64_t Id = 0;
  bool Ok = false;
};

struct Box {
  std::vector<Item> Items;
  std::map<std::string, std::string> Tags;
  std::shared_ptr<const Item> First;
  const Item* Missing = nullptr;
  std::vector<std::vector<int>> Grid;
};

// A type that contains itself, so its values nest as deep as the data goes.
struct Node {
  std::string Name;
  // A vector of the type still being defined is allowed since C++17, as long as no member of the
  // vector is used before Node is complete.
  std::vector<Node> Kids;
};

// A chain of `depth` nodes, each the only kid of the one before.
Node chain(int depth) {
  Node root{"n", {}};
  Node* at = &root;
  // Each vector gets exactly one element and never grows again, so `at` stays valid while the
  // chain is extended below it.
  for (int i = 1; i < depth; ++i) at = &at->Kids.emplace_back(Node{"n", {}});
  return root;
}

}  // namespace

// The anonymous namespace is closed around these specializations because a template may be
// specialized only in a namespace that encloses it. They also have to come before the first
// valueOf that uses them.
template <>
struct tmpl::Record<Item> {
  static constexpr std::string_view name = "test.Item";
  // The order here is the order of field indexes and of printing: index 1 is "Id", and an item
  // prints as {a 1 false}.
  static constexpr auto fields = std::tuple{
      tmpl::field("Name", &Item::Name), tmpl::field("Id", &Item::Id), tmpl::field("Ok", &Item::Ok)};
};

template <>
struct tmpl::Record<Box> {
  static constexpr std::string_view name = "test.Box";
  static constexpr auto fields =
      std::tuple{tmpl::field("Items", &Box::Items), tmpl::field("Tags", &Box::Tags),
                 tmpl::field("First", &Box::First), tmpl::field("Missing", &Box::Missing),
                 tmpl::field("Grid", &Box::Grid)};
};

template <>
struct tmpl::Record<Node> {
  static constexpr std::string_view name = "test.Node";
  static constexpr auto fields =
      std::tuple{tmpl::field("Name", &Node::Name), tmpl::field("Kids", &Node::Kids)};
};

namespace {

TEST(TmplValue, RecordFieldsAreViewsOfTheMembers) {
  Item it{"ada", 7, true};
  tmpl::Value v = tmpl::valueOf(it);
  ASSERT_EQ(v.kind(), tmpl::Kind::kRecord);
  EXPECT_EQ(v.recordName(), "test.Item");
  ASSERT_EQ(v.fieldCount(), 3u);
  EXPECT_EQ(v.fieldName(1), "Id");
  auto name = v.field("Name");
  ASSERT_TRUE(name);
  // Compares addresses, since a copy would hold equal characters and go unnoticed.
  EXPECT_EQ(name->asString().data(), it.Name.data());  // no copy
  EXPECT_EQ(v.field("Id")->asInt(), 7);
  EXPECT_TRUE(v.field("Ok")->asBool());
  EXPECT_FALSE(v.field("Nope"));
}

TEST(TmplValue, PrintsEveryKind) {
  Box b;
  b.Items = {{"a", 1, false}, {"b c", 2, true}};
  b.Tags = {{"z", "last"}, {"a", "first"}};
  b.First = std::make_shared<const Item>(Item{"f", 3, false});
  b.Grid = {{1, 2}, {}};
  // A named object rather than a temporary, so that it is still alive when the loop below reads
  // the table.
  const std::map<std::string, int> empty;
  struct Case {
    tmpl::Value v;
    std::string printed;
    bool truth;
    std::string type;
  };
  // A nil prints as nothing on its own but as <nil> inside a record, as the Missing field shows.
  // Empty lists, maps and strings are false, and so is 0. Map entries print in key order, so "a"
  // comes before "z" although "z" is listed first.
  const Case cases[] = {
      {tmpl::Value(), "", false, "nil"},
      {tmpl::Value::ofBool(true), "true", true, "bool"},
      {tmpl::Value::ofInt(-42), "-42", true, "int"},
      {tmpl::Value::ofInt(0), "0", false, "int"},
      {tmpl::Value::ofString(""), "", false, "string"},
      {tmpl::Value::ofOwnedString("x y"), "x y", true, "string"},
      {tmpl::valueOf(b.Items), "[{a 1 false} {b c 2 true}]", true, "[]test.Item"},
      {tmpl::valueOf(b.Tags), "map[a:first z:last]", true, "map[string]string"},
      {tmpl::valueOf(empty), "map[]", false, "map[string]int"},
      {tmpl::valueOf(b.Grid), "[[1 2] []]", true, "[][]int"},
      {tmpl::valueOf(b),
       "{[{a 1 false} {b c 2 true}] map[a:first z:last] {f 3 false} <nil> [[1 2] []]}", true,
       "test.Box"},
      {tmpl::valueOf(b.Missing), "", false, "nil"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.toString(), c.printed);
    EXPECT_EQ(c.v.truth(), c.truth) << c.printed;
    EXPECT_EQ(c.v.typeName(), c.type) << c.printed;
  }
}

TEST(TmplValue, CStringsAreTexts) {
  const char* p = "abc";
  EXPECT_EQ(tmpl::valueOf(p).kind(), tmpl::Kind::kString);
  EXPECT_EQ(tmpl::valueOf("xy").asString(), "xy");
  // The cast picks the C string type; a null one becomes nil, not an empty string.
  EXPECT_TRUE(tmpl::valueOf(static_cast<const char*>(nullptr)).isNil());
}

TEST(TmplValue, ListsAndMaps) {
  std::vector<std::string> list = {"a", "b", "c", "d"};
  tmpl::Value v = tmpl::valueOf(list);
  ASSERT_EQ(v.listSize(), 4u);
  EXPECT_EQ(v.at(2).asString(), "c");
  // The end index is exclusive: 1 to 3 takes "b" and "c", and 2 to 2 is an empty list, which is
  // false.
  tmpl::Value sub = v.subList(1, 3);
  EXPECT_EQ(sub.listSize(), 2u);
  EXPECT_EQ(sub.toString(), "[b c]");
  EXPECT_FALSE(v.subList(2, 2).truth());

  std::map<std::string, std::int64_t> m = {{"b", 2}, {"a", 1}};
  tmpl::Value mv = tmpl::valueOf(m);
  EXPECT_EQ(mv.mapSize(), 2u);
  EXPECT_EQ(mv.lookup("b")->asInt(), 2);
  EXPECT_FALSE(mv.lookup("c"));
  std::string keys;
  // Without the early stop the keys would read "ab".
  mv.forEachEntry([&](std::string_view k, const tmpl::Value&) {
    keys += k;
    return false;  // stops after the first
  });
  EXPECT_EQ(keys, "a");
}

// Printing stops 64 levels down, however deep the data goes.
TEST(TmplValue, PrintingDeepDataIsBounded) {
  EXPECT_EQ(tmpl::valueOf(chain(3)).toString(), "{n [{n [{n []}]}]}");
  // Each node opens two levels, its record and its Kids list, so 32 nodes reach 64 levels and
  // still print whole.
  std::string shallow = tmpl::valueOf(chain(32)).toString();
  EXPECT_EQ(shallow.find("..."), std::string::npos);
  std::string cut = tmpl::valueOf(chain(200)).toString();
  EXPECT_NE(cut.find("[{n ...}]"), std::string::npos) << cut.substr(0, 200);
  // A chain far deeper than any stack holds prints the same cut form.
  Node deep = chain(200000);
  EXPECT_EQ(tmpl::valueOf(deep).toString(), cut);
  // Free the chain without recursing through it.
  while (!deep.Kids.empty()) {
    // The kid has to leave the vector before `deep` is assigned, because that assignment frees the
    // vector the kid lives in. What is freed then is a moved-from node without kids, so
    // destruction goes one level deep per step; letting the destructor do it would recurse 200000
    // times.
    Node next = std::move(deep.Kids.back());
    deep = std::move(next);
  }
}

}  // namespace
