#pragma once
// Text helpers of the RP1210 discovery and of the programs that split its
// lists: comma lists from INI values, names, trims and bounded list copies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::rp1210client {

// Each changes the text in place and returns it.
// Drops white space, collapses comma runs, drops leading and trailing commas:
// " A , ,B," gives "A,B".
std::string& NormalizeList(std::string& text);
std::string& RemoveWhiteSpace(std::string& text);
std::string& MakeUpper(std::string& text);
// Leading and trailing white space only.
std::string& TrimWhiteSpace(std::string& text);
// Trims, then cuts at the first blank (a tab inside does not cut):
// "  150 - QBX Sirius - USB " gives "150".
std::string& TrimToFirstWord(std::string& text);

// A Devices or Protocols value reduced to digits and commas, then normalised.
// Blanks go silently; every other character is dropped and, when illegal is
// given, appended to it in order (the caller tells the user about each).
std::string CleanDevicesList(std::string_view text, std::vector<char>* illegal = nullptr);

// The entries of a comma- or bar-separated list, empty ones included.
std::vector<std::string_view> SplitList(std::string_view text, char separator);

// A comma list as written, split after its first `names` names (entries that
// hold more than white space, as NormalizeList keeps them): the text up to the
// end of the last of those entries, and the text after the comma that ends it.
// "A, B ,,C" after 2 names gives "A, B " and ",C"; after 0, "" and all of it.
struct ListSplit {
  std::string_view head;
  std::string_view rest;
};
ListSplit SplitAfterNames(std::string_view list, std::size_t names);

// A decimal number made only of digits, at most max; nothing otherwise.
std::optional<long> ParseDecimal(std::string_view text, long max);

// An implementation name that may name a file in the Windows directory and a
// library: letters, digits, '_', '-' and '.', not "." or "..", no separator.
bool IsPlainImplementationName(std::string_view name);

// The vendor name of a vendor INI file: its file name after the last '/' or
// '\', without a final ".INI" in any case, upper-cased ("dir/ab.x.ini" gives
// "AB.X").
std::string VendorNameFromIniPath(std::string_view path);

// The longest front of a '|'-joined list that ends at a whole entry and has at
// most maxChars characters.
std::string_view ListPrefixThatFits(std::string_view list, std::size_t maxChars);
// Copies that front into a fixed buffer (cleared over its size first) and
// returns the characters copied.
std::size_t CopyListText(std::string_view list, char* buffer, std::size_t size);

}  // namespace qbx::rp1210client
