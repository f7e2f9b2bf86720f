/*
 * Runs RewriteVersionText over a table of received texts and checks the rewritten text, the result
 * and the size read after BUF, including missing fields and overlong input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qbx/driver/link.h"

namespace qbx::driver {
namespace {

struct VersionCase {
  const char* name;
  std::string received;
  std::string expected;
  bool hasBuffer;
  std::int32_t bufferSize;
};

TEST(DriverVersionText, SecondFieldBecomesTheDriverVersion) {
  // The longest result comes from this field: 120 characters plus the seven of ",10.01," make 127.
  // In the cut case 4 + 116 = 120 received characters count, giving 8 + 116 = 124.
  const std::string first120(120, 'a');
  const VersionCase cases[] = {
      {"five fields", "A,B,C,D,BUF8192", "A,10.01,C,D,BUF8192", true, 8192},
      {"adapter's own form", "Varnholt,,5.0.0,3.02.04,BUF32768",
       "Varnholt,10.01,5.0.0,3.02.04,BUF32768", true, 32768},
      {"no comma", "QBX", "QBX", false, 0},
      {"one comma", "A,B", "A,10.01,", false, 0},
      {"no BUF field", "A,B,C,D", "A,10.01,C,D", false, 0},
      {"BUF anywhere, digits only", "A,B,xx,BUF77kB", "A,10.01,xx,BUF77kB", true, 77},
      {"BUF without digits", "A,B,BUF", "A,10.01,BUF", true, 0},
      {"long first field, no comma", std::string(200, 'z'), std::string(120, 'z'), false, 0},
      {"120 characters and a comma", first120 + ",B,C", first120 + ",10.01,", false, 0},
      {"rest cut at position 119", "A,B," + std::string(150, 'r'),
       "A,10.01," + std::string(116, 'r'), false, 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    char out[kAdapterVersionTextSize];
    // With this filler, a missing terminator would show as extra characters after the text.
    std::memset(out, '#', sizeof out);
    // Starting at -1 tells an untouched size from the 0 that BUF without digits stores.
    std::int32_t size = -1;
    EXPECT_EQ(RewriteVersionText(c.received.c_str(), out, &size), c.hasBuffer);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_LE(std::string(out).size(), 127u);
    EXPECT_EQ(size, c.hasBuffer ? c.bufferSize : -1) << "no BUF field leaves the size alone";
  }
}

}  // namespace
}  // namespace qbx::driver
