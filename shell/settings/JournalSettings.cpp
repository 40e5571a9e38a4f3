#include "shell/settings/JournalSettings.h"

#include <SimpleIni.h>

#include <charconv>
#include <cstring>

namespace lorvex {

namespace {

constexpr const char* kSection = "Journal";

bool ReadNumber(const CSimpleIniA& ini, const char* key, int64_t min, int64_t max, int64_t& out,
                std::string& warning) {
  const char* text = ini.GetValue(kSection, key, nullptr);
  if (!text) return true;
  int64_t v = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || p != end || v < min || v > max) {
    warning += std::string("Ошибка в разделе [Journal] файла настроек: ") + key +
               " не принят, оставлено " + std::to_string(out) + ".";
    return false;
  }
  out = v;
  return true;
}

}  // namespace

TJournalSettings ReadJournalSettings(const std::string& iniPath, std::string& warning) {
  TJournalSettings s;
  warning.clear();
  CSimpleIniA ini{false, true, false};
  if (ini.LoadFile(iniPath.c_str()) < 0) return s;
  int64_t enabled = s.enabled ? 1 : 0;
  ReadNumber(ini, "Enabled", 0, 1, enabled, warning);
  s.enabled = enabled != 0;
  ReadNumber(ini, "MaxAgeDays", 1, 36500, s.maxAgeDays, warning);
  ReadNumber(ini, "MaxEntries", 1000, 1000000000, s.maxEntries, warning);
  return s;
}

}  // namespace lorvex
