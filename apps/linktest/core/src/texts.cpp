/*
 * Turns a run's raw values into text: message bytes into a hex line, error codes into table text,
 * and the pair of window states into a verdict. VerdictText picks one of three builders; each
 * starts with an unpadded head line and then joins step blocks through AddLine, which pads each
 * line and ends it in "\r\n". Blocks whose step number differs between verdicts take their first
 * line from the caller. The error table, built on first use, is the one thing kept between calls.
 */
#include "qbx/linktest/texts.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "qbx/rp1210client/error_names.h"

namespace qbx::linktest {

std::optional<std::string> LoopBoxReply::Parse(const char* bytes, int length) {
  static constexpr char kMark[] = "VHPLC";
  // Twelve bytes just cover the mark at 7 to 11. A reply of 12 or 13 bytes is still a reply, with
  // an empty version text.
  if (bytes == nullptr || length < 12) return std::nullopt;
  // The casts are needed where char is signed: the byte 157 would read as -99 and never equal
  // kMid. Bytes 6 and 12 are not examined.
  if (static_cast<std::uint8_t>(bytes[4]) != kMid || static_cast<std::uint8_t>(bytes[5]) != kPid ||
      std::memcmp(bytes + 7, kMark, 5) != 0) {
    return std::nullopt;
  }
  std::string version;
  // The '*' is left out, and the length ends the text when there is none: "3.1*" from byte 13
  // gives "3.1".
  for (int i = 13; i < length && bytes[i] != '*'; ++i) version.push_back(bytes[i]);
  return version;
}

std::string DataLineFormatter(const char* bytes, int length) {
  std::string line;
  if (bytes == nullptr || length <= 0) return line;
  int first = 0;
  if (length >= 4) {
    // Going through uint8_t first stops a byte such as FF from sign-extending over its neighbours,
    // and unsigned shifts stay defined for the top byte. Bytes 00 00 01 02 give 258, FF FF FF FF
    // gives -1.
    const auto b = [&](int i) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]));
    };
    const auto stamp = static_cast<std::int32_t>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
    line = "TS[" + std::to_string(stamp) + "]:";
    first = 4;
  }
  // Each byte takes four characters, brackets included.
  line.reserve(line.size() + 4 * static_cast<std::size_t>(length - first));
  char hex[8];
  // Bytes 00 00 00 0A 9D EA come out as "TS[10]:[9D][EA]"; a message of exactly four bytes is the
  // time stamp alone.
  for (int i = first; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "[%02X]",
                  static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    line += hex;
  }
  return line;
}

namespace {

std::string PaddedCodeText(int code, const char* name) {
  char text[128];
  // 3 + 3 + 42 gives the 48 characters for codes of up to three digits. A longer name widens the
  // row, and only the 128-byte buffer cuts it.
  std::snprintf(text, sizeof text, "%3d - %-42s", code, name);
  return text;
}

}  // namespace

const std::vector<Rp1210ErrorTextRow>& Rp1210ErrorTextTable() {
  // A function-local static is initialised once, even with several threads calling, and the
  // returned reference stays valid while the program runs.
  static const std::vector<Rp1210ErrorTextRow> table = [] {
    std::vector<Rp1210ErrorTextRow> rows;
    for (const auto& row : rp1210client::RP1210ErrorNameTable) {
      rows.push_back(
          {row.code, PaddedCodeText(row.code, row.name ? row.name : "ERR_CODE_UNKNOWN")});
    }
    return rows;
  }();
  return table;
}

std::optional<std::string> Rp1210ErrorText(int code) {
  for (const auto& row : Rp1210ErrorTextTable()) {
    // Tested before the match, so asking for the end row's own code gives nullopt instead of its
    // text.
    if (row.code == rp1210client::kErrorNameTableEnd) break;
    if (row.code == code) return row.text;
  }
  return std::nullopt;
}

std::string Rp1210ErrorLine(std::string_view functionName, int code, std::string_view libraryText) {
  std::string line = "[" + std::string(functionName) + "] ";
  if (const auto text = Rp1210ErrorText(code)) {
    line += *text;
  } else {
    // An unlisted code 9999 gives "[fn] ERROR_CODE_UNKNOWN 9999 " and then the library's text;
    // with an empty text, the line ends in that space.
    line += "ERROR_CODE_UNKNOWN " + std::to_string(code);
  }
  line += " ";
  line += libraryText;
  return line;
}

namespace {

constexpr std::size_t kVerdictWidth = 82;

// Lines are padded as their C source was: each '"' and '\\' of the visible text
// was written with an escape that counted towards the width.
void AddLine(std::string& out, std::string_view line) {
  // A line holding "Power" in quotes has two escaped characters, so it is padded to 82 - 2 = 80.
  std::size_t width = kVerdictWidth;
  for (char c : line) {
    if ((c == '"' || c == '\\') && width > 0) --width;
  }
  out += line;
  // A line at or over the width goes out whole. The test also keeps the unsigned subtraction from
  // wrapping round to a huge count.
  if (line.size() < width) out.append(width - line.size(), ' ');
  out += "\r\n";
}

void AddLines(std::string& out, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) AddLine(out, line);
}

void Blank(std::string& out) {
  // A blank line is therefore 82 spaces and a line end, not a bare line end.
  AddLine(out, "");
}

void Power(std::string& out) {
  // Steps 1 to 4 carry their numbers in the text, so Power, Ignition, Vendor and Device must open
  // a list in that order.
  AddLines(out, {"1.  Is the \"Power\" LED lit on your adapter?",
                 "       -> If using a Varnholt Adapter, this is a good sign as VH adapters are",
                 "          vehicle powered.  This indicates Power/Ground are on the right pins.",
                 "       -> Note that some adapters are now USB powered and the LED being lit",
                 "          may not mean a \"good\" connection to vehicle."});
}

void Ignition(std::string& out) {
  AddLines(out, {"2.  Is the \"vehicle ignition switch\" on?",
                 "       -> Most vehicles do not communicate externally without it",
                 "          being in the \"on\" position."});
}

void Vendor(std::string& out) {
  AddLines(out, {"3.  Are you selecting the correct \"vendor\" for your device?",
                 "       -> Ensure you are selecting the correct vendor for your VDA.",
                 "          See your VDA user documentation for the correct vendor to select."});
}

void Device(std::string& out) {
  AddLines(out, {"4.  Are you selecting the correct \"device\" number?",
                 "       -> Ensure you are using the correct device number.",
                 "          See your VDA user documentation for the correct device to select."});
}

void Cable(std::string& out, std::string_view first) {
  // The caller passes the numbered question, as this is step 5 without a connection and step 6
  // with one.
  AddLine(out, first);
  AddLines(out, {"       -> Most adapter manufacturers have standardized on the pinouts for",
                 "          the most common protocols on the DB15 female connector.",
                 "          Some adapter manufacturers have not.",
                 "       -> With Dual-CAN adapters being fielded to address the Freightliner",
                 "          Cascadia model, adapter manufacturers have not came to an agreement",
                 "          yet on the DB25 female connector."});
}

void Reset(std::string& out, std::string_view first) {
  // Step 7 without a connection, step 8 when connected without traffic. The lettered sub-steps
  // refer to each other, so "repeat steps a-d" must follow any change to them.
  AddLine(out, first);
  AddLines(out, {"       -> a.  Unplug adapter from vehicle and PC and wait 5 seconds.",
                 "       -> b.  Plug the adapter into the vehicle.",
                 "       -> c.  Plug the adapter into the PC.",
                 "       -> d.  Run the Link Test Kit (LKT) again.",
                 "       -> e.  If the LKT still does not see data, reboot the computer and",
                 "              repeat steps a-d again."});
}

void Drivers(std::string& out, std::string_view first) {
  AddLine(out, first);
  AddLines(out, {"       -> Go to your VDA vendor's website, download and install the latest",
                 "          PC drivers and VDA firmware.", "       -> Try LKT again."});
}

void OtherAdapter(std::string& out, std::string_view first) {
  AddLine(out, first);
  AddLines(out, {"       -> If a different adapter works with LKT, you should immediately contact",
                 "          your current VDA vendor, as this may indicate some sort of hardware",
                 "          and/or software issue."});
}

void Protocol(std::string& out, std::string_view first) {
  // Used only by the verdicts of a successful connect, as step 5 without traffic and step 2 with
  // it.
  AddLine(out, first);
  AddLines(out, {"        -> Note that some OEM applications let you select \"any\" protocol an",
                 "           adapter supports, but the application will not you work with that",
                 "           protocol."});
}

// The head lines are their formats filled in, without padding.
std::string Head(const char* start, const VerdictHead& head) {
  // ".DLL" is added here, so the head must hold the bare name: "ABC" shows as "DLL [ABC.DLL]".
  return std::string(start) + " Device# [" + head.deviceNumber + "], DLL [" +
         head.implementationName + ".DLL], and Protocol [" + head.protocol + "].     \r\n";
}

std::string TextA(const VerdictHead& head) {
  // With no connection, the advice stays with the adapter and PC, and the protocol step is left
  // out.
  std::string out = Head("FAILURE - Unable to connect to", head);
  Blank(out);
  AddLine(out, "     => There were NO attempts made to read messages.");
  Blank(out);
  AddLine(out, "These results indicate a potential problem between the adapter and PC.");
  Blank(out);
  AddLine(out, "Before you call your VDA VENDOR HELP DESK, try the following things:");
  Blank(out);
  Power(out);
  Blank(out);
  Ignition(out);
  Blank(out);
  Vendor(out);
  Blank(out);
  Device(out);
  Blank(out);
  Cable(out, "5.  Are you using the correct \"cable\" for the adapter you are using?");
  Blank(out);
  AddLine(out, "6.  Try another USB cable.  VH has seen a number of USB cables going bad.");
  Blank(out);
  Reset(out, "7.  Have you tried resetting the adapter?");
  Blank(out);
  Drivers(out, "8.  Are your PC drivers and VDA firmware up-to-date?");
  Blank(out);
  OtherAdapter(out, "9.  Try a different adapter with LKT.");
  Blank(out);
  AddLine(out, "If these steps fail, contact your VDA vendor's technical support dept.");
  return out;
}

std::string TextB(const VerdictHead& head) {
  std::string out = Head("SUCCESS - Successful connect to", head);
  Blank(out);
  AddLine(out, "     => There was a FAILURE seeing messages on the data bus.");
  Blank(out);
  AddLines(out, {"These results indicate that there is a potential problem in the wiring harness",
                 "between the VDA and the vehicle, or that the vehicle is not sending messages",
                 "on the protocol that you have selected."});
  Blank(out);
  AddLine(out, "    Before you call your VDA VENDOR HELP DESK, try the following things:");
  Blank(out);
  Power(out);
  Blank(out);
  Ignition(out);
  Blank(out);
  Vendor(out);
  Blank(out);
  Device(out);
  Blank(out);
  // This extra step moves the ones after it up by one compared with the no-connection text, so the
  // numbers passed below run from 6 to 10.
  Protocol(out, "5.  Have you configured your application to use the correct \"protocol\"?");
  Blank(out);
  Cable(out, "6.  Are you using the correct \"cable\" for the adapter you are using?");
  Blank(out);
  AddLine(out, "7.  Try another USB cable.  VH has seen a number of USB cables going bad.");
  Blank(out);
  Reset(out, "8.  Have you tried resetting the adapter?");
  Blank(out);
  Drivers(out, "9.  Are your PC drivers and VDA firmware up-to-date?");
  Blank(out);
  OtherAdapter(out, "10.  Try a different adapter with LKT.");
  Blank(out);
  AddLine(out, "If these steps fail, contact your VDA vendor's technical support department");
  return out;
}

std::string TextC(const VerdictHead& head, int messagesSeen, int readSeconds) {
  std::string out = Head("SUCCESS - Successful connect to", head);
  Blank(out);
  // This line's format was padded before its numbers went in, so its length
  // follows the numbers' digits.
  std::string seen = "     => There were %d messages seen in %d seconds.";
  // The format has 50 characters, so 32 spaces are added. With 123 messages in 5 seconds the line
  // stays at 82; with 7 messages it is 80. The format must not outgrow the width, or the
  // subtraction wraps.
  seen.append(kVerdictWidth - seen.size(), ' ');
  const std::size_t first = seen.find("%d");
  seen.replace(first, 2, std::to_string(messagesSeen));
  // The first marker has become digits by now, so searching from the same position finds the
  // second one.
  seen.replace(seen.find("%d", first), 2, std::to_string(readSeconds));
  out += seen + "\r\n";
  Blank(out);
  AddLine(out, "These results indicate that the adapter is working perfectly.");
  Blank(out);
  AddLine(out, "    !!! THERE IS NO NEED TO CONTACT YOUR VDA VENDOR HELP DESK !!!");
  Blank(out);
  AddLines(out, {"If there is a problem with your RP1210 application, before calling your",
                 "APPLICATION HELP DESK, try the following things:"});
  Blank(out);
  AddLines(out, {" 1.  Have you configured the application correctly for the \"vendor\"",
                 "     and \"device number\" for the adapter being used?",
                 "        -> Note that some OEM applications may not allow you to select the",
                 "           adapter you are trying to use.",
                 "        -> Note that some OEM applications have two or three different places",
                 "           you must select the adapter."});
  Blank(out);
  Protocol(out, " 2.  Have you configured your application to use the correct \"protocol\"?");
  Blank(out);
  AddLines(out, {" 3.  Have you checked the \"c:\\windows\\rp121032.ini\" file for errors?",
                 "        -> Click the \"Fix INI File, Make This Vendor First In List\" button",
                 "           which can fix a potentially mangled INI file."});
  Blank(out);
  AddLine(out, " If these steps don't work, contact your APPLICATION PROVIDER HELP DESK.");
  // This text ends in a blank line; the other two verdicts end with their last advice line.
  Blank(out);
  return out;
}

}  // namespace

std::string VerdictText(int dataState, int statusState, const VerdictHead& head, int messagesSeen,
                        int readSeconds) {
  // The order of the tests doesn't matter, as the three pairs exclude each other. A pair with a
  // state of not run, or data passed with status failed, falls through to the empty text.
  if (statusState == kStateFailed && dataState == kStateFailed) return TextA(head);
  if (statusState == kStatePassed && dataState == kStateFailed) return TextB(head);
  if (statusState == kStatePassed && dataState == kStatePassed) {
    return TextC(head, messagesSeen, readSeconds);
  }
  return std::string();
}

std::string WithNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops '\r' only right before '\n': "a\r\nb" becomes "a\nb", while a lone '\r' stays, even as
    // the last character. The padding spaces are kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace qbx::linktest
