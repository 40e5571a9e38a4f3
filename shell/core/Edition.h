// The edition of this executable, fixed when it is built.
#pragma once

namespace lorvex {

struct TEdition {
  bool Zavod;         // "Функции Разработчика и Изготовителя": manufacturer edition
  bool Xaldei;        // "Для Настройщиков": installer edition (wins over Zavod)
  bool CheckSurgard;  // "Surgard": SurGard edition, combines with either
  bool Manufacturer() const { return Zavod && !Xaldei; }
  bool Installer() const { return Xaldei; }
  bool Standard() const { return !Zavod && !Xaldei; }
};

// Defined once per executable (shell/app/Edition.cpp, compiled with that
// executable's LORVEX_ZAVOD / LORVEX_XALDEI / LORVEX_SURGARD).
const TEdition& BuildEdition();

}  // namespace lorvex
