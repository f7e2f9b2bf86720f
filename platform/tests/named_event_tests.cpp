/*
 * Checks how named events are shared inside one process. Creating or opening by name hands out
 * shared pointers to one Event for as long as somebody holds it; the table of names holds no
 * reference that would keep it alive. Thus a name starts afresh after its last holder has gone,
 * and an empty name is not shared at all.
 */
#include <gtest/gtest.h>

#include <memory>

#include "qbx/platform/named_event.h"

namespace qbx::plat {
namespace {

TEST(NamedEvent, SameNameIsOneEventWhileHeld) {
  // Starts as true, so the false expected below must have been written by the call.
  bool existed = true;
  auto created = CreateNamedEvent("NamedEventTest.One", EventReset::kManual, false, &existed);
  ASSERT_TRUE(created);
  EXPECT_FALSE(existed);

  // A second create finds the first event and leaves its kind and state alone.
  auto again = CreateNamedEvent("NamedEventTest.One", EventReset::kAuto, true, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again, created);
  EXPECT_FALSE(again->IsSet());
  EXPECT_EQ(OpenNamedEvent("NamedEventTest.One"), created);
  EXPECT_EQ(OpenNamedEvent("Local\\NamedEventTest.One"), created);
  EXPECT_EQ(OpenNamedEvent("namedeventtest.one"), nullptr) << "names are case-sensitive";

  again->Set();
  // An auto-reset event would be used up by the first wait, and the second would fail.
  EXPECT_TRUE(created->Wait(0));
  EXPECT_TRUE(created->Wait(0)) << "still the manual-reset event it was made as";
}

TEST(NamedEvent, NameIsFreeOnceTheLastHolderLetsGo) {
  EXPECT_EQ(OpenNamedEvent("NamedEventTest.Two"), nullptr);
  auto first = CreateNamedEvent("NamedEventTest.Two", EventReset::kManual, true);
  // Watches the event without being a holder itself.
  std::weak_ptr<Event> watch = first;
  auto opened = OpenNamedEvent("NamedEventTest.Two");
  first.reset();
  EXPECT_EQ(OpenNamedEvent("NamedEventTest.Two"), opened) << "one holder is left";
  opened.reset();
  EXPECT_TRUE(watch.expired()) << "the table must not keep the event alive";
  EXPECT_EQ(OpenNamedEvent("NamedEventTest.Two"), nullptr);

  bool existed = true;
  auto fresh = CreateNamedEvent("NamedEventTest.Two", EventReset::kAuto, false, &existed);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(fresh->IsSet()) << "a new event, not the old set one";
}

TEST(NamedEvent, EmptyNameGivesUnnamedEvents) {
  auto a = CreateNamedEvent("", EventReset::kManual, false);
  auto b = CreateNamedEvent("", EventReset::kManual, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(OpenNamedEvent(""), nullptr);
}

}  // namespace
}  // namespace qbx::plat
