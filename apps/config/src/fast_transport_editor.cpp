/*
 * Works out, on text alone, how the J1939 parameters must change to switch fast transport on or
 * off. EditFastTransport first asks FastTransportOn for the present state, then builds the new
 * value and the texts for the caller to show. It neither reads nor writes the INI file: the caller
 * must act on `kind`.
 */
#include "qbx/config/fast_transport_editor.h"

namespace qbx::config {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The 79 in this text is a literal and must be kept in step with kLibraryParamsChars.
std::string Refusal(const char* state, const std::string& iniPath) {
  return std::string("FAILURE:  Fast Transport Option was not turned ") + state +
         ".  The RP1210 library reads only the first 79 characters of "
         "[ProtocolInformation100].ProtocolParams in INI file " +
         iniPath + ", and the changed value would not be read as intended.";
}

}  // namespace

// The word has 14 characters, so it must start at index 65 or earlier to lie wholly within the 79.
bool FastTransportOn(std::string_view value) {
  return value.substr(0, kLibraryParamsChars).find(kFastTransportWord) != std::string_view::npos;
}

// "Baud=250, FAST_TRANSPORT, X" becomes "Baud=250, X". Each pass shortens the text, so the loop
// ends.
std::string RemoveFastTransport(std::string_view value) {
  std::string text(value);
  const std::string_view word(kFastTransportWord);
  // Again until none is left: a removal may join two halves into a new word.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word)) {
    std::size_t begin = at;
    std::size_t end = at + word.size();
    while (begin > 0 && IsBlank(text[begin - 1])) --begin;
    while (end < text.size() && IsBlank(text[end])) ++end;
    // The comma before the word is preferred and the one after is taken only without it, so
    // neighbours stay separated and a leading word leaves no comma at the front.
    if (begin > 0 && text[begin - 1] == ',') {
      --begin;
    } else if (end < text.size() && text[end] == ',') {
      ++end;
      while (end < text.size() && IsBlank(text[end])) ++end;
    }
    text.erase(begin, end - begin);
  }
  return text;
}

FastTransportEdit EditFastTransport(std::string_view value, FastTransportChoice choice,
                                    const std::string& iniPath, bool valueMayBeCut) {
  // `kind` starts as kNone, so the early returns below mean that nothing is to be written.
  FastTransportEdit edit;
  const bool on = FastTransportOn(value);
  if (choice == FastTransportChoice::kOff) {
    if (!on) return edit;
    // Tested only once a write is needed; a value already as chosen is left alone even if it was
    // cut.
    if (valueMayBeCut) {
      edit.kind = FastTransportEdit::Kind::kRefused;
      edit.refusalText = Refusal("OFF", iniPath);
      return edit;
    }
    edit.kind = FastTransportEdit::Kind::kWrite;
    edit.newValue = RemoveFastTransport(value);
    edit.question = "Warning: Fast Transport is currently ON, turn it OFF?";
    edit.successText = "SUCCESS:  Fast Transport Option turned OFF.";
    // The %s stays unfilled, as the error text is known only after a write has failed.
    edit.failureFormat =
        "FAILURE:  Fast Transport Option was not turned OFF.  Error text is \"%s\".";
    return edit;
  }
  if (on) return edit;
  edit.newValue = std::string(value);
  // An empty value becomes the word alone. Otherwise comma and word add 15 characters, so a value
  // of up to 64 still fits: 64 + 15 = 79.
  if (!edit.newValue.empty()) edit.newValue += ',';
  edit.newValue += kFastTransportWord;
  // A word past what the library reads (already there or appended now) would
  // leave fast transport off while this program reported it on.
  if (valueMayBeCut || !FastTransportOn(edit.newValue)) {
    edit.kind = FastTransportEdit::Kind::kRefused;
    // A refused edit carries no value that could be written by mistake.
    edit.newValue.clear();
    edit.refusalText = Refusal("ON", iniPath);
    return edit;
  }
  edit.kind = FastTransportEdit::Kind::kWrite;
  edit.question = "Warning: Fast Transport is currently OFF, turn it ON?";
  edit.successText = "SUCCESS:  Fast Transport Option turned ON.";
  edit.failureFormat = "FAILURE:  Fast Transport Option was not turned ON.  Error text is \"%s\".";
  return edit;
}

}  // namespace qbx::config
