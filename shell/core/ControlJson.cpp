#include "shell/core/ControlJson.h"

#include <cstdint>

namespace lorvex::control {

namespace {

class TReader {
 public:
  explicit TReader(std::string_view t) : t_(t) {}

  bool Value(TJsonValue& v, int depth) {
    if (depth > kMaxJsonDepth) return Fail("nested too deeply");
    Space();
    if (p_ >= t_.size()) return Fail("a value is missing");
    const char c = t_[p_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v.kind = TJsonValue::Kind::String;
      return String(v.text);
    }
    for (std::string_view w : {"true", "false"})
      if (Word(w)) {
        v.kind = TJsonValue::Kind::Bool;
        v.text = w;
        return true;
      }
    if (Word("null")) return true;
    if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
    return Fail("unexpected character");
  }

  bool End() {
    Space();
    return p_ == t_.size() || Fail("text after the document");
  }

  std::string error;
  std::size_t Where() const { return p_; }

 private:
  bool Fail(std::string_view why) {
    if (error.empty()) error = std::string(why);
    return false;
  }
  void Space() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool Word(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool Take(char c) {
    Space();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool Object(TJsonValue& v, int depth) {
    v.kind = TJsonValue::Kind::Object;
    ++p_;
    if (Take('}')) return true;
    for (;;) {
      Space();
      std::string key;
      if (p_ >= t_.size() || t_[p_] != '"') return Fail("a member name is missing");
      if (!String(key)) return false;
      if (!Take(':')) return Fail("':' is missing");
      TJsonValue member;
      if (!Value(member, depth + 1)) return false;
      v.keys.push_back(std::move(key));
      v.items.push_back(std::move(member));
      if (Take('}')) return true;
      if (!Take(',')) return Fail("',' or '}' is missing");
    }
  }

  bool Array(TJsonValue& v, int depth) {
    v.kind = TJsonValue::Kind::Array;
    ++p_;
    if (Take(']')) return true;
    for (;;) {
      TJsonValue item;
      if (!Value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      if (Take(']')) return true;
      if (!Take(',')) return Fail("',' or ']' is missing");
    }
  }

  bool Number(TJsonValue& v) {
    const std::size_t start = p_;
    if (t_[p_] == '-') ++p_;
    auto digits = [&] {
      const std::size_t from = p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      return p_ > from;
    };
    if (!digits()) return Fail("bad number");
    if (p_ < t_.size() && t_[p_] == '.' && (++p_, !digits())) return Fail("bad number");
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (!digits()) return Fail("bad number");
    }
    v.kind = TJsonValue::Kind::Number;
    v.text = t_.substr(start, p_ - start);
    return true;
  }

  bool Hex4(uint32_t& out) {
    if (p_ + 4 > t_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = t_[p_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  static void Utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool String(std::string& out) {
    ++p_;  // the opening quote
    while (p_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[p_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (p_ >= t_.size()) break;
      const char e = t_[p_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return Fail("bad \\u escape");
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low >= 0xE000)
              return Fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return Fail("bad surrogate pair");
          }
          Utf8(cp, out);
          break;
        }
        default: return Fail("bad escape");
      }
    }
    return Fail("string without its end");
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

TJsonParsed ParseJson(std::string_view text) {
  TJsonParsed out;
  TReader reader(text);
  out.ok = reader.Value(out.value, 0) && reader.End();
  if (!out.ok) {
    out.error = reader.error + " at byte " + std::to_string(reader.Where());
    out.value = {};
  }
  return out;
}

std::vector<std::string> SettingsAssignments(std::string_view text, std::string& error) {
  TJsonParsed parsed = ParseJson(text);
  if (!parsed.ok) {
    error = "not JSON: " + parsed.error;
    return {};
  }
  const TJsonValue* fields = &parsed.value;
  if (fields->kind != TJsonValue::Kind::Object) {
    error = "not a JSON object";
    return {};
  }
  for (std::size_t i = 0; i < fields->keys.size(); ++i)
    if (fields->keys[i] == "data" && fields->items[i].kind == TJsonValue::Kind::Object) {
      fields = &fields->items[i];
      break;
    }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < fields->keys.size(); ++i) {
    const std::string& name = fields->keys[i];
    const TJsonValue& value = fields->items[i];
    if (value.kind != TJsonValue::Kind::String && value.kind != TJsonValue::Kind::Bool &&
        value.kind != TJsonValue::Kind::Number) {
      error = "field " + name + " is not a string, a number or true/false";
      return {};
    }
    if (name.empty() || name.find('=') != std::string::npos) {
      error = "bad field name " + name;
      return {};
    }
    out.push_back(name + "=" + value.text);
  }
  if (out.empty()) error = "no fields to change";
  return out;
}

}  // namespace lorvex::control
