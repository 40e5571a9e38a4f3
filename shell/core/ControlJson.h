// A small JSON reader for the settings files lorvex-ctl takes: the document
// a "get --json" printed, or a plain object of the fields to change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvex::control {

struct TJsonValue {
  enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;  // a string's UTF-8 text, a number as written, "true"/"false"
  std::vector<TJsonValue> items;  // an array's items, or an object's values in file order
  std::vector<std::string> keys;   // an object's member names, one per item
};

struct TJsonParsed {
  bool ok = false;
  TJsonValue value;
  std::string error;
};

// The whole text as one JSON value (surrounding white space allowed), at
// most kMaxJsonDepth levels deep.
inline constexpr int kMaxJsonDepth = 16;
TJsonParsed ParseJson(std::string_view text);

// The fields of a settings file as NAME=VALUE: the members of its "data"
// object when it has one, else its own members; every value a string, a
// number or true/false. Empty with `error` set otherwise.
std::vector<std::string> SettingsAssignments(std::string_view text, std::string& error);

}  // namespace lorvex::control
