/*
 * Turns REGEDIT4 text into a Store of keys and values, and a Store back into such text. Reading
 * goes in layers: physical lines are joined into logical ones, each line is then taken as a key
 * header or a value, and the data after '=' is decoded by its prefix into a type number and raw
 * bytes. Lines that do not parse are skipped, so reading reports no error. Writing picks the
 * quoted or dword form where the bytes fit it and falls back to hex, which keeps the type and the
 * exact bytes. Paths and names are compared without regard to case but keep their spelling.
 */
#include "registry_format.h"

#include <cstdio>
#include <optional>

#include "qbx/platform/ascii.h"
#include "qbx/platform/byte_order.h"

namespace qbx::plat::reg {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Logical lines: a line ending in '\' continues on the next (regedit wraps long
// hex lists that way).
std::vector<std::string> LogicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find_first_of("\r\n", pos);
    std::string_view raw = text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    if (e == std::string_view::npos) {
      pos = text.size();
    } else {
      // A CR LF pair counts as one break: in "a\r\nb" the break is at 1 and the next line starts
      // at 3. A lone CR or LF also ends a line.
      pos = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
    }
    // The indentation of a continuation line is dropped, so that the hex digits join up with those
    // before it.
    std::string_view piece = continuing ? Trim(raw) : raw;
    std::string_view right = Trim(piece);
    // Tested on the trimmed text, so blanks after the backslash do not stop the continuation.
    continuing = !right.empty() && right.back() == '\\';
    if (continuing) {
      // Only the last character goes: what precedes it on the line is kept.
      current.append(piece.substr(0, piece.find_last_of('\\')));
      continue;
    }
    current.append(piece);
    lines.push_back(std::move(current));
    current.clear();
  }
  // Reached with text left over when the input ends right after a continued line; what was
  // gathered still counts as a line.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Reads a quoted string starting at s[pos] == '"'; pos ends past the closing quote.
std::optional<std::string> ReadQuoted(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out += s[++i];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// Pairs of hex digits separated by commas, with blanks allowed around each pair. Empty input gives
// an empty string rather than a failure, and a trailing comma is accepted: "0a, ff," gives two
// bytes.
std::optional<std::string> ReadHexBytes(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) return out;
    int hi = HexDigit(s[i]);
    // A lone last digit gets -1 here and is refused below.
    int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) return out;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

// The data after '=': "string", dword:xxxxxxxx, hex:.. or hex(n):..
std::optional<Value> ReadData(std::string_view s) {
  Value v;
  s = Trim(s);
  if (!s.empty() && s.front() == '"') {
    std::size_t pos = 0;
    std::optional<std::string> str = ReadQuoted(s, pos);
    if (!str || !Trim(s.substr(pos)).empty()) return std::nullopt;
    v.type = 1;  // REG_SZ, stored with its NUL as regedit does
    v.data = std::move(*str);
    v.data += '\0';
    return v;
  }
  constexpr std::string_view kDword = "dword:";
  if (s.size() > kDword.size() && EqualsIgnoringCase(s.substr(0, kDword.size()), kDword)) {
    std::string_view digits = s.substr(kDword.size());
    // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    v.type = 4;  // REG_DWORD, little-endian
    // Lowest byte first: dword:0000002a is stored as 2a 00 00 00.
    for (int i = 0; i < 4; ++i) v.data += static_cast<char>((n >> (8 * i)) & 0xFF);
    return v;
  }
  constexpr std::string_view kHex = "hex";
  if (s.size() < kHex.size() || !EqualsIgnoringCase(s.substr(0, kHex.size()), kHex)) return std::nullopt;
  s.remove_prefix(kHex.size());
  v.type = 3;  // REG_BINARY unless a type is given
  if (!s.empty() && s.front() == '(') {
    std::size_t close = s.find(')');
    // The bracket is at index 0, so a close of 2 to 9 means one to eight digits, which fit the
    // 32-bit type; "()" is refused.
    if (close == std::string_view::npos || close == 1 || close > 9) return std::nullopt;
    std::uint32_t type = 0;
    for (char c : s.substr(1, close - 1)) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      type = type * 16 + static_cast<std::uint32_t>(d);
    }
    v.type = type;
    s.remove_prefix(close + 1);
  }
  if (s.empty() || s.front() != ':') return std::nullopt;
  std::optional<std::string> bytes = ReadHexBytes(s.substr(1));
  if (!bytes) return std::nullopt;
  v.data = std::move(*bytes);
  return v;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendHex(std::string& out, std::string_view bytes) {
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Through unsigned char first: a negative char would widen to ffffff.. and no longer fit two
    // digits.
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    if (i > 0) out += ',';
    out += b;
  }
}

// A string regedit can hold in quotes: text ending in its one NUL, no line break.
bool IsPlainString(const Value& v) {
  if (v.type != 1 || v.data.empty() || v.data.back() != '\0') return false;
  std::string_view body(v.data.data(), v.data.size() - 1);
  // The length is given because the set starts with a NUL, which would otherwise end it at once.
  return body.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void AppendValue(std::string& out, const Value& v) {
  if (v.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, v.name);
  }
  out += '=';
  if (IsPlainString(v)) {
    AppendQuoted(out, std::string_view(v.data.data(), v.data.size() - 1));
  } else if (v.type == 4 && v.data.size() == 4) {
    // A type 4 value of another length does not get here; it is written as hex(4): so that its
    // bytes survive.
    const std::uint32_t n = Le32(reinterpret_cast<const std::uint8_t*>(v.data.data()));
    char b[16];
    std::snprintf(b, sizeof b, "dword:%08x", static_cast<unsigned>(n));
    out += b;
  } else {
    if (v.type == 3) {
      out += "hex:";
    } else {
      char b[24];
      std::snprintf(b, sizeof b, "hex(%x):", static_cast<unsigned>(v.type));
      out += b;
    }
    AppendHex(out, v.data);
  }
  out += "\r\n";
}

}  // namespace

std::string NormalizePath(std::string_view path) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t e = path.find('\\', pos);
    if (e == std::string_view::npos) e = path.size();
    if (e > pos) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(pos, e - pos));
    }
    pos = e + 1;
  }
  return out;
}

bool PathEquals(std::string_view a, std::string_view b) { return EqualsIgnoringCase(a, b); }

// Strictly below: A\B is below A, but A itself and AB are not. The size test comes first and keeps
// the index in range.
bool PathIsBelow(std::string_view path, std::string_view parent) {
  return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
         EqualsIgnoringCase(path.substr(0, parent.size()), parent);
}

Key* FindKey(Store& store, std::string_view path) {
  for (Key& k : store.keys) {
    if (PathEquals(k.path, path)) return &k;
  }
  return nullptr;
}

Value* FindValue(Key& key, std::string_view name) {
  for (Value& v : key.values) {
    if (EqualsIgnoringCase(v.name, name)) return &v;
  }
  return nullptr;
}

Store ParseStore(std::string_view text) {
  Store store;
  Key* current = nullptr;
  for (const std::string& raw : LogicalLines(text)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The last bracket closes the header, so a key name may itself contain ']'.
      std::size_t close = line.rfind(']');
      std::string_view inner = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      // Cleared before the checks below, so values after a skipped header are dropped instead of
      // landing in the previous key.
      current = nullptr;
      if (!inner.empty() && inner.front() == '-') continue;  // a deletion: nothing to keep
      std::string path = NormalizePath(Trim(inner));
      if (path.empty()) continue;
      // A key that appears twice is merged into its first entry, which keeps its spelling.
      current = FindKey(store, path);
      if (current == nullptr) {
        store.keys.push_back(Key{std::move(path), {}});
        // Taken after the push_back, as the pointer must refer to the stored key and not to the
        // temporary.
        current = &store.keys.back();
      }
      continue;
    }
    if (current == nullptr) continue;  // the header line and anything before the first key
    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (std::optional<std::string> quoted = ReadQuoted(line, pos)) {
      name = std::move(*quoted);
    } else {
      continue;
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != '=') continue;
    std::optional<Value> value = ReadData(rest.substr(1));
    if (!value) continue;
    value->name = std::move(name);
    // For a repeated name the last value wins but keeps the place of the first.
    if (Value* old = FindValue(*current, value->name)) {
      *old = std::move(*value);
    } else {
      current->values.push_back(std::move(*value));
    }
  }
  return store;
}

std::string FormatStore(const Store& store) {
  std::string out = "REGEDIT4\r\n\r\n";
  for (const Key& key : store.keys) {
    out += '[';
    out += key.path;
    out += "]\r\n";
    for (const Value& v : key.values) AppendValue(out, v);
    out += "\r\n";
  }
  return out;
}

}  // namespace qbx::plat::reg
