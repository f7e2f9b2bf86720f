/*
 * Gives each test its own context whose sends end in SendFake. A test calls Connect, makes
 * controllers known with HearJ1939 and HearJ1587, feeds raw messages through Decode, and then
 * reads Out, Status, boxes_ or SendFake's log. SendFake is shared by the tests, so the fixture
 * resets it at both ends.
 */
#pragma once
// A program context over SendFake for the pages' logic tests: standard output
// captured, boxes scripted, and helpers that fill the store as traffic would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/j1939_decoder.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "send_fake.h"

namespace qbx::diagnostics::testing {

// A J1939 message in the read format (no echo byte).
inline std::vector<std::uint8_t> J1939Read(std::uint32_t pgn, std::uint8_t source,
                                           std::uint8_t destination,
                                           std::vector<std::uint8_t> data) {
  // Four bytes of timestamp, the PGN low byte first, the priority, source and destination; data
  // starts at index 10. PGN 61444 is 0xF004 and goes in as 04 F0 00.
  std::vector<std::uint8_t> m = {0,
                                 0,
                                 0,
                                 1,
                                 static_cast<std::uint8_t>(pgn),
                                 static_cast<std::uint8_t>(pgn >> 8),
                                 static_cast<std::uint8_t>(pgn >> 16),
                                 6,
                                 source,
                                 destination};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    SendFake::Get().Reset();
    // The stream allocates and grows outText_ itself, which is why the destructor must free it,
    // and only after fclose, which may still move the buffer.
    out_ = open_memstream(&outText_, &outSize_);
    ctx_.out = out_;
    ctx_.client.SetProgramTitle(kProgramTitle);
    EXPECT_EQ(ctx_.client.UseFunctionTable(SendFake::Table()), 1);
  }
  ~PagesTest() override {
    std::fclose(out_);
    std::free(outText_);
    SendFake::Get().Reset();
  }

  // Only sets what a finished connect leaves behind; no RP1210 call is made. Tests that need
  // another status must set it afterwards, as both become 1 here.
  void Connect(int ownAddress = 249) {
    ctx_.j1939Client = 1;
    ctx_.j1708Client = 2;
    ctx_.state.J1939Status = 1;
    ctx_.state.J1587Status = 1;
    ctx_.state.OwnJ1939Address = ownAddress;
    ctx_.stop.Reset();
  }
  // A controller heard on J1939 (any message registers it).
  void HearJ1939(std::uint8_t source) {
    ctx_.store.StoreJ1939Component(source, 61444,
                                   J1939Read(61444, source, 255, {0, 0, 0, 0, 0, 0, 0, 0}));
  }
  void HearJ1587(std::uint8_t mid) { ctx_.store.StoreJ1587Component(mid, 84, {}); }
  void Decode(const std::vector<std::uint8_t>& message) {
    DecodeJ1939Message(ctx_.decoder, message);
  }
  std::string Out() {
    // outText_ and outSize_ are only brought up to date by a flush or a close.
    std::fflush(out_);
    return std::string(outText_, outSize_);
  }
  std::string Status() const { return ctx_.statusLog->Text(); }

  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope_{boxes_};
  char* outText_ = nullptr;
  std::size_t outSize_ = 0;
  std::FILE* out_ = nullptr;
  DiagnosticsContext ctx_;
};

}  // namespace qbx::diagnostics::testing
