// The SurGard output as the server runs it: a converter and its channel,
// started and stopped from the settings, taking the workstation link's
// frames while the converter runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/EngineInterfaces.h"
#include "engine/Reports.h"
#include "surgard/SurGardChannel.h"
#include "surgard/SurGardTransport.h"

namespace lorvex {

// The settings texts as the SurGard tab holds them.
struct TSurGardStartSettings {
  bool serial = false;            // SurGard_Com_En
  std::string portName = "CNCB0"; // the line of SurGard_COM_PortName
  std::string baudRate = "9600";  // SurGard_COM_BaudRate
  std::string host = "127.0.0.1"; // ComboBoxSurGard_IP
  std::string tcpPort = "1026";   // SurGard_Port_TCP
  std::string receiver = "99";    // SurGard_channel_Edit
  std::string line = "1";         // SurGard_line_Edit
  std::string timeout = "3000";   // SurGard_timeout_Edit
};

// What a start found wrong with the settings, for the tab to show.
struct TSurGardStartOutcome {
  bool connected = false;
  std::string labelBag;          // "Ош. преобр. BaudRate " / "Ош. преобр. порт IP"
  bool receiverDefaulted = false;  // the edit gets its default text back
  bool lineDefaulted = false;
  bool timeoutDefaulted = false;
};

// "CNCB0", "CNCB1", "CNCB2", then "COM1".."COM32"; empty outside the list.
std::string SurGardPortNameForIndex(int index);

class TSurGardOutput final : public ISurGardSink {
 public:
  TSurGardOutput(IReports& reports, TSurGardTransportFactory factory);
  ~TSurGardOutput() override;

  // Creates the converter and its channel, activates it, waits 100 ms and
  // writes the outcome to the event pane. Does nothing while running.
  TSurGardStartOutcome Start(const TSurGardStartSettings& settings);
  void Stop();
  bool Running() const { return running_.load(); }

  // Under Lock, from the workstation link: the frame's messages are queued.
  void SurGardSend(const uint8_t* frame, std::size_t size) override;
  bool SurGardFull() const override;

  // For diagnostics and tests.
  TSurGardChannel* Channel() { return channel_.get(); }

 private:
  IReports& reports_;
  TSurGardTransportFactory factory_;
  mutable std::mutex mutex_;  // guards channel_ against Stop while a frame is sent
  std::unique_ptr<TSurGardChannel> channel_;
  std::atomic<bool> running_{false};
  bool serial_ = false;
};

}  // namespace lorvex
