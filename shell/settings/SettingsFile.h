// The settings file beside the executable: section "Form1" of the main
// window, the installation constants of section "Cipher", and the position
// sections of the other windows. Plain C++, so the headless server and the
// main window share one model.
//
// Reading never fails hard: a missing file, a missing key or a value that
// does not convert gives the default. Writing goes through a temporary file
// and a rename, so the old file stays whole when anything goes wrong.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/EngineSettings.h"

namespace lorvex {

// Keys of section "Form1", in the order WriteIni writes them. Members carry
// the key names; the initialisers are the defaults of a missing key.
struct TSettingsForm1 {
  int Left = 27;
  int Top = 104;
  int Width = 985;
  int Height = 375;
  int NnPort = 0;    // ComboBox1 index: "CNCB0".."CNCB7"
  int PortArm = 1;   // ComboBox2 index: "COM1".."COM15"
  int NaruchUO = 0;  // link-loss delay index
  std::string EditPortServ1 = "5000";
  std::string EditPortServ2 = "5001";
  std::string EditPortGSM = "5002";
  std::string IpAdrrServ_1 = "0.0.0.0";
  std::string IpAdrrServ_2 = "0.0.0.0";
  std::string IpAdrrGsm = "0.0.0.0";
  std::string GateWay1 = "0.0.0.0";
  std::string GateWay2 = "0.0.0.0";
  std::string GateWayGSM = "0.0.0.0";
  bool CheckBox3 = false;  // written, never read back: the window sets it before writing
  bool CheckBoxMetric = false;
  bool CheckPOVTORTLG = false;
  int BoxNPovtor = 1;
  int BoxTimePovtor = 1;
  bool CheckSostAvar = false;
  bool CheckMoteKTS = false;
  bool CheckBox_Internet = true;
  bool CheckAvarOrimak = true;
  bool SetKarta_11 = true;
  bool SetKarta_22 = false;
  bool GSM_Modem = false;
  std::string TmpStrPort = "5000";
  std::string TmpStrIp = "0.0.0.0";
  bool CheckBoxBalanseGsm = true;
  bool SurGardEn = false;
  bool SurGard_Com_En = false;
  std::string ComboBoxSurGard_IP = "127.0.0.1";
  std::string SurGard_Port_TCP = "1026";
  int SurGard_COM_PortName = 0;
  std::string SurGard_COM_BaudRate = "9600";
  std::string SurGard_channel_Edit = "99";
  std::string SurGard_line_Edit = "1";
  std::string SurGard_timeout_Edit = "3000";

  bool operator==(const TSettingsForm1&) const = default;
};

// Raw texts of section "Cipher". They are secrets: never log or show them.
// Parsing them is the cipher's business; a missing key keeps its built-in
// default there.
struct TCipherSettings {
  std::string SystemKey;      // 20 hex digits, key byte 0 first
  std::string ScheduleStart;  // 2 hex digits
  std::string ScheduleStep;   // 2 hex digits
  bool hasSystemKey = false;
  bool hasScheduleStart = false;
  bool hasScheduleStep = false;

  bool operator==(const TCipherSettings&) const = default;
};

// Number of lines of the drop-down lists whose index is stored.
inline constexpr int kNnPortListSize = 8;                // "CNCB0".."CNCB7"
inline constexpr int kPortArmListSize = 15;              // "COM1".."COM15"
inline constexpr int kNaruchUOListSize = 2;              // " 2 мин.", " 2 мин. 30 сек."
inline constexpr int kBoxNPovtorListSize = 3;            // " 1 повтор" .. " 3 повтора"
inline constexpr int kBoxTimePovtorListSize = 3;         // " 5 сек." .. " 15 сек."
inline constexpr int kSurGardComPortNameListSize = 35;   // "CNCB0".."CNCB2", "COM1".."COM32"

// A stored index outside its list leaves the list without a selection (-1).
int ListIndex(int stored, int listSize);

// Sets the engine mirrors that come straight from the file at start. List
// indexes go through ListIndex first, so an index outside its list feeds -1
// into the formula, as the list would report it.
void ApplyToEngine(const TSettingsForm1& form1, TEngineSettings& engine, bool installerEdition);

class TSettingsFile {
 public:
  explicit TSettingsFile(std::string path);
  ~TSettingsFile();
  TSettingsFile(const TSettingsFile&) = delete;
  TSettingsFile& operator=(const TSettingsFile&) = delete;

  const std::string& Path() const { return path_; }

  // Reads the whole file. A missing file is no error: defaults, Existed()
  // false. Returns the error text when an existing file cannot be read; the
  // values are then the defaults and the file is never overwritten (it may
  // hold the only copy of the cipher constants).
  std::string Load();
  // Reads the settings from the bytes of a file, exactly as Load() reads
  // the file; no file is touched. Existed() is then true.
  std::string LoadBytes(std::string_view bytes);
  bool Existed() const { return existed_; }

  const TSettingsForm1& Form1() const { return form1_; }
  // The model the window's controls edit in place; WriteIni writes from it.
  TSettingsForm1& EditForm1() { return form1_; }
  void SetForm1(const TSettingsForm1& form1) { form1_ = form1; }
  const TCipherSettings& Cipher() const { return cipher_; }

  // Puts every key of "Form1" into the file in table order, keeps all other
  // sections as they were, and writes the whole file. Returns the error text,
  // or an empty string. Needs a successful Load() first.
  std::string WriteIni();
  // What WriteIni() would write, into `out` instead of the file (which is
  // left alone). `out` holds the cipher constants: wipe it after use.
  std::string WriteIniBytes(std::string& out);
  // Writes the file as it stands, without refreshing "Form1" from Form1().
  std::string Save();

  // Other windows' sections (positions and the like). Writes stay in memory
  // until WriteIni() or Save(). Section "Cipher" is never written through
  // these, and the table keys of "Form1" are replaced by WriteIni().
  int ReadInt(const std::string& section, const std::string& key, int def) const;
  void WriteInt(const std::string& section, const std::string& key, int value);
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  struct TDocument;

  void Reset();
  std::string Parse(std::string_view raw);
  // Puts Form1() into section "Form1" of the document.
  std::string RefreshForm1();
  std::string Format(std::string& text);
  std::string Refusal() const;

  std::string path_;
  std::unique_ptr<TDocument> doc_;
  TSettingsForm1 form1_;
  TCipherSettings cipher_;
  bool existed_ = false;
  bool loaded_ = false;
  std::string loadError_;
};

}  // namespace lorvex
