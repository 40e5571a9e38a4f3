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
#include <thread>
#include <vector>

#include "tests/shell/qt/ServerProcess.h"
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
  fs::path dir = fs::temp_directory_path() / ("lorvex-surgard-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const uint16_t udp = FreeUdpPort();
  const uint16_t tcp = FreeTcpPort();
  std::ofstream(dir / "lorvex-server-surgard.ini")
      << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << udp << "\nSurGard_Port_TCP=" << tcp
      << "\nSurGard_timeout_Edit=300\n";
  const std::string receiverPort = std::to_string(tcp);

  // Receiver A, for the first seconds only.
  std::string first, second;
  std::thread receiverA([&] {
    int st = 0;
    first = RunTool("lorvex-armsim", {"--surgard-tcp", receiverPort, "--duration", "3"}, st);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it listen first
  Server s(std::string(LORVEX_BIN_DIR) + "/lorvex-server-surgard", dir, {"--register", "all"});
  ASSERT_TRUE(s.WaitForLine("\"SurGard\" Успешное подкл. к TCP серв.->127.0.0.1:" + receiverPort))
      << s.Output();

  // Receiver B takes over after a gap of about two seconds.
  std::thread receiverB([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    int st = 0;
    second = RunTool("lorvex-armsim", {"--surgard-tcp", receiverPort, "--duration", "9"}, st);
  });
  int status = 0;
  // Code 0x1E: "E137" without zones.
  std::string traffic = RunTool("lorvex-devsim",
                                {"--server", "127.0.0.1:" + std::to_string(udp), "--devices", "2",
                                 "--first", "3/0/1", "--duration", "8", "--keepalive-period", "1",
                                 "--events", "2", "--event-code", "1E"},
                                status);
  receiverA.join();
  receiverB.join();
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
