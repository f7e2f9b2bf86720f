// What the serial transports take from the TransportConfig block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qbx/serial/serial_config.h"

namespace qbx::serial {
namespace {

// One rule for both transports and the updater's /ID: 0..8 are COM1..COM9,
// from there on the byte is the number.
TEST(SerialPortByte, NamesTheComNumber) {
  const std::vector<std::pair<int, int>> table{{0, 1},   {2, 3},   {8, 9},    {9, 9},
                                               {10, 10}, {12, 12}, {255, 255}};
  for (const auto& [byte, com] : table) {
    EXPECT_EQ(ComNumberOfPortByte(static_cast<std::uint8_t>(byte)), com) << "byte " << byte;
  }
}

TEST(SerialPortByte, SettingsComeFromTheBlockItself) {
  driver::TransportConfig config{};
  config.serial.port = 10;
  config.serial.hostBaudIndex = 7;
  config.serial.poll = 1;
  std::memcpy(config.serial.modemText, "ModemPP", 7);
  const SerialPortSettings s = SerialPortSettings::From(config);
  EXPECT_EQ(s.comNumber, 10);
  EXPECT_EQ(s.hostBaudIndex, 7);
  EXPECT_TRUE(s.poll);
  EXPECT_TRUE(s.modemPP);
  EXPECT_FALSE(SerialPortSettings::From(driver::TransportConfig{}).poll);
}

// The keyword is searched in the 80 text bytes only, NUL or not.
TEST(SerialModemText, SearchStaysInsideTheBlock) {
  struct Case {
    std::size_t at;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {0, "ModemPP", true},
      {0, "Modem dial 555", false},
      {73, "ModemPP", true},   // ends on the block's last byte
      {76, "ModemPP", false},  // runs past the block: only "Mode" is inside
  };
  for (const Case& c : cases) {
    // The block sits in a larger buffer whose bytes after it could complete
    // the keyword; no byte of the text area is NUL.
    std::vector<std::uint8_t> memory(sizeof(driver::TransportConfig) + 16, 'x');
    std::memcpy(memory.data() + 3 + c.at, c.text, std::strlen(c.text));
    EXPECT_EQ(HasModemPP(*reinterpret_cast<const driver::TransportConfig*>(memory.data())), c.found)
        << c.text << " at " << c.at;
  }
}

}  // namespace
}  // namespace qbx::serial
