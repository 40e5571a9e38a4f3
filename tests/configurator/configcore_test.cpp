// The server core hands the configurator frames of the device under service
// to its queue, and nothing from any other peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "configurator/ConfigFrame.h"
#include "engine/Intake.h"
#include "shell/core/ServerCore.h"

namespace lorvex::configurator {
namespace {

namespace fs = std::filesystem;

RxSlot Slot(const std::vector<uint8_t>& bytes, const char* address, uint16_t port) {
  RxSlot s;
  s.length = static_cast<uint16_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), s.data.begin());
  std::strncpy(s.peerAddress.data(), address, s.peerAddress.size() - 1);
  s.peerPort = port;
  return s;
}

TEST(ConfigCore, FramesOfTheDeviceUnderServiceReachTheQueue) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/cfgXXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/srv.ini") << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=0\n";
  const TEdition edition{false, false, false};
  TServerPaths paths;
  paths.dataDir = dir;
  paths.programName = "srv";
  {
    TServerCore core(edition, paths);
    core.Create();
    TEngine& engine = core.Engine();
    {
      std::lock_guard<std::mutex> g(engine.Lock);
      TClientRec& c = engine.Table().Cell(5);
      c.setInUse(true);
      c.setPeerAddress("127.0.0.9");
      c.setPeerPort(4100);
    }
    engine.Service().SetDeviceUnderService(5);
    const auto reply = BuildConfigFrame(2, kRepWriteChunk, {});
    struct {
      const char* address;
      uint16_t port;
      bool valid;
      std::size_t queued;
    } cases[] = {{"127.0.0.9", 4100, true, 1}, {"127.0.0.9", 4101, true, 0},
                 {"127.0.0.8", 4100, true, 0}, {"127.0.0.9", 4100, false, 0}};
    for (const auto& c : cases) {
      auto bytes = reply;
      if (!c.valid) bytes.back() ^= 0x01;
      {
        std::lock_guard<std::mutex> g(engine.Lock);
        engine.Intake().HandleEthernetSlot(Slot(bytes, c.address, c.port));
      }
      const auto frames = core.ConfigFrames().Take();
      ASSERT_EQ(frames.size(), c.queued) << c.address << ":" << c.port << " " << c.valid;
      if (c.queued) {
        EXPECT_EQ(frames[0], reply);
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lorvex::configurator
