// The SurGard edition headless: devices' keep-alives and events become
// Contact ID messages at a receiver (the workstation simulator in receiver
// mode), and none is lost while the receiver is away and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "surgard/SurGardConverter.h"
#include "tests/shell/qt/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/shell/qt/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using namespace lorvex::test;


std::vector<std::string> AcknowledgedTexts(const std::string& json) {
  std::vector<std::string> texts;
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"acknowledged_texts\":\\[([^\\]]*)\\]"))) return texts;
  std::string list = m[1];
  std::regex item("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
    texts.push_back((*it)[1]);
  return texts;
}

TEST(SurGardEndToEnd, KeepAlivesAndEventsReachTheReceiverAcrossItsRestart) {
  lorvex::test::TTempDir tmp;
  const fs::path dir = tmp.path();
  const uint16_t udp = FreeUdpPort();
  const uint16_t tcp = FreeTcpPort();
  std::ofstream(dir / "lorvex-server-surgard.ini")
      << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << udp << "\nSurGard_Port_TCP=" << tcp
      << "\nSurGard_timeout_Edit=300\n";
  const std::string receiverPort = std::to_string(tcp);

  // Receiver A, for the first seconds only.
  TChild receiverA(ToolArgv("lorvex-armsim", {"--surgard-tcp", receiverPort, "--duration", "3"}));
  ASSERT_TRUE(receiverA.WaitForLine("listening on"));
  Server s(std::string(LORVEX_BIN_DIR) + "/lorvex-server-surgard", dir, {"--register", "all"});
  ASSERT_TRUE(s.WaitForLine(std::string(lorvex::kSurGardTcpConnected) + "127.0.0.1:" + receiverPort));

  // Code 0x1E: "E137" without zones.
  TChild devsim(ToolArgv("lorvex-devsim",
                         {"--server", "127.0.0.1:" + std::to_string(udp), "--devices", "2",
                          "--first", "3/0/1", "--duration", "8", "--keepalive-period", "1",
                          "--events", "2", "--event-code", "1E"}));
  ASSERT_TRUE(receiverA.WaitExit(std::chrono::seconds(20)));
  // Receiver B takes over once the server has found nobody to connect to.
  ASSERT_TRUE(s.WaitForLine(std::string(lorvex::kSurGardLostTcp), 20000));
  TChild receiverB(ToolArgv("lorvex-armsim", {"--surgard-tcp", receiverPort, "--duration", "9"}));
  ASSERT_TRUE(devsim.WaitExit(std::chrono::seconds(30)));
  ASSERT_TRUE(receiverB.WaitExit(std::chrono::seconds(30)));
  const std::string& traffic = devsim.Output();
  const std::string& first = receiverA.Output();
  const std::string& second = receiverB.Output();
  EXPECT_EQ(Count(traffic, "missing", "total"), 0) << traffic;
  const long keepAlives = Count(traffic, "ok", "keepalive");

  std::vector<std::string> texts = AcknowledgedTexts(first);
  std::vector<std::string> later = AcknowledgedTexts(second);
  EXPECT_FALSE(texts.empty()) << first;
  EXPECT_FALSE(later.empty()) << second;  // the queue waited for receiver B
  texts.insert(texts.end(), later.begin(), later.end());
  long restorals = 0, alarms = 0;
  for (const std::string& t : texts) {
    if (t == "5991 180001R60212   " || t == "5991 180002R60212   ") ++restorals;
    if (t == "5991 181001E13701   " || t == "5991 181002E13701   ") ++alarms;
  }
  // Every keep-alive the server answered became one 602 restoral (a copy
  // may come twice when a receipt was lost with the connection).
  EXPECT_GE(restorals, keepAlives) << first << second;
  EXPECT_GE(alarms, 4) << first << second;
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  fs::remove_all(dir);
}

}  // namespace
