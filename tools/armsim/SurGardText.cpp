/*
 * Checks a text against the fixed columns of a SurGard Contact ID message, turns it into numbers
 * and words it for the trace. ReadSurGardText expects the text without its terminator and stops at
 * the first fault, which it names in error. DescribeSurGardText works on the parsed result and
 * looks up the event name, while PrintableText takes raw bytes, so it can also show texts that did
 * not parse.
 */
#include "tools/armsim/SurGardText.h"

#include <cstdio>

#include "surgard/SurGardMessage.h"

namespace lorvex::armsim {
namespace {

struct TEventName {
  int event;
  const char* name;
};

// The codes the server sends and a few more that receivers see often.
constexpr TEventName kEventNames[] = {
    {100, "Medical"},
    {110, "Fire"},
    {120, "Panic"},
    {121, "Duress"},
    {122, "Silent panic"},
    {123, "Audible panic"},
    {130, "Burglary"},
    {131, "Perimeter burglary"},
    {132, "Interior burglary"},
    {134, "Entry/exit burglary"},
    {137, "Tamper"},
    {140, "General alarm"},
    {150, "24-hour non-burglary"},
    {300, "System trouble"},
    {301, "AC loss"},
    {302, "Low system battery"},
    {305, "System reset"},
    {337, "Expansion module DC loss"},
    {344, "RF receiver jam"},
    {350, "Communication trouble"},
    {353, "Radio transmitter fault"},
    {370, "Protection loop"},
    {373, "Fire trouble"},
    {380, "Sensor trouble"},
    {381, "RF supervision loss"},
    {383, "Sensor tamper"},
    {384, "RF low battery"},
    {401, "Open/close by user"},
    {403, "Automatic open/close"},
    {407, "Remote arm/disarm"},
    {421, "Access denied"},
    {422, "Access by user"},
    {441, "Armed stay"},
    {456, "Partial arm"},
    {461, "Wrong code entry"},
    {570, "Zone bypass"},
    {602, "Periodic test"},
    {627, "Program mode entry"},
    {628, "Program mode exit"},
};

// Compares characters directly, so the locale plays no part. An empty field would pass, but the
// length check in ReadSurGardText rules that out.
bool Digits(std::string_view field) {
  for (char c : field)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects digits only, as checked by Digits: "0042" gives 42. The widest field has 4 digits, so
// the int cannot overflow.
int Number(std::string_view field) {
  int v = 0;
  for (char c : field) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::optional<TSurGardText> ReadSurGardText(std::string_view text, std::string& error) {
  // Has to come first: the fixed offsets below are read without further range checks.
  if (text.size() != kSurGardTextLength) {
    error = "wrong length: " + std::to_string(text.size()) + " bytes, not " +
            std::to_string(kSurGardTextLength);
    return std::nullopt;
  }
  // Offsets of the fields, in the order they are written.
  struct TField {
    std::size_t at, width;
    const char* fault;
  };
  constexpr TField kKind{0, 1, "kind is not 5"};
  constexpr TField kReceiver{1, 2, "receiver is not 2 digits"};
  constexpr TField kLine{3, 1, "line is not a digit"};
  constexpr TField kFormat{5, 2, "format is not 18"};
  constexpr TField kAccount{7, 4, "account is not 4 digits"};
  constexpr TField kEvent{12, 3, "event is not 3 digits"};
  constexpr TField kGroup{15, 2, "group is not 2 digits"};
  constexpr std::size_t kBlank = 4, kQualifier = 11, kZone = 17;

  auto field = [&](const TField& f) { return text.substr(f.at, f.width); };
  // All number fields are tested for digits before one is converted. Kind and format use the same
  // fault text again below, where the digits are right but the value is not.
  for (const TField& f : {kKind, kReceiver, kLine, kFormat, kAccount, kEvent, kGroup}) {
    if (!Digits(field(f))) {
      error = f.fault;
      return std::nullopt;
    }
  }
  if (Number(field(kKind)) != kSurGardKind) {
    error = kKind.fault;
    return std::nullopt;
  }
  if (text[kBlank] != ' ') {
    error = "no blank after the line";
    return std::nullopt;
  }
  if (Number(field(kFormat)) != kSurGardContactId) {
    error = kFormat.fault;
    return std::nullopt;
  }
  const char qualifier = text[kQualifier];
  if (qualifier != kSurGardNewEvent && qualifier != kSurGardRestoral) {
    error = "qualifier is neither E nor R";
    return std::nullopt;
  }
  const std::string_view zone = text.substr(kZone, 3);
  // Three blanks are valid and mean no zone; a mix such as "5  " is refused.
  if (zone != "   " && !Digits(zone)) {
    error = "zone is neither 3 digits nor 3 blanks";
    return std::nullopt;
  }
  TSurGardText t;
  t.receiver = Number(field(kReceiver));
  t.line = Number(field(kLine));
  t.account = Number(field(kAccount));
  t.qualifier = qualifier;
  t.event = Number(field(kEvent));
  t.group = Number(field(kGroup));
  // "000" sets the zone to 0, which stays distinct from a zone left unset.
  if (zone != "   ") t.zone = Number(zone);
  return t;
}

// Returns nullptr for a code not in the table. Such an event is still valid, and
// DescribeSurGardText then shows its number alone.
const char* ContactIdName(int event) {
  for (const TEventName& e : kEventNames)
    if (e.event == event) return e.name;
  return nullptr;
}

std::string DescribeSurGardText(const TSurGardText& t) {
  char head[96];
  // The padding brings back the width lost in conversion: account 42 shows as 0042.
  std::snprintf(head, sizeof head, "receiver %02d line %d account %04d event %03d", t.receiver,
                t.line, t.account, t.event);
  std::string s = head;
  if (const char* name = ContactIdName(t.event)) s += std::string(" ") + name;
  s += t.qualifier == kSurGardRestoral ? " (restoral)" : " (new)";
  char tail[48];
  if (t.zone)
    std::snprintf(tail, sizeof tail, " group %02d zone %03d", t.group, *t.zone);
  else
    std::snprintf(tail, sizeof tail, " group %02d zone none", t.group);
  return s + tail;
}

std::string PrintableText(std::string_view bytes) {
  std::string s;
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and print as more than two hex
    // digits.
    const auto b = static_cast<unsigned char>(c);
    // The opening bracket is escaped as well, so a "[14]" in the output can only stand for the
    // byte 0x14 and a real bracket shows as "[5B]". Quotes and backslashes are escaped so that the
    // result can stand inside a quoted string.
    if (b >= 0x20 && b < 0x7F && b != '[' && b != '"' && b != '\\') {
      s += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "[%02X]", b);
      s += hex;
    }
  }
  return s;
}

}  // namespace lorvex::armsim
