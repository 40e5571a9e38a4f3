// The settings of the network, SMS and NTP blocks by name, for a command
// that shows them as data or changes some of them: every field the settings
// window shows has one name here, a text field holding the text the window
// would show and a flag field its box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/NetSettings.h"

namespace lorvex::service {

struct TNamedField {
  std::string name;
  bool flag = false;  // a box: value "true" or "false"
  std::string value;
};

// Every field in a fixed order: the network image's, then the SMS block's
// (when the device has one), then the NTP block's.
std::vector<TNamedField> NamedFields(TNetSettings& settings);

// Sets one field; returns the error text (an unknown name, a flag value
// other than true/false), or an empty string. Nothing changes on error.
std::string SetNamedField(TNetSettings& settings, std::string_view name, std::string_view value);

}  // namespace lorvex::service
