// The operations' table: a row for every operation, found by its name, and
// rows the front ends can read without special cases.
#include "service/operations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavix::service {
namespace {

TEST(Operations, EveryOperationHasOneRowFoundByItsName) {
  const std::vector<Op>& all = AllOps();
  ASSERT_FALSE(all.empty());
  std::set<std::string> names, functions;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const OpSpec& entry = SpecOf(all[i]);
    SCOPED_TRACE(entry.name);
    // Consecutive from 0, each row naming its own operation.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(entry.op, all[i]);
    EXPECT_TRUE(names.insert(entry.name).second) << "the name twice";
    EXPECT_TRUE(functions.insert(entry.function).second)
        << "the function twice";
    EXPECT_EQ(std::string(entry.function).rfind("Tavix_", 0), 0u);
    ASSERT_NE(FindOp(entry.name), nullptr);
    EXPECT_EQ(FindOp(entry.name)->op, all[i]);
    EXPECT_NE(std::string(OpNames()).find(entry.name), std::string::npos);
  }
  // The number after the last names no operation.
  EXPECT_EQ(std::string(SpecOf(static_cast<Op>(all.size())).name), "?");
  EXPECT_EQ(FindOp("DO"), nullptr);
  EXPECT_EQ(FindOp(""), nullptr);
}

TEST(Operations, ArgumentsAndTopicsAreConsistent) {
  for (Op op : AllOps()) {
    const OpSpec& entry = SpecOf(op);
    SCOPED_TRACE(entry.name);
    ASSERT_GE(entry.paramCount, 0);
    ASSERT_LE(entry.paramCount, static_cast<int>(std::size(entry.params)));
    std::set<std::string> fields;
    for (int i = 0; i < entry.paramCount; ++i) {
      const ArgSpec& arg = SpecOf(entry.params[i].arg);
      EXPECT_TRUE(fields.insert(arg.field).second) << arg.field << " twice";
      EXPECT_LE(arg.lo, arg.fallback);
      EXPECT_LE(arg.fallback, arg.hi);
    }
    // Each argument has a field of its own in the command.
    Command c;
    for (int i = 0; i < entry.paramCount; ++i) {
      FieldOf(c, entry.params[i].arg) = 1000 + i;
    }
    for (int i = 0; i < entry.paramCount; ++i) {
      EXPECT_EQ(FieldOf(c, entry.params[i].arg), 1000 + i);
    }
    if (entry.topic.indexed) {
      // The topic's last level is a required number.
      ASSERT_GE(entry.paramCount, 1);
      EXPECT_TRUE(entry.params[0].required);
      EXPECT_FALSE(SpecOf(entry.params[0].arg).boolean);
    }
    // Operations that share a topic are told apart by their modes.
    for (Op other : AllOps()) {
      const BridgeTopic& t = SpecOf(other).topic;
      if (other == op || entry.topic.path == nullptr || t.path == nullptr ||
          std::string(t.path) != entry.topic.path) {
        continue;
      }
      ASSERT_NE(entry.topic.mode, nullptr);
      ASSERT_NE(t.mode, nullptr);
      EXPECT_NE(std::string(entry.topic.mode), t.mode);
    }
  }
}

}  // namespace
}  // namespace tavix::service
