#include "shell/core/CommandLine.h"

#include <cstdlib>

namespace lorvex {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      cl.headless = true;
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        cl.error = "--dir: не указан каталог данных";
        return cl;
      }
      cl.dataDir = args[++i];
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
         "Использование: " + programName + " [--dir КАТАЛОГ] [--headless] [--help]\n"
         "  --dir КАТАЛОГ  каталог данных (файл настроек " + programName + ".ini,\n"
         "                 таблица приборов " + programName + ".ndx); по умолчанию -\n"
         "                 каталог программы\n"
         "  --headless     работа без окон: строки окна событий выводятся\n"
         "                 в стандартный вывод; SIGTERM/SIGINT - штатное завершение\n"
         "  --help         эта справка\n";
}

bool DisplayAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace lorvex
