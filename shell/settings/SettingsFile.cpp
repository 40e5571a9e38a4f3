#include "shell/settings/SettingsFile.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string.h>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <variant>
#include <vector>

#include "engine/AtomicFile.h"

namespace lorvex {

namespace {

constexpr const char* kForm1Section = "Form1";
constexpr const char* kCipherSection = "Cipher";

// A settings file is a few kilobytes; anything far larger is not one, and
// reading it whole could exhaust memory.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

// One row ties a key name to a member. The pointer type held in the variant selects the conversion
// in both Load and WriteIni, so a new int, bool or string setting needs just a member and a row.
// With readBack false a key is written, but Load leaves its member at the default.
struct TForm1Key {
  const char* name;
  std::variant<int TSettingsForm1::*, bool TSettingsForm1::*, std::string TSettingsForm1::*> member;
  bool readBack = true;
};

// Write order of section "Form1"; reading follows the same order.
const TForm1Key kForm1Keys[] = {
    {"Left", &TSettingsForm1::Left},
    {"Top", &TSettingsForm1::Top},
    {"Width", &TSettingsForm1::Width},
    {"Height", &TSettingsForm1::Height},
    {"NnPort", &TSettingsForm1::NnPort},
    {"PortArm", &TSettingsForm1::PortArm},
    {"NaruchUO", &TSettingsForm1::NaruchUO},
    {"EditPortServ1", &TSettingsForm1::EditPortServ1},
    {"EditPortServ2", &TSettingsForm1::EditPortServ2},
    {"EditPortGSM", &TSettingsForm1::EditPortGSM},
    {"IpAdrrServ_1", &TSettingsForm1::IpAdrrServ_1},
    {"IpAdrrServ_2", &TSettingsForm1::IpAdrrServ_2},
    {"IpAdrrGsm", &TSettingsForm1::IpAdrrGsm},  // also read as IpAdrrGSM: keys ignore case
    {"GateWay1", &TSettingsForm1::GateWay1},
    {"GateWay2", &TSettingsForm1::GateWay2},
    {"GateWayGSM", &TSettingsForm1::GateWayGSM},
    {"CheckBox3", &TSettingsForm1::CheckBox3, false},  // registration is never reopened from the file
    {"CheckBoxMetric", &TSettingsForm1::CheckBoxMetric},
    {"CheckPOVTORTLG", &TSettingsForm1::CheckPOVTORTLG},
    {"BoxNPovtor", &TSettingsForm1::BoxNPovtor},
    {"BoxTimePovtor", &TSettingsForm1::BoxTimePovtor},
    {"CheckSostAvar", &TSettingsForm1::CheckSostAvar},
    {"CheckMoteKTS", &TSettingsForm1::CheckMoteKTS},
    {"CheckBox_Internet", &TSettingsForm1::CheckBox_Internet},
    {"CheckAvarOrimak", &TSettingsForm1::CheckAvarOrimak},
    {"SetKarta_11", &TSettingsForm1::SetKarta_11},
    {"SetKarta_22", &TSettingsForm1::SetKarta_22},
    {"GSM_Modem", &TSettingsForm1::GSM_Modem},
    {"TmpStrPort", &TSettingsForm1::TmpStrPort},
    {"TmpStrIp", &TSettingsForm1::TmpStrIp},
    {"CheckBoxBalanseGsm", &TSettingsForm1::CheckBoxBalanseGsm},
    {"SurGardEn", &TSettingsForm1::SurGardEn},
    {"SurGard_Com_En", &TSettingsForm1::SurGard_Com_En},
    {"ComboBoxSurGard_IP", &TSettingsForm1::ComboBoxSurGard_IP},
    {"SurGard_Port_TCP", &TSettingsForm1::SurGard_Port_TCP},
    {"SurGard_COM_PortName", &TSettingsForm1::SurGard_COM_PortName},
    {"SurGard_COM_BaudRate", &TSettingsForm1::SurGard_COM_BaudRate},
    {"SurGard_channel_Edit", &TSettingsForm1::SurGard_channel_Edit},
    {"SurGard_line_Edit", &TSettingsForm1::SurGard_line_Edit},
    {"SurGard_timeout_Edit", &TSettingsForm1::SurGard_timeout_Edit},
};

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// WriteIni uses this to tell its own keys from foreign ones. Ignoring case matters there: a file's
// "IpAdrrGSM" counts as the table's "IpAdrrGsm" and is not kept as a second copy.
bool IsForm1TableKey(std::string_view key) {
  return std::any_of(std::begin(kForm1Keys), std::end(kForm1Keys),
                     [&](const TForm1Key& k) { return EqualNoCase(k.name, key); });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A value is one line without surrounding blanks; a line break would let a
// value start a section of its own on the next read.
std::string OneLine(std::string_view s) {
  // The length is given because the set contains a NUL, at which a plain literal would end.
  // "a\r\nb" is cut to "a".
  auto end = s.find_first_of(std::string_view("\r\n\0", 3));
  if (end != std::string_view::npos) s = s.substr(0, end);
  return std::string(Trim(s));
}

// Decimal, optional sign, within int. Anything else does not convert.
bool ParseInt(std::string_view text, int& out) {
  text = Trim(text);
  // std::from_chars accepts a minus but no plus, so the plus is removed here. Without the next
  // check "+-5" would then pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both trailing text ("12abc") and a value beyond int fail here, before out is touched. Callers
  // rely on that: a failed conversion leaves their default in place.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

// Booleans are stored as integers: 0 is off, any other integer is on (the
// Windows program read them the same way). Text that is no integer keeps
// the default.
bool ParseBool(std::string_view text, bool& out) {
  int value = 0;
  if (!ParseInt(text, value)) return false;
  out = value != 0;
  return true;
}

// A "]" would end the section header early and a line break would split it, so such a name could
// not be read back as written.
bool IsValidSection(std::string_view s) {
  return !s.empty() && s == Trim(s) && s.find_first_of(std::string_view("]\r\n\0", 4)) == s.npos;
}

// A leading "[", ";" or "#" would make the line read as a header or a comment, and "=" would end
// the key too soon.
bool IsValidKey(std::string_view k) {
  return !k.empty() && k == Trim(k) && k.front() != '[' && k.front() != ';' && k.front() != '#' &&
         k.find_first_of(std::string_view("=\r\n\0", 4)) == k.npos;
}

// Used on buffers that hold the file's text, cipher constants included. explicit_bzero is used
// because a compiler may drop an ordinary memset on memory that is about to be released.
void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Reads the file whole. A missing file is not an error.
std::string ReadWholeFile(const std::string& path, std::string& data, bool& existed) {
  existed = false;
  data.clear();
  // Non-blocking, so that a FIFO planted at the name cannot hang the start;
  // it is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    existed = true;
    return ErrnoText(errno);
  }
  existed = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string err = ErrnoText(errno);
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  if (st.st_size > kMaxFileSize) {
    ::close(fd);
    return "file too large";
  }
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    if (done == data.size()) data.resize(data.size() + 4096);  // the file may have grown
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = ErrnoText(errno);
      ::close(fd);
      Wipe(data);
      return err;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > static_cast<std::size_t>(kMaxFileSize)) {
      ::close(fd);
      Wipe(data);
      return "file too large";
    }
  }
  ::close(fd);
  data.resize(done);
  return {};
}

}  // namespace

struct TSettingsFile::TDocument {
  // Repeated keys are kept, so they survive a save instead of collapsing into one. With utf8 off,
  // text passes through as the bytes found in the file.
  CSimpleIniA ini{/*utf8*/ false, /*multiKey*/ true, /*multiLine*/ false};

  // Writes "key=value" without blanks around the equals sign.
  TDocument() { ini.SetSpaces(false); }

  // With repeated keys the first one counts, as with the Windows INI calls.
  // Looked up in the section's own map: a list of the values per key read
  // would cost an allocation each.
  const char* First(const char* section, const char* key) const {
    const CSimpleIniA::TKeyVal* keys = ini.GetSection(section);
    if (!keys) return nullptr;
    auto [from, to] = keys->equal_range(CSimpleIniA::Entry(key));
    const char* value = nullptr;
    int order = 0;
    for (auto it = from; it != to; ++it) {
      if (!value || it->first.nOrder < order) {
        value = it->second;
        order = it->first.nOrder;
      }
    }
    return value;
  }
};

// Valid indexes run from 0 to listSize - 1: with 3 lines a stored 2 stays 2, and a stored 3 gives
// -1.
int ListIndex(int stored, int listSize) {
  return (stored >= 0 && stored < listSize) ? stored : -1;
}

// Copies values once, so a later change to form1 reaches the engine only through another call.
// Engine members not assigned here keep what they had.
void ApplyToEngine(const TSettingsForm1& form1, TEngineSettings& engine, bool installerEdition) {
  engine.installer = installerEdition;
  engine.LinkLimit = LinkLimitFromIndex(ListIndex(form1.NaruchUO, kNaruchUOListSize));
  engine.RepeatOn = form1.CheckPOVTORTLG;
  engine.RepeatCount = RepeatCountFromIndex(ListIndex(form1.BoxNPovtor, kBoxNPovtorListSize));
  engine.RepeatPeriod =
      RepeatPeriodAtStart(ListIndex(form1.BoxTimePovtor, kBoxTimePovtorListSize));
  engine.CheckSostAvar = form1.CheckSostAvar;
  engine.CheckMoteKTS = form1.CheckMoteKTS;
  engine.CheckBoxBalanseGsm = form1.CheckBoxBalanseGsm;
  engine.interfaceManagement = form1.CheckBoxMetric;
  // Alarm blocking only counts while the Internet check runs.
  engine.alarmBlocking = form1.CheckBox_Internet && form1.CheckAvarOrimak;
}

// Starts with an empty document, so doc_ can be used before Load: reads then return the caller's
// defaults.
TSettingsFile::TSettingsFile(std::string path)
    : path_(std::move(path)), doc_(std::make_unique<TDocument>()) {}

// Defined here because unique_ptr needs the complete TDocument to delete it, and the header only
// declares that type.
TSettingsFile::~TSettingsFile() = default;

std::string TSettingsFile::Load() {
  bool existed = false;
  try {
    std::string raw;
    std::string err = ReadWholeFile(path_, raw, existed);
    if (!err.empty()) {
      Wipe(raw);
      Reset();
      existed_ = existed;
      loadError_ = "cannot read settings file " + path_ + ": " + err;
      return loadError_;
    }
    err = Parse(raw);
    Wipe(raw);
    existed_ = existed;
    return err;
  } catch (const std::exception& e) {
    Reset();
    existed_ = existed;
    loadError_ = "cannot read settings file " + path_ + ": " + e.what();
    return loadError_;
  }
}

std::string TSettingsFile::LoadBytes(std::string_view bytes) {
  try {
    std::string err = Parse(bytes);
    existed_ = true;
    return err;
  } catch (const std::exception& e) {
    Reset();
    existed_ = true;
    loadError_ = "cannot read settings file " + path_ + ": " + e.what();
    return loadError_;
  }
}

void TSettingsFile::Reset() {
  form1_ = TSettingsForm1{};
  cipher_ = TCipherSettings{};
  doc_ = std::make_unique<TDocument>();
  existed_ = false;
  loaded_ = false;
  loadError_.clear();
}

std::string TSettingsFile::Parse(std::string_view raw) {
  Reset();
  std::string err;
  if (raw.size() > static_cast<std::size_t>(kMaxFileSize)) {
    err = "file too large";
  } else if (!raw.empty()) {
    SI_Error rc = doc_->ini.LoadData(raw.data(), raw.size());
    if (rc < 0) err = rc == SI_NOMEM ? "out of memory" : "cannot be parsed";
  }
  if (!err.empty()) {
    doc_ = std::make_unique<TDocument>();
    loadError_ = "cannot read settings file " + path_ + ": " + err;
    return loadError_;
  }

  for (const TForm1Key& key : kForm1Keys) {
    if (!key.readBack) continue;
    const char* text = doc_->First(kForm1Section, key.name);
    if (!text) continue;
    std::visit(
        [&](auto member) {
          auto& field = form1_.*member;
          using T = std::remove_reference_t<decltype(field)>;
          if constexpr (std::is_same_v<T, int>) {
            ParseInt(text, field);
          } else if constexpr (std::is_same_v<T, bool>) {
            ParseBool(text, field);
          } else {
            field = text;  // a key that is present but empty reads as empty text
          }
        },
        key.member);
  }

  struct TCipherKey {
    const char* name;
    std::string TCipherSettings::*text;
    bool TCipherSettings::*present;
  };
  static const TCipherKey kCipherKeys[] = {
      {"SystemKey", &TCipherSettings::SystemKey, &TCipherSettings::hasSystemKey},
      {"ScheduleStart", &TCipherSettings::ScheduleStart, &TCipherSettings::hasScheduleStart},
      {"ScheduleStep", &TCipherSettings::ScheduleStep, &TCipherSettings::hasScheduleStep},
  };
  for (const TCipherKey& key : kCipherKeys) {
    if (const char* text = doc_->First(kCipherSection, key.name)) {
      cipher_.*key.text = text;
      cipher_.*key.present = true;
    }
  }
  loaded_ = true;
  return {};
}

std::string TSettingsFile::WriteIni() {
  if (!loaded_) return Save();  // Save explains why it refuses
  std::string err = RefreshForm1();
  return err.empty() ? Save() : err;
}

std::string TSettingsFile::WriteIniBytes(std::string& out) {
  Wipe(out);
  if (!loaded_) return Refusal();
  std::string err = RefreshForm1();
  return err.empty() ? Format(out) : err;
}

std::string TSettingsFile::RefreshForm1() {
  try {
    CSimpleIniA& ini = doc_->ini;

    // Keys of "Form1" that are not ours (written by a newer or older
    // program) stay, after ours. Copy them out before deleting: the strings
    // belong to the document.
    struct TKept {
      std::string key, value, comment;
      bool hasComment;
      int order;
    };
    std::vector<std::string> names;
    std::vector<TKept> kept;
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(kForm1Section, keys);
    for (const auto& k : keys) {
      names.emplace_back(k.pItem);
      if (IsForm1TableKey(k.pItem)) continue;
      CSimpleIniA::TNamesDepend values;
      ini.GetAllValues(kForm1Section, k.pItem, values);
      for (const auto& v : values) {
        kept.push_back({k.pItem, v.pItem, v.pComment ? v.pComment : "", v.pComment != nullptr,
                        v.nOrder});
      }
    }
    std::sort(kept.begin(), kept.end(),
              [](const TKept& a, const TKept& b) { return a.order < b.order; });
    // The section entry itself stays, so "Form1" keeps its place in the file.
    for (const std::string& name : names) ini.Delete(kForm1Section, name.c_str(), false);

    for (const TForm1Key& key : kForm1Keys) {
      std::string text = std::visit(
          [&](auto member) -> std::string {
            const auto& field = form1_.*member;
            using T = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<T, int>) {
              return std::to_string(field);
            } else if constexpr (std::is_same_v<T, bool>) {
              return field ? "1" : "0";
            } else {
              return OneLine(field);
            }
          },
          key.member);
      if (ini.SetValue(kForm1Section, key.name, text.c_str(), nullptr, false) < 0) {
        return "cannot write settings file " + path_ + ": out of memory";
      }
    }
    for (const TKept& k : kept) {
      if (ini.SetValue(kForm1Section, k.key.c_str(), k.value.c_str(),
                       k.hasComment ? k.comment.c_str() : nullptr, false) < 0) {
        return "cannot write settings file " + path_ + ": out of memory";
      }
    }
  } catch (const std::exception& e) {
    return "cannot write settings file " + path_ + ": " + e.what();
  }
  return {};
}

std::string TSettingsFile::Refusal() const {
  // Overwriting a file we could not read would lose its other sections,
  // the cipher constants among them.
  if (!loadError_.empty()) return loadError_ + "; the file is left as it is";
  return "settings file " + path_ + " was not loaded; the file is left as it is";
}

std::string TSettingsFile::Format(std::string& text) {
  try {
    SI_Error rc = doc_->ini.Save(text, doc_->ini.IsUnicode());
    if (rc < 0) {
      Wipe(text);
      return "cannot write settings file " + path_ + ": cannot be formatted";
    }
    // A key before any section whose name begins with the bytes of a UTF-8
    // signature would, written first, be taken for the signature when read
    // back, and its line (say "[Form1]x=0") for a section. An empty line
    // first keeps it a key, as it was read.
    static constexpr std::string_view kSignature = "\xEF\xBB\xBF";
    if (!doc_->ini.IsUnicode() && text.starts_with(kSignature)) text.insert(0, 1, '\n');
    return {};
  } catch (const std::exception& e) {
    Wipe(text);
    return "cannot write settings file " + path_ + ": " + e.what();
  }
}

std::string TSettingsFile::Save() {
  if (!loaded_) return Refusal();
  try {
    std::string text;
    if (std::string err = Format(text); !err.empty()) return err;
    std::string err = WriteFileAtomic(path_, text);
    Wipe(text);
    if (!err.empty()) return "cannot write settings file " + path_ + ": " + err;
    existed_ = true;
    return {};
  } catch (const std::exception& e) {
    return "cannot write settings file " + path_ + ": " + e.what();
  }
}

// A missing key, text that is no integer and an exception all end in def. Values set by WriteInt
// are visible at once, but edits made through EditForm1 appear here only after WriteIni has copied
// them into the document.
int TSettingsFile::ReadInt(const std::string& section, const std::string& key, int def) const {
  try {
    const char* text = doc_->First(section.c_str(), key.c_str());
    int value = def;
    if (text && ParseInt(text, value)) return value;
  } catch (const std::exception&) {
  }
  return def;
}

// A key that is present but empty returns empty text, not def. The result is a copy, so it stays
// valid when the document changes.
std::string TSettingsFile::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def) const {
  try {
    if (const char* text = doc_->First(section.c_str(), key.c_str())) return text;
  } catch (const std::exception&) {
  }
  return def;
}

// Goes through WriteString so that the same section and key checks apply.
void TSettingsFile::WriteInt(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TSettingsFile::WriteString(const std::string& section, const std::string& key,
                                const std::string& value) {
  // The cipher constants are kept exactly as they were found.
  if (EqualNoCase(section, kCipherSection)) return;
  // Names that would not read back are dropped silently. Refusing surrounding blanks also means
  // that a padded "Cipher" cannot slip past the comparison above.
  if (!IsValidSection(section) || !IsValidKey(key)) return;
  try {
    // Replacing keeps the key where it was in its section, spelled as the
    // file spells it.
    std::string name = key;
    CSimpleIniA::TNamesDepend keys;
    doc_->ini.GetAllKeys(section.c_str(), keys);
    for (const auto& k : keys) {
      if (EqualNoCase(k.pItem, key)) name = k.pItem;
    }
    // The final true replaces all values of the key, so a repeated key ends up with just this one.
    doc_->ini.SetValue(section.c_str(), name.c_str(), OneLine(value).c_str(), nullptr, true);
  } catch (const std::exception&) {
  }
}

}  // namespace lorvex
