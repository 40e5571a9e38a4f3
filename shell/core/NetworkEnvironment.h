// The server's network environment: the three device listeners bound from
// the settings, the automatic choice of the interface that holds the default
// route, the route and arp commands, the Internet check and the GSM
// keep-awake ping. Owned by the server core; runs on the window's thread
// (the main thread of the headless host) except where noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/EngineSettings.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "shell/core/Edition.h"
#include "shell/settings/SettingsFile.h"

namespace lorvex {

// Carries out one command text ("route add ...", "arp -d ...") the way the
// system does it. The default translates the text to iproute2 and starts it
// without a shell; tests put their own here (a recorder, or the real runner
// inside a network namespace of their own).
using TCommandExecutor = std::function<void(const std::string& commandText)>;

class TNetworkEnvironment {
 public:
  TNetworkEnvironment(const TEdition& edition, TSettingsFile& settings, TEngineSettings& mirrors,
                      TReportQueue& reports, TEngine& engine, TUdpListeners& listeners);
  ~TNetworkEnvironment();  // stops the Internet check
  TNetworkEnvironment(const TNetworkEnvironment&) = delete;
  TNetworkEnvironment& operator=(const TNetworkEnvironment&) = delete;

  // Engine start: the Internet check thread is created (and started when
  // CheckBox_Internet is on) and ApplyNetSettings runs.
  std::vector<std::string> Start();
  // Shut-down: the check thread ends, the listeners are deactivated.
  void Stop();

  // Binds the listeners from the settings, starts the GSM ping and sets the
  // routes, in the documented order. Returns the messages that the window
  // shows in message boxes (empty when all went well); the headless host
  // writes them to the event pane.
  std::vector<std::string> ApplyNetSettings();
  // One tick of Timer_I_Giv with the second of the one-minute cycle: the
  // management state, SelectActiveInterface on 0, 8, 16, ..., the retry of
  // a failed ApplyNetSettings on 0, 10, 20, ... (messages to the event pane)
  // and the GSM keep-awake ping.
  void OnTimerIGiv(uint8_t secondOfMinute);
  bool SettingsFailed() const;

  // Enter in a port field: listener 1 on all addresses at EditPortServ1's
  // port (a text that does not convert keeps the port and returns false,
  // the caller shows the Okno text), listener 2 at that port + 1, which is
  // also written into the model's EditPortServ2.
  bool EditPortServ1Exit();

  // "Метрика 1/2/3" and the selection: route commands, each written to the
  // event pane in debug mode before it runs.
  void DeleteDefaultRoutes();
  void AddDefaultRoute(std::size_t interfaceIndex, uint8_t metric);
  // "Метрика 1/2/3": every default route deleted, then the one through the
  // interface with metric 1.
  void GiveDefaultRouteTo(std::size_t interfaceIndex);
  // The interface whose radio button "Активн." shows, -1 for none.
  int ActiveInterface() const;
  // Called on the window's thread when ActiveInterface() changes.
  void SetOnActiveInterfaceChanged(std::function<void(int)> callback);

  // CheckBox_Internet: start or stop the check; a no-op before Start().
  void SetInternetCheck(bool on);
  bool InternetCheckExists() const;

  // "arp -d 10.0.3.1" before loading a device at its factory address.
  void ClearFactoryArp();
  // Sends to the address, port and interface recorded in the cell.
  bool SendToRecordedDevice(uint16_t cell, const uint8_t* bytes, std::size_t count);

  void SetCommandExecutor(TCommandExecutor executor);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace lorvex
