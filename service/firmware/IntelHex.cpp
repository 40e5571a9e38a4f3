#include "service/firmware/IntelHex.h"

#include <cstdio>

namespace lorvex::service::firmware {

namespace {

// Upper-case digits only: the boot loader reads them as they stand.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexByte(std::string_view s, std::size_t at, uint8_t& out) {
  const int hi = HexDigit(s[at]);
  const int lo = HexDigit(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

constexpr std::size_t kMinRecord = 11;  // ':' + count + address + type + check

}  // namespace

std::optional<THexRecord> ParseHexRecord(std::string_view rec, THexError& error) {
  auto fail = [&](std::string reason) {
    error.line = 0;
    error.reason = std::move(reason);
    return std::nullopt;
  };
  if (rec.empty() || rec[0] != ':') return fail("запись не начинается с двоеточия");
  if (rec.size() < kMinRecord) return fail("запись короче 11 символов");
  for (std::size_t i = 1; i < rec.size(); ++i)
    if (HexDigit(rec[i]) < 0)
      return fail("недопустимый символ (нужны заглавные шестнадцатеричные цифры)");
  THexRecord r;
  HexByte(rec, 1, r.count);
  if (rec.size() != 2 * static_cast<std::size_t>(r.count) + kMinRecord)
    return fail("длина записи не совпадает с числом байтов данных");
  uint8_t b = 0;
  unsigned sum = r.count;
  HexByte(rec, 3, b);
  sum += b;
  r.address = static_cast<uint16_t>(b << 8);
  HexByte(rec, 5, b);
  sum += b;
  r.address = static_cast<uint16_t>(r.address | b);
  HexByte(rec, 7, b);
  sum += b;
  if (b > 5) return fail("неизвестный тип записи");
  r.type = static_cast<THexRecordType>(b);
  r.data.resize(r.count);
  for (std::size_t i = 0; i < r.count; ++i) {
    HexByte(rec, 9 + 2 * i, r.data[i]);
    sum += r.data[i];
  }
  HexByte(rec, rec.size() - 2, r.checksum);
  if (((sum + r.checksum) & 0xFF) != 0) return fail("неверная контрольная сумма записи");
  switch (r.type) {
    case THexRecordType::Data: break;
    case THexRecordType::EndOfFile:
      if (r.count != 0) return fail("запись конца файла с данными");
      break;
    case THexRecordType::ExtendedSegment:
    case THexRecordType::ExtendedLinear:
      if (r.count != 2) return fail("неверная длина записи адреса");
      break;
    case THexRecordType::StartSegment:
    case THexRecordType::StartLinear:
      if (r.count != 4) return fail("неверная длина записи адреса");
      break;
  }
  r.text = std::string(rec);
  return r;
}

std::optional<THexFile> ParseIntelHex(std::string_view text, THexError& error) {
  THexFile file;
  file.size = text.size();
  std::size_t pos = 0;
  std::size_t line = 0;
  bool ended = false;
  auto fail = [&](std::string reason) {
    error.line = line;
    error.reason = std::move(reason);
    return std::nullopt;
  };
  while (pos < text.size()) {
    ++line;
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return fail("строка не завершена переводом строки");
    std::size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    const std::string_view rec = text.substr(pos, end - pos);
    if (ended) return fail("данные после записи конца файла");
    if (rec.empty()) return fail("пустая строка");
    THexError recordError;
    auto parsed = ParseHexRecord(rec, recordError);
    if (!parsed) return fail(recordError.reason);
    THexRecord& r = *parsed;
    if (r.type == THexRecordType::EndOfFile) ended = true;
    r.line = line;
    pos = nl + 1;
    r.endOffset = pos;
    file.records.push_back(std::move(r));
  }
  if (!ended) {
    error.line = 0;
    error.reason = "нет записи конца файла";
    return std::nullopt;
  }
  return file;
}

std::string HexErrorText(const THexError& error) {
  if (error.line == 0) return "HEX файл: " + error.reason + ".";
  char head[48];
  std::snprintf(head, sizeof head, "Строка %zu: ", error.line);
  return head + error.reason + ".";
}

std::optional<std::map<uint32_t, uint8_t>> HexImage(const THexFile& file, THexError& error) {
  std::map<uint32_t, uint8_t> image;
  uint32_t segment = 0;  // type 02: wraps inside 64 KiB
  uint32_t linear = 0;   // type 04
  bool useSegment = false;
  for (const THexRecord& r : file.records) {
    switch (r.type) {
      case THexRecordType::ExtendedSegment:
        segment = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 4;
        useSegment = true;
        break;
      case THexRecordType::ExtendedLinear:
        linear = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 16;
        useSegment = false;
        break;
      case THexRecordType::Data:
        for (std::size_t i = 0; i < r.data.size(); ++i) {
          const uint32_t offset = static_cast<uint32_t>(r.address + i);
          const uint32_t at = useSegment ? segment + (offset & 0xFFFF) : linear + offset;
          if (!image.emplace(at, r.data[i]).second) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "адрес %08X записан дважды", at);
            error.line = r.line;
            error.reason = reason;
            return std::nullopt;
          }
        }
        break;
      default: break;
    }
  }
  return image;
}

std::optional<std::vector<uint8_t>> FlatImage(const std::map<uint32_t, uint8_t>& image,
                                              uint8_t fill, std::size_t maxSpan) {
  if (image.empty()) return std::vector<uint8_t>{};
  const uint32_t first = image.begin()->first;
  const uint32_t last = image.rbegin()->first;
  const std::size_t span = static_cast<std::size_t>(last - first) + 1;
  if (span > maxSpan) return std::nullopt;
  std::vector<uint8_t> out(span, fill);
  for (const auto& [at, value] : image) out[at - first] = value;
  return out;
}

}  // namespace lorvex::service::firmware
