/*
 * Feeds scripted read and send results to an AdapterLossWatch and compares the lines it reports
 * after each one. A loss is announced once, with the link and error that first showed it. The
 * return is announced only when the links that were lost have been served again, and each case has
 * to end with nothing lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbx/diagnostics/app/adapter_loss_watch.h"

namespace qbx::diagnostics {
namespace {

constexpr const char* kLost1939 =
    "Adapter not responding (J1939: ERR_HARDWARE_STATUS_CHANGE).  No messages until it answers "
    "again...";
constexpr const char* kLost1708 =
    "Adapter not responding (J1708: ERR_HARDWARE_NOT_RESPONDING).  No messages until it answers "
    "again...";
constexpr const char* kBack = "Adapter answering again.";

// A read or send result of one link, and the lines it adds.
struct Event {
  bool read;
  Link link;
  // A send gives its error as a positive code and a read gives it negated, so 142 and -142 are the
  // same error. A positive read result is a message.
  short result;
  std::vector<std::string> lines;
};

TEST(AdapterLossWatch, OneLineWhenTheAdapterGoesAndOneWhenItAnswersAgain) {
  const Link j1708 = Link::kJ1708;
  const Link j1939 = Link::kJ1939;
  // In the second case the read of 18 serves J1939 again, but the send result 142 had also marked
  // J1708 as lost, so kBack waits for the J1708 send that returns 0.
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"other errors and empty reads say nothing",
       {{true, j1939, 0, {}},
        {true, j1939, -139, {}},
        {false, j1708, 137, {}},
        {false, j1708, 0, {}},
        {true, j1708, 12, {}}}},
      {"lost on reads and sends of both links: one line; back when both are served",
       {{true, j1939, -162, {kLost1939}},
        {true, j1939, -162, {}},
        {false, j1708, 142, {}},
        {false, j1939, 142, {}},
        {true, j1939, 0, {}},
        {true, j1939, 18, {}},
        {true, j1939, 18, {}},
        {false, j1708, 142, {}},
        {false, j1708, 0, {kBack}},
        {true, j1708, 12, {}}}},
      {"a read's -142 counts as lost; a served link that was never lost changes nothing",
       {{false, j1708, 142, {kLost1708}},
        {true, j1939, 18, {}},
        {true, j1708, -142, {}},
        {true, j1708, 12, {kBack}}}},
      {"gone again after it came back: another pair",
       {{false, j1708, 142, {kLost1708}},
        {false, j1708, 0, {kBack}},
        {true, j1939, -162, {kLost1939}},
        {true, j1939, 18, {kBack}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    AdapterLossWatch watch([&](const std::string& line) { shown.push_back(line); });
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      // Emptied before each event, so a line repeated by a later event would show up as an extra
      // one there.
      shown.clear();
      if (e.read) {
        watch.OnRead(e.link, e.result);
      } else {
        watch.OnSend(e.link, e.result);
      }
      EXPECT_EQ(shown, e.lines) << "event " << i;
    }
    EXPECT_FALSE(watch.Lost());
  }
}

}  // namespace
}  // namespace qbx::diagnostics
