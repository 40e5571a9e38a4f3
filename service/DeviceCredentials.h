// The device's own access pair and identifier: changing the pair, switching
// the WEB interface on before the network settings, reading and writing the
// 16-bit identifier. Each procedure runs on the caller's thread through the
// service exchange and reports into its message pane.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "service/ProcedureProgress.h"
#include "service/ServiceExchange.h"

namespace lorvex::service {

// Lengths in bytes: every character goes into the frame as one byte.
inline constexpr std::size_t kCredentialMaxLength = 16;
inline constexpr std::size_t kNewCredentialMinLength = 5;

enum class TCredentialField : uint8_t { User, Password };

struct TCredentialsProblem {
  TCredentialField focus;   // the edit to focus
  std::string_view message;  // for the message pane
};

// Checks a new pair before anything is sent; nullopt when it may be sent.
std::optional<TCredentialsProblem> CheckNewCredentials(std::string_view user,
                                                       std::string_view password);

// Sends the new user name (code 4) and then the new password (code 5),
// enciphered, three attempts each. Clears ServiceAbort first; a pair that
// fails CheckNewCredentials is reported and nothing is sent. True when the
// device took both.
bool ChangeCredentials(TServiceExchange& exchange, std::string_view user,
                       std::string_view password, bool debug,
                       IProcedureProgress* bar = nullptr);

// Switches the device's WEB interface on (code 10) with the first two bytes
// of its telegram key. On failure ServiceAbort is left set, so the network
// settings are not opened.
bool EnableWeb(TServiceExchange& exchange);

// Reads the identifier (plain code 4; the device answers enciphered).
// Clears ServiceAbort first.
std::optional<uint16_t> ReadIdent(TServiceExchange& exchange);

// Writes the identifier (enciphered code 6), low byte first. Clears
// ServiceAbort first.
bool WriteIdent(TServiceExchange& exchange, uint16_t ident);

// The value of the identifier edit: digits only, at most 5 of them, and no
// more than 65535 (a larger value would be cut to 16 bits and write another
// identifier than the one typed). Empty text is 0.
std::optional<uint16_t> IdentFromText(std::string_view text);

// Texts of these procedures.
inline constexpr std::string_view kTextUserEmpty = "Не введен \"Пользователь\"";
inline constexpr std::string_view kTextPasswordEmpty = "Не введен \"Пароль\"";
inline constexpr std::string_view kTextUserShort = "\"Пользователь\" < 5 символов";
inline constexpr std::string_view kTextPasswordShort = "\"Пароль\" < 5 символов";
inline constexpr std::string_view kTextUserLong = "\"Пользователь\" > 16 символов";
inline constexpr std::string_view kTextPasswordLong = "\"Пароль\" > 16 символов";
inline constexpr std::string_view kTextNoAnswerNewUser = "Нет ответа на передачу нового \"Пользователя\"";
inline constexpr std::string_view kTextNewUserTaken = "Новый UserName принят.";
inline constexpr std::string_view kTextNoAnswerNewPassword = "Нет ответа на передачу нового \"Пароля\"";
inline constexpr std::string_view kTextNewPasswordTaken = "Новый \"Password\" принят.";
inline constexpr std::string_view kTextNoAnswerWeb = "Нет ответа на вкл. WEB";
inline constexpr std::string_view kTextWebOn = "\"WEB-интерфейс\"- включен";
inline constexpr std::string_view kTextNoAnswerIdent = "Нет ответа на запрос \"Ident\"";
inline constexpr std::string_view kTextIdentRead = "\"Ident\" принят.";
inline constexpr std::string_view kTextIdentWritten = "\"Ident\"-записан.";
inline constexpr std::string_view kTextOutOfRange = "Выход за границу диапазона.(>65535)";

}  // namespace lorvex::service
