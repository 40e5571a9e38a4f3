// setupc: renames the workstation's end of a virtual pair. The server
// publishes the partner end of pair n ("CNCBn" on its side, "CNCAn" on the
// workstation's) as ports/COMm in its data directory; the settings tab runs
//   setupc change CNCAn PortName=COMm
// in that directory when the operator picks another workstation port. A pair
// that is not open has no link to rename: the server publishes the name
// from its settings when it next opens the pair, so nothing is kept here.
//
//   setupc [--dir DIR] change CNCAn PortName=COMm    n 0..7, m 1..255
//   setupc [--dir DIR] list
//
// Exit codes: 0 done, 1 the change could not be made, 2 bad arguments.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "net/PortsDirectory.h"

namespace lorvex {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::string_view kPartnerPrefix = "CNCA";
constexpr std::string_view kPortNameKey = "PortName=";

constexpr const char* kUsage =
    "usage: setupc [--dir DIR] change CNCAn PortName=COMm   (n 0..7, m 1..255)\n"
    "       setupc [--dir DIR] list\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "setupc: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

// The pair index of "CNCA0".."CNCA7", else -1.
int PartnerPairIndex(std::string_view text) {
  if (text.size() != kPartnerPrefix.size() + 1 || text.substr(0, kPartnerPrefix.size()) != kPartnerPrefix)
    return -1;
  return TPortsDirectory::PairIndex("CNCB" + std::string(1, text.back()));
}

std::string PartnerName(int index) { return std::string(kPartnerPrefix) + static_cast<char>('0' + index); }

int Change(const TPortsDirectory& dir, std::string_view pairArg, std::string_view nameArg) {
  int index = PartnerPairIndex(pairArg);
  if (index < 0)
    return Usage("bad port \"" + std::string(pairArg) + "\": expected CNCA0 to CNCA7");
  if (nameArg.substr(0, kPortNameKey.size()) != kPortNameKey)
    return Usage("bad parameter \"" + std::string(nameArg) + "\": expected PortName=COMm");
  std::string newName(nameArg.substr(kPortNameKey.size()));
  if (!TPortsDirectory::IsPartnerName(newName))
    return Usage("bad port name \"" + newName + "\": expected COM1 to COM255");

  bool pairOpen = false;
  std::string error = dir.RenamePartner(index, newName, pairOpen);
  if (!error.empty()) {
    std::fprintf(stderr, "setupc: %s: %s\n", PartnerName(index).c_str(), error.c_str());
    return kExitFailed;
  }
  if (pairOpen)
    std::printf("%s PortName=%s\n", PartnerName(index).c_str(), newName.c_str());
  else
    std::printf("%s: not open, nothing to rename\n", PartnerName(index).c_str());
  return kExitDone;
}

int List(const TPortsDirectory& dir) {
  std::vector<TPairStatus> pairs;
  if (std::string error = dir.ListPairs(pairs); !error.empty()) {
    std::fprintf(stderr, "setupc: %s\n", error.c_str());
    return kExitFailed;
  }
  for (const TPairStatus& p : pairs) {
    std::string line = PartnerName(p.index) + " PortName=" + p.record.partnerName + " " +
                       dir.EntryPath(p.record.partnerName);
    line += p.open ? " -> " + p.record.target : std::string(" (left by a closed program)");
    std::printf("%s\n", line.c_str());
  }
  return kExitDone;
}

int Run(const std::vector<std::string_view>& args) {
  std::size_t i = 0;
  std::string dataDir = ".";
  if (i < args.size() && args[i] == "--dir") {
    if (i + 1 >= args.size() || args[i + 1].empty()) return Usage("--dir needs a directory");
    dataDir = std::string(args[i + 1]);
    i += 2;
  }
  if (i >= args.size()) return Usage("no command");
  std::string_view command = args[i++];
  const std::size_t rest = args.size() - i;
  TPortsDirectory dir(dataDir);
  if (command == "change") {
    if (rest != 2) return Usage("change needs CNCAn and PortName=COMm");
    return Change(dir, args[i], args[i + 1]);
  }
  if (command == "list") {
    if (rest != 0) return Usage("list takes no arguments");
    return List(dir);
  }
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  return Usage("unknown command \"" + std::string(command) + "\"");
}

}  // namespace
}  // namespace lorvex

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return lorvex::Run(args);
}
