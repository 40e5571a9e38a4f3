// Mirrors of the main window's controls that the worker threads read.
// Written only by the window thread; single bytes and 16-bit words read
// without Lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace lorvex {

struct TEngineSettings {
  std::atomic<bool> installer{false};          // Xaldei
  std::atomic<uint16_t> LinkLimit{10};         // NaruchUO index * 3 + 10
  std::atomic<bool> RepeatOn{false};           // CheckPOVTORTLG
  std::atomic<uint16_t> RepeatCount{3};        // BoxNPovtor index + 2
  std::atomic<uint16_t> RepeatPeriod{15};      // BoxTimePovtor, see RepeatPeriodAtStart
  std::atomic<bool> registrationEnabled{false};    // CheckBox3
  std::atomic<bool> registrationPermanent{false};  // CheckBox5
  std::atomic<bool> registrationByNumber{false};   // RegOne
  std::atomic<uint8_t> regN1{0}, regN2{0}, regN3{0};  // EditRegOne
  std::atomic<bool> autoSubstitution{true};    // CheckBoxIgnoryPodm
  std::atomic<bool> CheckSostAvar{false};
  std::atomic<bool> CheckMoteKTS{false};
  std::atomic<bool> CheckBoxBalanseGsm{true};
  std::atomic<bool> interfaceManagement{false};  // CheckBoxMetric
  // CheckBoxMetric on and no hold-off: the intake keeps the per-interface
  // counters only while set (written by the management tick).
  std::atomic<bool> managementActive{false};
  std::atomic<bool> alarmBlocking{false};        // CheckAvarOrimak while CheckBox_Internet
  std::atomic<bool> trafficRunning{false};       // "Пуск" down
  std::atomic<bool> CheckOutEthern{false};
  std::atomic<bool> CheckCryptTlg{false};
  std::atomic<bool> CheckOutCom{false};
  std::atomic<bool> CheckBoxCOMpust{false};
  std::atomic<bool> eventPaneStopped{false};     // CheckBoxStop
  std::atomic<bool> debugMode{false};            // Otladka
  std::atomic<uint16_t> TrafficCap{999};         // Edit2
};

// Derived values, as the window computes them from list indexes (-1 = none).
inline uint16_t LinkLimitFromIndex(int index) { return static_cast<uint16_t>(index * 3 + 10); }
inline uint16_t RepeatCountFromIndex(int index) { return static_cast<uint16_t>(index + 2); }
// At start the period is one step longer than after the operator leaves the list.
inline uint16_t RepeatPeriodAtStart(int index) { return static_cast<uint16_t>(index * 5 + 10); }
inline uint16_t RepeatPeriodOnExit(int index) { return static_cast<uint16_t>(index * 5 + 5); }

}  // namespace lorvex
