/*
 * Lays the message fields side by side at fixed widths, one text per zone entry; a message without
 * zones gives no texts.
 */
#include "surgard/SurGardMessage.h"

namespace lorvex {

// With width 3, 5 gives "005", 1234 gives "123" and -1 gives three blanks, which is how
// kSurGardNoZone leaves the zone field empty.
std::string SurGardField(long value, std::size_t width) {
  if (value < 0) return std::string(width, ' ');
  std::string digits = std::to_string(value);
  if (digits.size() >= width) return digits.substr(0, width);
  return std::string(width - digits.size(), '0') + digits;
}

std::string TSurGardMessage::Text(int zone) const {
  std::string text;
  text.reserve(kSurGardTextSize);
  text += SurGardField(Kind, 1);
  text += SurGardField(Receiver, 2);
  text += SurGardField(Line, 1);
  text += ' ';
  text += SurGardField(Format, 2);
  text += SurGardField(Account, 4);
  text += Qualifier;
  text += SurGardField(Event, 3);
  text += SurGardField(Group, 2);
  text += SurGardField(zone, 3);
  text += kSurGardTerminator;
  return text;
}

std::vector<std::string> TSurGardMessage::Texts() const {
  std::vector<std::string> texts;
  texts.reserve(Zones.size());
  for (int zone : Zones) texts.push_back(Text(zone));
  return texts;
}

}  // namespace lorvex
