// HEX files made by the usual tools (binutils' objcopy, srecord's srec_cat)
// from a binary: the reader rebuilds exactly that binary, and so does the
// devsim boot loader after an update through the real procedure.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/firmware/Firmware4620.h"
#include "service/firmware/IntelHex.h"
#include "tests/service/DevSimBootLoader.h"
#include "tests/service/HexMaker.h"
#include "tests/service/FirmwareScriptedDevice.h"
#include "tests/service/TempDir.h"

using namespace lorvex;
using namespace lorvex::service;
using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

// Tries each colon-separated entry of PATH, or /usr/bin and /bin when PATH is unset, for an
// executable file of that name. The tests ask it first, so that a machine without the tool skips
// them instead of failing.
bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    // After the last colon find gives npos, which min cuts to the length, so the last entry is
    // tried too and the loop then ends. For "/usr/bin:/bin", 13 characters long, at goes 0, 9, 14.
    const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, colon - at) + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

// Runs the tool without a shell; true when it exits 0.
bool RunTool(std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // The pointers lead into args, which the child keeps until execvp replaces it; the closing
    // null is how execvp finds the end.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool that cannot be started leaves with 127 and one killed by a signal has no exit code, so
  // both count as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ToolCase {
  const char* name;
  const char* tool;
  std::vector<std::string> args;  // %in and %out stand for the files
};

// RunTool hands args over whole as argv, so the first word must be the program again.
const ToolCase kTools[] = {
    {"Objcopy", "objcopy", {"objcopy", "-I", "binary", "-O", "ihex", "%in", "%out"}},
    {"SrecCat", "srec_cat", {"srec_cat", "%in", "-binary", "-o", "%out", "-intel"}},
    {"SrecCat16Crlf",
     "srec_cat",
     {"srec_cat", "%in", "-binary", "-o", "%out", "-intel", "-output-block-size=16",
      "-line-termination=crlf"}},
};

class ToolMadeHex : public ::testing::TestWithParam<ToolCase> {
 protected:
  // A binary past 64 KiB, so that extended address records appear.
  std::string Make(const std::string& hexName) {
    // 70000 bytes reach 4464 past the 65536 that a 16-bit record address can cover.
    const auto bin = Bytes(70000, 9);
    binary_.assign(bin.begin(), bin.end());
    const std::string in = dir_.Write("image.bin", binary_);
    const std::string out = dir_.Path() + "/" + hexName;
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args) {
      if (a == "%in") a = in;
      if (a == "%out") a = out;
    }
    // An empty path tells the test that the tool failed; each test asserts on it before reading
    // the file.
    if (!RunTool(args)) return {};
    return out;
  }
  TTempDir dir_;
  std::string binary_;
};

TEST_P(ToolMadeHex, ReaderRebuildsTheBinary) {
  if (!OnPath(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed (package "
                                             << (std::string(GetParam().tool) == "objcopy" ? "binutils" : "srecord")
                                             << ")";
  const std::string hex = Make("image_4620.hex");
  ASSERT_FALSE(hex.empty());
  THexError error;
  auto file = ParseIntelHex(ReadAll(hex), error);
  ASSERT_TRUE(file) << HexErrorText(error);
  auto image = HexImage(*file, error);
  ASSERT_TRUE(image) << HexErrorText(error);
  auto flat = FlatImage(*image);
  ASSERT_TRUE(flat);
  // The flat bytes alone do not show where the image starts, so its lowest address is checked
  // apart.
  EXPECT_EQ(image->begin()->first, 0u);
  EXPECT_EQ(std::string(flat->begin(), flat->end()), binary_);
}

TEST_P(ToolMadeHex, DevSimBootLoaderRebuildsTheBinary) {
  if (!OnPath(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
  const std::string hex = Make("image_4620.hex");
  ASSERT_FALSE(hex.empty());
  const std::string store = dir_.Path() + "/stored";
  TBootLoaderProcess loader({"--boot-loader", "hex", "--store", store, "--quiet", "--chip", "0"});
  ASSERT_NE(loader.Port(), 0);
  TServiceState state;
  TLines lines;
  TUdpTransport udp(state, loader.Port());
  TServiceExchange exchange(state, udp, udp, lines);
  state.SetDeviceUnderService(uint16_t{0});
  state.SetTarget({"127.0.0.1", loader.Port(), 0});
  ASSERT_TRUE(Update4620(exchange, hex)) << (lines.lines.empty() ? "" : lines.lines.back());
  // The loader process is still running here, so the stored file must be complete by the time
  // Update4620 returns true.
  EXPECT_EQ(ReadAll(store), binary_);
}

// The case name ends the test's name, as in ReaderRebuildsTheBinary/Objcopy; gtest takes only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Tools, ToolMadeHex, ::testing::ValuesIn(kTools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
