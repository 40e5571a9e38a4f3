// The device's own check of the operator's user name and password, run
// before every remote-service operation; only a device that confirms both
// lets the pending operation start.
#pragma once

#include <functional>
#include <string_view>

#include "service/ServiceExchange.h"

namespace lorvex::service {

// ProgressBar1 of the window: (position, maximum).
using TProgress = std::function<void(int position, int maximum)>;

inline constexpr std::size_t kMaxCredentialLength = 16;

// User name, then password, three attempts of 15 s each. Every outcome is
// reported through the exchange's message lines; true when both were
// accepted.
bool CheckAccess(TServiceExchange& exchange, std::string_view user, std::string_view password,
                 bool debugMode, const TProgress& progress = {});

inline constexpr std::string_view kTextWrongCredentials = "Не верный Пользователь или Пароль.";
inline constexpr std::string_view kTextWrongForm = "Ответ:\"Не верный формат\"";
inline constexpr std::string_view kTextInterrupted = "Выполнение прервано";

}  // namespace lorvex::service
