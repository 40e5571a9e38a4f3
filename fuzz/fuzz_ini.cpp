// Settings file: any bytes load without a crash, and what WriteIni makes of
// them reads back to the same settings and the same cipher texts.
// Needs lorvex_settings linked besides lorvex_engine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/AtomicFile.h"
#include "shell/settings/SettingsFile.h"

namespace {

// One directory per process; tmpfs where there is one, since every write
// syncs to disk.
const std::string& WorkDir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* dir = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && base == "/tmp") base = tmp;
    auto* path = new std::string(base + "/lorvex_fuzz_ini_XXXXXX");
    if (!::mkdtemp(path->data())) std::abort();
    return path;
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
      ::unlink((*dir + "/input.ini").c_str());
      ::unlink((*dir + "/output.ini").c_str());
      ::rmdir(dir->c_str());
    }) == 0;
  }();
  (void)cleanup;
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = WorkDir() + "/input.ini";
  const std::string output = WorkDir() + "/output.ini";
  if (!lorvex::WriteFileAtomic(input, std::span<const uint8_t>(data, size)).empty()) return 0;
  if (!lorvex::WriteFileAtomic(output, std::span<const uint8_t>(data, size)).empty()) return 0;

  lorvex::TSettingsFile first(input);
  const bool readable = first.Load().empty();
  (void)first.ReadInt("frmMain", "Left", 27);

  // The same bytes under another name, written back by WriteIni.
  lorvex::TSettingsFile writer(output);
  if (writer.Load().empty() != readable) std::abort();
  writer.WriteInt("Help_1", "Left", 10);
  const bool written = writer.WriteIni().empty();
  if (!readable && written) std::abort();  // a file not read is never overwritten
  if (!written) return 0;

  lorvex::TSettingsFile second(output);
  if (!second.Load().empty()) std::abort();
  if (!(second.Form1() == first.Form1())) std::abort();
  if (!(second.Cipher() == first.Cipher())) std::abort();
  if (second.ReadInt("Help_1", "Left", 0) != 10) std::abort();
  return 0;
}
