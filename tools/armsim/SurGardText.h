// What the SurGard receiver mode reads: one Contact ID text of the receiver
// computer-output format, terminator left out,
//   5 RR L ' ' 18 AAAA Q EEE GG ZZZ        e.g. "5991 181234E13001005"
// kind 5, receiver, line, a blank, format 18, account, qualifier E (new
// event) or R (restoral), event code, group, zone (three blanks: none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvex::armsim {

// One text is this long without its terminator.
inline constexpr std::size_t kSurGardTextLength = 20;

struct TSurGardText {
  int receiver = 0;
  int line = 0;
  int account = 0;
  char qualifier = 'E';
  int event = 0;
  int group = 0;
  std::optional<int> zone;  // none when written as blanks
};

// Reads one text. On a text of the wrong length or shape, returns nothing
// and error says which field is wrong.
std::optional<TSurGardText> ReadSurGardText(std::string_view text, std::string& error);

// Short English name of a common Contact ID event code, or nullptr.
const char* ContactIdName(int event);

// "receiver 99 line 1 account 1234 event 130 Burglary (new) group 01 zone
// 005"; "zone none" for blanks.
std::string DescribeSurGardText(const TSurGardText& text);

// The bytes as they can be printed and put into a JSON string as they are:
// printable ASCII unchanged, every other byte and [ " \ as [XX] in hex, so
// that the terminator reads [14].
std::string PrintableText(std::string_view bytes);

}  // namespace lorvex::armsim
