// The procedures of the device's network settings: read, write and restart
// of the network image, followed by the SMS block and the NTP and balance
// block when the device's firmware has them. The object is the model of the
// settings window: it holds the image, the blocks, the fields the window
// shows and its status lines; the window binds its controls to it and the
// control command drives it without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/NetImage.h"
#include "service/ProcedureProgress.h"
#include "service/ServiceExchange.h"
#include "service/SmsBlocks.h"

namespace lorvex::service {

struct TStatusLine {
  std::string text;
  bool error = false;  // red; otherwise maroon
  void Set(std::string_view t, bool isError) {
    text = t;
    error = isError;
  }
  void Clear() { Set({}, false); }
};

enum class TNetOutcome : uint8_t {
  Done,       // read or written
  Refused,    // the device refused (remote access not enabled)
  BadForm,    // a reply of the wrong form
  NoAnswer,   // attempts used up
  Aborted,    // ServiceAbort, silently
  Cancelled,  // the operator said no before anything was sent
};

class TNetSettings {
 public:
  // Asked before a write while autonomous operation is switched on; true to go on.
  using TConfirm = std::function<bool(std::string_view caption, std::string_view text)>;

  explicit TNetSettings(TServiceExchange& exchange, IProcedureProgress* bar = nullptr);

  // What the window does when it is shown: nothing read yet.
  void Reset();

  // "Считать": the network image, then the SMS part (version gate, SMS
  // block, NTP block).
  TNetOutcome Read();
  // "Сохранить": the fields into the image (12, or 140 with the MAC), then
  // the SMS and NTP blocks when the last read found them supported.
  TNetOutcome Write(bool writeMac, const TConfirm& confirm);
  // "Reset": the restart request three times; no answer is awaited.
  void Restart();

  // Loads the image from the 110 bytes of a settings file, keeping the MAC
  // address the image had, and shows it.
  void LoadImage(const TNetImage& fromFile);
  // The image as a settings file holds it: the fields converted, code 12,
  // the check byte as it was.
  TNetImage ImageForFile();

  TNetImage& Image() { return image_; }
  TNetFields& Fields() { return net_; }
  TSmsFields& SmsFields() { return sms_; }
  TNtpFields& NtpFields() { return ntp_; }
  const TSmsBlock& SmsBlock() const { return smsBlock_; }
  const TNtpBlock& NtpBlock() const { return ntpBlock_; }
  bool SmsSupported() const { return smsSupported_; }
  bool PanelShown() const { return panelShown_; }
  const TMac& LastReadMac() const { return lastReadMac_; }
  const TStatusLine& MainStatus() const { return main_; }   // Label22
  const TStatusLine& SmsStatus() const { return sms1_; }    // Label43
  const TStatusLine& SmsStatus2() const { return sms2_; }   // Label44

 private:
  void ReadSmsPart();
  void ReadNtp();
  void WriteSms();
  void WriteNtp();
  bool Aborted() const;
  void AppendSmsError();

  TServiceExchange& exchange_;
  TProgressSteps steps_;
  TNetImage image_;
  TNetFields net_;
  TSmsBlock smsBlock_{};
  TSmsFields sms_;
  TNtpBlock ntpBlock_{};
  TNtpFields ntp_;
  bool smsSupported_ = false;
  bool panelShown_ = false;
  TMac lastReadMac_{};
  TStatusLine main_, sms1_, sms2_;
};

// Firmware from which on a device has the SMS functions.
inline constexpr uint8_t kSmsMinJ60Version = 69;
inline constexpr uint8_t kSmsMinMainVersion = 40;

// Texts of the network settings.
namespace nettext {
inline constexpr std::string_view kRead = "WEB-стр. считана";
inline constexpr std::string_view kReadNoAnswer = "На запрос WEB-стр. нет ответа N-%d";
inline constexpr std::string_view kReadRefused =
    "WEB-стр.- Отказано в доступе(Требуется включить \"Удаленный доступ\".)";
inline constexpr std::string_view kReadBadForm = "Ответ:\"Не верный формат чтения WEB-стр.\"";
inline constexpr std::string_view kStatusReadError = "Ошибка считывания.";
inline constexpr std::string_view kStatusRefused = "Отказано в доступе!";
inline constexpr std::string_view kStatusRead = "Успешно считано.";
inline constexpr std::string_view kStatusWritten = "Успешно записано.";
inline constexpr std::string_view kStatusWriteError = "Ошибка записи.";
inline constexpr std::string_view kConfirmCaption = "Приложение-\"Сетевые настройки прибора\".";
inline constexpr std::string_view kConfirmAutonomous =
    "Внимание - Включена \"Автономная работа\"! Работа с АРМ запрещена! Исполнить?";
inline constexpr std::string_view kWritten = "Сетев. настр.записаны.";
inline constexpr std::string_view kWriteRefused =
    "\"Сетев.настр.\"- Отказано в доступе(Требуется включить \"Удаленный доступ\".)";
inline constexpr std::string_view kWriteBadForm = "Не верный формат ответа на запись \"Сетев.настр.\"";
inline constexpr std::string_view kWriteNoAnswer = "При записи Сетев.настр. нет ответа N-%d";
inline constexpr std::string_view kRestarted = "Пересброс -OK.";

inline constexpr std::string_view kSmsOldFirmware1 = "Внимание!С этими версиями прошивки прибора";
inline constexpr std::string_view kSmsOldFirmware2 = "функции SMS не доступны!";
inline constexpr std::string_view kSmsStatusReadError = "Ошибка считывания!";
inline constexpr std::string_view kSmsError = "Ош.SMS";
inline constexpr std::string_view kSmsRead = "Настройки \"SMS сервис\" успешно считаны.\"";
inline constexpr std::string_view kSmsReadBadForm = "Ответ:\"Не верный формат чтения SMS сервис.\"";
inline constexpr std::string_view kSmsReadNoAnswer = "На запрос настроек \"SMS сервис\" нет ответа N-%d";
inline constexpr std::string_view kNtpNotSupported =
    "Настройки \"SMS сервис NTP\" не включены или не поддерживаются.\"";
inline constexpr std::string_view kNtpRead = "Настройки \"SMS сервис NTP+Запр.Баланса\" успешно считаны.\"";
inline constexpr std::string_view kNtpReadBadForm =
    "Ответ:\"Не верный формат чтения SMS сервис NTP+Запр.Баланса\"";
inline constexpr std::string_view kNtpReadNoAnswer = "На запрос настроек \"SMS сервис NTP\" нет ответа N-%d";
inline constexpr std::string_view kSmsWritten = "Настройки \"SMS сервис\" успешно записаны.\"";
inline constexpr std::string_view kSmsWriteBadForm =
    "Ответ:Не верный формат ответа на запись \"SMS сервис\".";
inline constexpr std::string_view kSmsWriteNoAnswer = "При записи SMS настр. нет ответа N-%d";
inline constexpr std::string_view kNtpWritten =
    "Настройки \"SMS сервис NTP+Запр.Баланса\" успешно записаны.\"";
inline constexpr std::string_view kNtpWriteBadForm =
    "Ответ:Не верный формат ответа на запись \"SMS сервис NTP+Запр.Баланса\".";
inline constexpr std::string_view kNtpWriteNoAnswer = "При записи SMS настр. NTP нет ответа N-%d";
}  // namespace nettext

}  // namespace lorvex::service
