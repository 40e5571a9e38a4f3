// Settings file: any bytes load without a crash, and what WriteIni makes of
// them reads back to the same settings and the same cipher texts. The bytes
// go through the same reading and formatting as the file does, in memory:
// the file's own reading and crash-safe write are tested beside the model.
// Needs lorvex_settings linked besides lorvex_engine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/settings/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  lorvex::TSettingsFile first("input.ini");
  const bool readable = first.LoadBytes(input).empty();
  (void)first.ReadInt("frmMain", "Left", 27);

  // The same bytes under another name, written back by WriteIni.
  lorvex::TSettingsFile writer("output.ini");
  if (writer.LoadBytes(input).empty() != readable) std::abort();
  writer.WriteInt("Help_1", "Left", 10);
  std::string output;
  const bool written = writer.WriteIniBytes(output).empty();
  if (!readable && written) std::abort();  // a file not read is never overwritten
  if (!written) return 0;

  lorvex::TSettingsFile second("output.ini");
  if (!second.LoadBytes(output).empty()) std::abort();
  if (!(second.Form1() == first.Form1())) std::abort();
  if (!(second.Cipher() == first.Cipher())) std::abort();
  if (second.ReadInt("Help_1", "Left", 0) != 10) std::abort();
  return 0;
}
