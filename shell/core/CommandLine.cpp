#include "shell/core/CommandLine.h"

#include <charconv>
#include <cstdlib>

namespace lorvex {

// The parts are gathered locally and copied at the end, so out keeps its old content on false.
// "1/2/3" gives 1, 2, 3; "1/2", "1/2/3/" and "256/0/0" are refused, as are signs and spaces.
bool ParseConsoleNumber(const std::string& text, uint8_t out[3]) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || v > 255) return false;
    parts[i] = static_cast<uint8_t>(v);
    p = next;
    if (i < 2) {
      if (p == end || *p != '/') return false;
      ++p;
    }
  }
  if (p != end) return false;
  for (int i = 0; i < 3; ++i) out[i] = parts[i];
  return true;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      cl.headless = true;
    } else if (a == "--allow-core-dump") {
      cl.allowCoreDump = true;
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        cl.error = "--dir: не указан каталог данных";
        return cl;
      }
      cl.dataDir = args[++i];
    } else if (a == "--register") {
      const std::string v = i + 1 < args.size() ? args[++i] : "";
      if (v == "all") {
        cl.registerMode = TRegisterMode::All;
      } else if (v == "always") {
        cl.registerMode = TRegisterMode::Always;
      } else if (ParseConsoleNumber(v, cl.registerNumber)) {
        cl.registerMode = TRegisterMode::Number;
      } else {
        cl.error = "--register: ожидается all, always или номер N1/N2/N3 (0..255)";
        return cl;
      }
    } else if (a.rfind("--dir=", 0) == 0 && a.size() > 6) {
      cl.dataDir = a.substr(6);
    } else {
      cl.error = "неизвестный параметр: " + a;
      return cl;
    }
  }
  return cl;
}

std::string CommandLineHelp(const std::string& programName) {
  return "Сервер - \"Лорвекс\".\n"
         "Использование: " + programName +
             " [--dir КАТАЛОГ] [--headless] [--register all|always|N1/N2/N3]\n"
             "       [--allow-core-dump] [--help]\n"
         "  --dir КАТАЛОГ  каталог данных (файл настроек " + programName + ".ini,\n"
         "                 таблица приборов " + programName + ".ndx); по умолчанию -\n"
         "                 каталог программы\n"
         "  --headless     работа без окон: строки окна событий выводятся\n"
         "                 в стандартный вывод; SIGTERM/SIGINT - штатное завершение\n"
         "  --register all     открыть регистрацию всех приборов на 5 минут\n"
         "  --register always  открыть регистрацию постоянно\n"
         "  --register N1/N2/N3  зарегистрировать один прибор с этим номером\n"
         "  --allow-core-dump  разрешить дамп памяти при сбое (для отладки;\n"
         "                 в памяти процесса все ключи приборов)\n"
         "  --help         эта справка\n";
}

// Looks at the environment only and opens no connection. A variable set to an empty text counts as
// not set. QT_QPA_PLATFORM counts too, so the value "offscreen" selects the windowed program
// without a screen.
bool DisplayAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace lorvex
