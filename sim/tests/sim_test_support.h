#pragma once
// Small helpers shared by the simulator's tests: hex text for bytes and frames,
// and a harness that runs an engine and collects what it sends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/frames.h"

namespace qbx::sim::testing {

inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in(hex);
  std::string word;
  while (in >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return out;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

inline std::vector<std::uint8_t> TextBytes(const std::string& text, bool withNul = true) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  if (withNul) out.push_back(0);
  return out;
}

// A frame as "type code data..." in hex, framing-independent.
inline std::string Show(const Frame& f) {
  std::vector<std::uint8_t> all{f.type, f.code};
  all.insert(all.end(), f.data.begin(), f.data.end());
  return Hex(all);
}
inline std::string Show(std::uint8_t type, std::uint8_t code,
                        const std::vector<std::uint8_t>& data) {
  return Show(Frame{type, code, data});
}

// Runs an engine and records every frame it hands to the PC side.
class Harness {
 public:
  explicit Harness(Framing framing, AdapterConfig config = {})
      : framing_(framing),
        engine_(
            framing,
            [this](std::vector<std::uint8_t> wire) {
              std::lock_guard lk(m_);
              wires_.push_back(std::move(wire));
            },
            std::move(config)) {
    engine_.Start();
  }

  AdapterEngine& Engine() { return engine_; }
  Framing GetFraming() const { return framing_; }

  void Command(std::uint8_t code, const std::vector<std::uint8_t>& data = {},
               std::uint8_t type = kTypeCommand) {
    engine_.FromPc(EncodePcFrame(framing_, type, code, data));
  }

  // Wire frames sent since the last Take, once the engine has nothing due.
  std::vector<std::vector<std::uint8_t>> TakeWire() {
    EXPECT_TRUE(engine_.AwaitIdle());
    std::lock_guard lk(m_);
    auto out = std::move(wires_);
    wires_.clear();
    return out;
  }

  // The same, decoded and shown as "type code data".
  std::vector<std::string> Take() { return Shown(TakeWire()); }

  // The transfers sent since the last Take, as they went, without waiting.
  std::vector<std::vector<std::uint8_t>> PeekWire() {
    std::lock_guard lk(m_);
    return wires_;
  }

  // Frames sent since the last Take, without waiting for the engine: one
  // that never runs out of work is never idle.
  std::vector<std::string> Peek() {
    std::vector<std::vector<std::uint8_t>> wires;
    {
      std::lock_guard lk(m_);
      wires = wires_;
    }
    return Shown(wires);
  }

 private:
  std::vector<std::string> Shown(const std::vector<std::vector<std::uint8_t>>& wires) {
    std::vector<std::string> out;
    for (const auto& wire : wires) {
      auto frame = DecodeAdapterFrame(framing_, wire);
      EXPECT_TRUE(frame.has_value()) << "undecodable frame " << Hex(wire);
      out.push_back(frame ? Show(*frame) : "?? " + Hex(wire));
    }
    return out;
  }

  Framing framing_;
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> wires_;
  AdapterEngine engine_;  // last: its thread uses the members above
};

// A harness on a manual clock: time moves only when the test says so. The
// adapter's timer reads 0 when it starts.
struct ClockedHarness {
  explicit ClockedHarness(Framing framing = Framing::kUsb, AdapterConfig config = {})
      : h(framing, std::move(config)) {}
  void Advance(qbx::plat::Millis ms) { clock.Advance(ms); }
  qbx::plat::ManualClock clock{1000};
  qbx::plat::ScopedClock scoped{clock};
  Harness h;  // last: stopped before the clock goes
};

inline std::string AckOf(std::uint8_t code, std::uint8_t d0 = 0) {
  return Show(kTypeAck, code, {d0});
}
inline std::string AnswerOf(std::uint8_t code, const std::vector<std::uint8_t>& data) {
  return Show(kTypeCommand, code, data);
}
inline std::string AnswerOf(std::uint8_t code, const std::string& hexData) {
  return AnswerOf(code, Bytes(hexData));
}

inline std::string FramingName(const ::testing::TestParamInfo<Framing>& info) {
  return info.param == Framing::kUsb ? "Usb" : "Serial";
}

}  // namespace qbx::sim::testing
