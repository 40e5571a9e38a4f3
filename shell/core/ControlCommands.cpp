#include "shell/core/ControlCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "configurator/ConfigCommands.h"
#include "configurator/RadioCommands.h"
#include "service/AccessCheck.h"
#include "service/DeviceCredentials.h"
#include "service/NetSettings.h"
#include "service/firmware/Firmware4620.h"
#include "service/firmware/Firmware87J60.h"
#include "service/EngineServiceTransport.h"
#include "shell/core/ServerCore.h"

namespace lorvex::control {

namespace {


// Message lines of a procedure go to the connection as they happen.
class TConnectionMessages final : public service::IServiceMessages {
 public:
  explicit TConnectionMessages(TControlConnection& c) : c_(c) {}
  void Message(std::string_view line) override {
    c_.Message(line);
    lines.emplace_back(line);
  }
  std::vector<std::string> lines;  // for the JSON answer

 private:
  TControlConnection& c_;
};

// The host's pump; a peer that goes away aborts the procedure.
class TConnectionPump final : public service::IServicePump {
 public:
  TConnectionPump(service::IServicePump& inner, TControlConnection& c, TServiceState& s)
      : inner_(inner), c_(c), s_(s) {}
  uint64_t NowMs() override { return inner_.NowMs(); }
  void PumpOnce() override {
    inner_.PumpOnce();
    if (c_.PeerGone()) s_.ServiceAbort.store(true, std::memory_order_release);
  }

 private:
  service::IServicePump& inner_;
  TControlConnection& c_;
  TServiceState& s_;
};

std::string ConsoleText(const std::array<uint8_t, 3>& n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u/%u/%u", n[0], n[1], n[2]);
  return buf;
}


std::string EditionName(const TEdition& e) {
  std::string name = e.Installer() ? "installer" : e.Manufacturer() ? "manufacturer" : "standard";
  if (e.CheckSurgard) name += "+surgard";
  return name;
}

// The three blocks of named settings, each its own operation.
enum class TBlock : uint8_t { Net, Sms, Ntp };

constexpr std::string_view kNtpNames[] = {"ntpServer", "timeRegion", "ownBalance1",
                                          "ownBalance2", "balance1", "balance2"};

TBlock BlockOf(std::string_view name) {
  for (std::string_view n : kNtpNames)
    if (n == name) return TBlock::Ntp;
  if (name.starts_with("sms") || name.starts_with("phone") || name == "autonomous" ||
      name == "armOnlyAfterAlarm")
    return TBlock::Sms;
  return TBlock::Net;
}

std::string_view BlockWord(TBlock b) { return b == TBlock::Net ? "net" : b == TBlock::Sms ? "sms" : "time"; }

// "get", or "set" and name=value pairs of the block's own fields.
std::string CheckSettingsArgs(TBlock block, const TControlRequest& r) {
  const std::string usage = std::string(BlockWord(block)) + " get | " + std::string(BlockWord(block)) +
                            " set NAME=VALUE...";
  if (r.args[0] == "get") return r.args.size() == 1 ? std::string() : usage;
  if (r.args[0] != "set" || r.args.size() < 2) return usage;
  std::vector<std::string_view> seen;
  for (std::size_t i = 1; i < r.args.size(); ++i) {
    const std::string& a = r.args[i];
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return "not NAME=VALUE: " + a;
    const std::string_view name = std::string_view(a).substr(0, eq);
    if (BlockOf(name) != block)
      return std::string(name) + " is not a field of " + std::string(BlockWord(block));
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return std::string(name) + " given twice";
    seen.push_back(name);
  }
  return {};
}

// Reads all blocks first, so that a write changes only the fields named.
TExit RunSettings(TBlock block, TOperationCall& c) {
  service::TNetSettings settings(c.exchange);
  if (settings.Read() != service::TNetOutcome::Done) return TExit::Refused;
  if (block != TBlock::Net && !settings.SmsSupported()) {
    c.exchange.Message("the device has no " + std::string(BlockWord(block)) + " settings");
    return TExit::Refused;
  }
  const auto& args = c.request.args;
  if (args[0] == "get") {
    for (service::TNamedField& f : service::NamedFields(settings))
      if (BlockOf(f.name) == block) c.data.push_back(std::move(f));
    return TExit::Ok;
  }
  // The MAC address is written only when the file changes it.
  std::string macBefore;
  for (const service::TNamedField& f : service::NamedFields(settings))
    if (f.name == "mac") macBefore = f.value;
  bool mac = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::size_t eq = args[i].find('=');
    const std::string name = args[i].substr(0, eq);
    if (std::string e = service::SetNamedField(settings, name, std::string_view(args[i]).substr(eq + 1));
        !e.empty()) {
      c.error = e;
      return TExit::Usage;
    }
    mac = mac || (name == "mac" && std::string_view(args[i]).substr(eq + 1) != macBefore);
  }
  // The command asked for the write itself: the window's question is shown
  // and taken as yes.
  const auto confirm = [&](std::string_view, std::string_view text) {
    c.exchange.Message(text);
    return true;
  };
  return settings.Write(mac, confirm) == service::TNetOutcome::Done ? TExit::Ok : TExit::Refused;
}

std::string CheckFirmwarePath(const TControlRequest& r) {
  return r.args[0].starts_with("/") ? std::string() : "the firmware file is named by an absolute path";
}

// Progress as a line at every tenth of the file, not one per block.
service::firmware::TProgressFn ProgressLines(service::TServiceExchange& exchange) {
  return [&exchange, shown = -1](std::size_t done, std::size_t total) mutable {
    if (total == 0) return;
    const int tenth = static_cast<int>(done * 10 / total);
    if (tenth == shown) return;
    shown = tenth;
    exchange.Message("progress " + std::to_string(done) + "/" + std::to_string(total));
  };
}

using TLoading = bool (*)(service::TServiceExchange&, const std::string&,
                          const service::firmware::TFirmwareOptions&);

// The boot loader is reached at the device's recorded address.
TExit RunUpdate(TOperationCall& c, TLoading loading) {
  if (!c.recordedPeer) {
    c.exchange.Message("the device has no recorded address");
    return TExit::Refused;
  }
  c.exchange.State().SetTarget(*c.recordedPeer);
  service::firmware::TFirmwareOptions options;
  options.manufacturer = c.manufacturer;
  options.progress = ProgressLines(c.exchange);
  return loading(c.exchange, c.request.args[0], options) ? TExit::Ok : TExit::Refused;
}

// The radio extension's operations: the word after "radio", then its own
// arguments.
constexpr std::string_view kRadioUsage =
    "radio read | radio state | radio bind [detectors|interfaces] | radio remove ROW | radio remove-all | "
    "radio params network=N letter=L protocol=new|old checkin=I missed=M (Rielta) | "
    "radio params letter=L period=P (Astra)";

// A decimal number of at most three digits within [low, high].
std::optional<int> SmallNumber(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int v = 0;
  for (char ch : text) v = v * 10 + (ch - '0');
  if (v < low || v > high) return std::nullopt;
  return v;
}

struct TRadioParam {
  std::string_view name;
  int low, high;
  bool rielta, astra;
};
// The ranges of the network windows; the letter's range is the kind's.
constexpr TRadioParam kRadioParams[] = {
    {"network", 1, 126, true, false}, {"protocol", 0, 1, true, false}, {"checkin", 0, 5, true, false},
    {"missed", 1, 15, true, false},   {"period", 18, 240, false, true},
};

// The operation the arguments name, or the usage error.
std::string ParseRadio(const TControlRequest& r, configurator::TRadioOperation& op) {
  using configurator::TRadioOp;
  const auto& a = r.args;
  const std::string& word = a[0];
  if (word == "read" || word == "state" || word == "remove-all") {
    if (a.size() != 1) return std::string(kRadioUsage);
    op.op = TRadioOp::RemoveAll;
    return {};
  }
  if (word == "bind") {
    if (a.size() > 2 || (a.size() == 2 && a[1] != "detectors" && a[1] != "interfaces"))
      return std::string(kRadioUsage);
    op.op = a.size() == 2 && a[1] == "interfaces" ? TRadioOp::BindInterfaces : TRadioOp::BindDetectors;
    return {};
  }
  if (word == "remove") {
    if (a.size() != 2) return std::string(kRadioUsage);
    const std::optional<int> row = SmallNumber(a[1], 1, configurator::kRadioSlots);
    if (!row) return "radio remove takes a table row 1.." + std::to_string(configurator::kRadioSlots);
    op.op = TRadioOp::Remove;
    op.row = *row;
    return {};
  }
  if (word != "params" || a.size() < 2) return std::string(kRadioUsage);
  op.op = TRadioOp::Network;
  std::vector<std::string_view> seen;
  bool rielta = false, astra = false;
  std::string_view letter;
  for (std::size_t i = 1; i < a.size(); ++i) {
    const std::size_t eq = a[i].find('=');
    if (eq == std::string::npos || eq == 0) return "not NAME=VALUE: " + a[i];
    const std::string_view name = std::string_view(a[i]).substr(0, eq);
    const std::string_view value = std::string_view(a[i]).substr(eq + 1);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return std::string(name) + " given twice";
    seen.push_back(name);
    if (name == "letter") {
      letter = value;
      continue;
    }
    const TRadioParam* param = nullptr;
    for (const TRadioParam& p : kRadioParams)
      if (p.name == name) param = &p;
    if (!param) return std::string(name) + " is not a radio network parameter";
    rielta = rielta || param->rielta;
    astra = astra || param->astra;
    std::optional<int> v;
    if (name == "protocol")
      v = value == "new" ? std::optional<int>(1) : value == "old" ? std::optional<int>(0) : std::nullopt;
    else
      v = SmallNumber(value, param->low, param->high);
    if (!v)
      return name == "protocol" ? std::string("protocol is new or old")
                                : std::string(name) + " is a number " + std::to_string(param->low) + ".." +
                                      std::to_string(param->high);
    const auto b = static_cast<uint8_t>(*v);
    if (name == "network") op.network = b;
    if (name == "protocol") op.newProtocol = b != 0;
    if (name == "checkin") op.checkInItem = b;
    if (name == "missed") op.missed = b;
    if (name == "period") op.period = b;
  }
  const std::size_t need = rielta ? 5 : 2;
  if (rielta == astra || letter.empty() || seen.size() != need)
    return "radio params takes network=, letter=, protocol=, checkin= and missed= (Rielta) "
           "or letter= and period= (Astra), all of them";
  const std::optional<int> l = SmallNumber(letter, 1, rielta ? 4 : 3);
  if (!l) return std::string("letter is a number 1..") + (rielta ? "4" : "3");
  op.letter = static_cast<uint8_t>(*l);
  return {};
}

std::string CheckRadioArgs(const TControlRequest& r) {
  configurator::TRadioOperation op;
  return ParseRadio(r, op);
}

std::string KindWord(configurator::TRadioKind k) { return k == configurator::TRadioKind::Rielta ? "rielta" : "astra"; }

// The listing as fields and one line or object per bound device.
void PutListing(const configurator::TRadioListing& l, bool state, TOperationCall& c) {
  const auto number = [](int v) { return std::to_string(v); };
  c.data.push_back({"kind", false, KindWord(l.kind)});
  if (l.kind == configurator::TRadioKind::Rielta) {
    c.data.push_back({"network", false, number(l.network)});
    c.data.push_back({"letter", false, number(l.letter)});
    c.data.push_back({"protocol", false, l.newProtocol ? "new" : "old"});
    c.data.push_back({"checkin", false, number(l.checkInItem)});
    c.data.push_back({"missed", false, number(l.missed)});
    c.data.push_back({"controlPeriod", false, l.controlPeriod});
  } else {
    c.data.push_back({"letter", false, number(l.letter)});
    c.data.push_back({"period", false, number(l.period)});
  }
  c.listName = "devices";
  for (const configurator::TRadioListing::TDevice& d : l.devices) {
    std::string line = "device: " + number(d.row) + "\t" + d.type + "\t" + d.name + "\t" + d.channel + "\t" +
                       d.section + "\t" + d.zone;
    std::string json = "{\"row\": " + number(d.row) + ", \"type\": " + JsonString(d.type) +
                       ", \"name\": " + JsonString(d.name) + ", \"channel\": " + JsonString(d.channel) +
                       ", \"section\": " + JsonString(d.section) + ", \"zone\": " + JsonString(d.zone) +
                       ", \"owner\": " + JsonString(d.owner);
    if (state) {
      line += "\t" + d.marks + "\t" + d.level + "\t" + d.triggers;
      json += ", \"marks\": " + JsonString(d.marks) + ", \"level\": " + JsonString(d.level) +
              ", \"triggers\": " + JsonString(d.triggers);
    }
    c.listLines.push_back(std::move(line));
    c.listJson.push_back(json + "}");
  }
}

TExit RunRadio(TOperationCall& c) {
  configurator::TRadioOperation op;
  if (std::string e = ParseRadio(c.request, op); !e.empty()) {
    c.error = e;
    return TExit::Usage;
  }
  c.configFrames.Clear();
  const std::string console = ConsoleText(*c.request.device);
  const std::string& word = c.request.args[0];
  configurator::TRadioListing out;
  const int status = word == "read"    ? configurator::RadioRead(c.exchange, c.configFrames, console, out)
                     : word == "state" ? configurator::RadioState(c.exchange, c.configFrames, console, out)
                                       : configurator::RadioOperate(c.exchange, c.configFrames, console, op, out);
  if (status == configurator::kConfigOk) {
    PutListing(out, word == "state", c);
    return TExit::Ok;
  }
  if (status == configurator::kConfigBadInput) {
    // Only the extension tells which operations and parameters it takes.
    const std::string kind = KindWord(out.kind);
    c.error = word == "remove" ? "no device in row " + c.request.args[1]
                               : "the " + kind + " extension does not take radio " + word +
                                     (word == "params" || word == "bind" ? " with these arguments" : "");
    return TExit::Usage;
  }
  return TExit::Refused;
}
}  // namespace

const TControlCommands::TVerb TControlCommands::kVerbs[] = {
    {"status", false, false, 0, 0, &TControlCommands::Status},
    {"devices", false, false, 0, 0, &TControlCommands::Devices},
    {"events", false, false, 0, 3, &TControlCommands::Events},
    {"service", true, true, 0, 0, &TControlCommands::Service},
    {"emergency-87j60", false, false, 1, 1, &TControlCommands::Emergency},
    {"emergency-4620", false, false, 1, 1, &TControlCommands::Emergency},
};

std::span<const TServiceOperation> TControlCommands::Operations() {
  static const TServiceOperation kOperations[] = {
      {"versions", 0, 0, false, nullptr,
       [](TOperationCall& c) { return c.exchange.QueryVersions() ? TExit::Ok : TExit::Refused; }},
      {"credentials-change", 0, 0, true,
       [](const TControlRequest& r) -> std::string {
         if (r.newUser.empty() || r.newPassword.empty()) return "credentials-change needs a new user name and password";
         if (auto problem = service::CheckNewCredentials(r.newUser, r.newPassword)) return std::string(problem->message);
         return {};
       },
       [](TOperationCall& c) {
         return service::ChangeCredentials(c.exchange, c.request.newUser, c.request.newPassword, c.debug)
                    ? TExit::Ok
                    : TExit::Refused;
       }},
      {"ident", 1, 2, false,
       [](const TControlRequest& r) -> std::string {
         if (r.args[0] == "read" && r.args.size() == 1) return {};
         if (r.args[0] == "write" && r.args.size() == 2) {
           if (!service::IdentFromText(r.args[1])) return "ident write needs a number 0..65535";
           return {};
         }
         return "ident read | ident write N";
       },
       [](TOperationCall& c) {
         const auto& a = c.request.args;
         if (a[0] == "write")
           return service::WriteIdent(c.exchange, *service::IdentFromText(a[1])) ? TExit::Ok : TExit::Refused;
         const std::optional<uint16_t> ident = service::ReadIdent(c.exchange);
         if (!ident) return TExit::Refused;
         c.data.push_back({"ident", false, std::to_string(*ident)});
         return TExit::Ok;
       }},
      {"restart", 0, 0, false, nullptr,
       [](TOperationCall& c) {
         service::TNetSettings settings(c.exchange);
         settings.Restart();
         return TExit::Ok;
       }},
      {"config", 2, 2, false,
       [](const TControlRequest& r) -> std::string {
         if ((r.args[0] != "read" && r.args[0] != "write") || !r.args[1].starts_with("/"))
           return "config read --out FILE.dat | config write FILE.dat (an absolute path)";
         return {};
       },
       [](TOperationCall& c) {
         c.configFrames.Clear();
         const std::string console = ConsoleText(*c.request.device);
         const int status =
             c.request.args[0] == "read"
                 ? configurator::ConfigReadToFile(c.exchange, c.configFrames, console, c.request.args[1])
                 : configurator::ConfigWriteFromFile(c.exchange, c.configFrames, console, c.request.args[1]);
         if (status == configurator::kConfigOk) return TExit::Ok;
         if (status == configurator::kConfigBadInput) {
           c.error = "the configuration file cannot be used";
           return TExit::Usage;
         }
         return TExit::Refused;
       }},
      {"update-87j60", 1, 1, false, CheckFirmwarePath,
       [](TOperationCall& c) { return RunUpdate(c, &service::firmware::Load87J60); }},
      {"update-4620", 1, 1, false, CheckFirmwarePath,
       [](TOperationCall& c) { return RunUpdate(c, &service::firmware::Update4620); }},
      {"radio", 1, 6, false, CheckRadioArgs, RunRadio},
      {"net", 1, kMaxArgs, false, [](const TControlRequest& r) { return CheckSettingsArgs(TBlock::Net, r); },
       [](TOperationCall& c) { return RunSettings(TBlock::Net, c); }},
      {"sms", 1, kMaxArgs, false, [](const TControlRequest& r) { return CheckSettingsArgs(TBlock::Sms, r); },
       [](TOperationCall& c) { return RunSettings(TBlock::Sms, c); }},
      {"time", 1, kMaxArgs, false, [](const TControlRequest& r) { return CheckSettingsArgs(TBlock::Ntp, r); },
       [](TOperationCall& c) { return RunSettings(TBlock::Ntp, c); }},
  };
  return kOperations;
}

TControlCommands::TControlCommands(TServerCore& core, service::IServicePump& pump)
    : core_(core), pump_(pump) {}

void TControlCommands::Handle(const TControlRequest& r, TControlConnection& c) {
  for (const TVerb& v : kVerbs) {
    if (v.name != r.verb) continue;
    if (v.device != r.device.has_value()) {
      c.Finish(TExit::Usage, v.device ? "this verb needs a device" : "this verb takes no device");
      return;
    }
    if (!v.device && (r.args.size() < v.minArgs || r.args.size() > v.maxArgs)) {
      c.Finish(TExit::Usage, v.maxArgs ? "wrong number of arguments" : "this verb takes no arguments");
      return;
    }
    if (!v.credentials && (!r.newUser.empty() || !r.newPassword.empty())) {
      c.Finish(TExit::Usage, "this verb takes no credentials");
      return;
    }
    const bool hasCredentials = !r.user.empty() || !r.password.empty();
    if (!v.credentials && hasCredentials) {
      c.Finish(TExit::Usage, "this verb takes no credentials");
      return;
    }
    (this->*v.run)(r, c);
    if (!c.Finished()) c.Finish(TExit::Ok);
    return;
  }
  c.Finish(TExit::Usage, "unknown verb");
}

void TControlCommands::Status(const TControlRequest& r, TControlConnection& c) {
  if (!r.operation.empty()) return c.Finish(TExit::Usage, "status takes no operation");
  TEngine& engine = core_.Engine();
  const std::size_t registered = engine.DeviceRows().size();
  std::vector<std::pair<std::string, std::string>> items;
  items.emplace_back("edition", EditionName(core_.Edition()));
  for (uint8_t i = 0; i < 3; ++i) {
    TUdpListener& l = core_.Listeners().Listener(i);
    items.emplace_back("interface" + std::to_string(i + 1),
                       l.Active() ? "active port " + std::to_string(l.LocalPort()) : "inactive");
  }
  items.emplace_back("workstation", core_.WorkstationPortOpen() ? "open" : "closed");
  items.emplace_back("surgard", engine.SurGardRunning.load() ? "running" : "off");
  items.emplace_back("devices", std::to_string(registered));
  const auto holder = core_.ServiceSession().Holder();
  items.emplace_back("service", holder ? *holder : "none");
  if (r.json) {
    std::string doc = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) doc += ", ";
      doc += JsonString(items[i].first) + ": " + JsonString(items[i].second);
    }
    c.Data(doc + "}");
    return;
  }
  for (const auto& [k, v] : items) c.Data(k + ": " + v);
}

void TControlCommands::Devices(const TControlRequest& r, TControlConnection& c) {
  if (!r.operation.empty()) return c.Finish(TExit::Usage, "devices takes no operation");
  const std::vector<DeviceRow> rows = core_.Engine().DeviceRows();
  if (!r.json) {
    for (const DeviceRow& row : rows)
      c.Data(row.cols[0] + "\t" + row.cols[1] + "\t" + row.cols[2] + "\t" + row.cols[3] + "\t" +
             (row.cols[4].empty() ? "0" : "1"));
    return;
  }
  // One device a line, so that a full table streams rather than growing one
  // line of megabytes.
  c.Data("[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DeviceRow& row = rows[i];
    c.Data("  {\"address\": " + JsonString(row.cols[0]) +
           ", \"port\": " + std::to_string(std::strtoul(row.cols[1].c_str(), nullptr, 10)) +
           ", \"console\": " + JsonString(row.cols[2]) +
           ", \"cell\": " + std::to_string(std::strtoul(row.cols[3].c_str(), nullptr, 10)) +
           ", \"disabled\": " + (row.cols[4].empty() ? "false" : "true") + "}" +
           (i + 1 < rows.size() ? "," : ""));
  }
  c.Data("]");
}

namespace {

std::string LocalTime(int64_t ms) {
  if (ms <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string CodeText(uint8_t code) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", code);
  return buf;
}

}  // namespace

// The journal as it stands on disk, oldest first. Read through the
// journal's own reading connection, never under Lock.
void TControlCommands::Events(const TControlRequest& r, TControlConnection& c) {
  if (!r.operation.empty()) return c.Finish(TExit::Usage, "events takes no operation");
  std::string error;
  const std::optional<TEventsQuery> q = ParseEventsQuery(r.args, error);
  if (!q) return c.Finish(TExit::Usage, error);
  const TJournal* journal = core_.Journal();
  if (!journal)
    return c.Finish(TExit::Refused, "the event journal is off ([Journal] Enabled=0, or it could not be opened)");
  THistoryFilter filter;
  filter.console = q->device;
  filter.since = q->sinceMs;
  filter.undeliveredOnly = q->undelivered;
  std::vector<TJournalEntry> entries;
  if (!journal->History(filter, entries, error))
    return c.Finish(TExit::Refused, "the event journal cannot be read: " + error);
  if (!r.json) {
    for (const TJournalEntry& e : entries)
      c.Data(LocalTime(e.enteredAt) + "\t" + ConsoleText(e.console) + "\t" + JournalKindName(e.kind) +
             "\t" + CodeText(e.Code()) + "\t" + HexBytes(e.frame) + "\t" + JournalStateName(e.state) +
             "\t" + std::to_string(e.retransmissions));
    return;
  }
  // One entry a line, as for the devices.
  c.Data("[");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TJournalEntry& e = entries[i];
    c.Data("  {\"id\": " + std::to_string(e.id) + ", \"time\": " + JsonString(LocalTime(e.enteredAt)) +
           ", \"entered_ms\": " + std::to_string(e.enteredAt) +
           ", \"device\": " + JsonString(ConsoleText(e.console)) + ", \"cell\": " + std::to_string(e.cell) +
           ", \"kind\": " + JsonString(JournalKindName(e.kind)) + ", \"code\": " + JsonString(CodeText(e.Code())) +
           ", \"frame\": " + JsonString(HexBytes(e.frame)) + ", \"state\": " + JsonString(JournalStateName(e.state)) +
           ", \"delivered_ms\": " + std::to_string(e.deliveredAt) +
           ", \"acknowledged_ms\": " + std::to_string(e.acknowledgedAt) +
           ", \"gave_up_ms\": " + std::to_string(e.gaveUpAt) +
           ", \"retransmissions\": " + std::to_string(e.retransmissions) + "}" +
           (i + 1 < entries.size() ? "," : ""));
  }
  c.Data("]");
}

void TControlCommands::Service(const TControlRequest& r, TControlConnection& c) {
  const TServiceOperation* op = nullptr;
  for (const TServiceOperation& o : Operations())
    if (o.name == r.operation) op = &o;
  if (!op) return c.Finish(TExit::Usage, "unknown service operation");
  if (r.args.size() < op->minArgs || r.args.size() > op->maxArgs)
    return c.Finish(TExit::Usage, "wrong number of arguments for " + std::string(op->name));
  if (r.user.empty() || r.password.empty())
    return c.Finish(TExit::Usage, "service needs a user name and a password");
  if (!op->newCredentials && (!r.newUser.empty() || !r.newPassword.empty()))
    return c.Finish(TExit::Usage, std::string(op->name) + " takes no new credentials");
  if (op->check)
    if (std::string e = op->check(r); !e.empty()) return c.Finish(TExit::Usage, e);

  TEngine& engine = core_.Engine();
  TServiceState& state = engine.Service();
  service::TEngineServiceTransport transport(engine);
  const auto& n = *r.device;
  const std::optional<uint16_t> cell = transport.FindCell(n[0], n[1], n[2]);
  if (!cell) return c.Finish(TExit::Usage, "device " + ConsoleText(n) + " is not registered");

  service::TServiceSession& session = core_.ServiceSession();
  if (!session.TryAcquire(service::kHolderControl)) {
    const auto holder = session.Holder();
    return c.Finish(TExit::Usage,
                    "refused: a device is already under service (" + holder.value_or("?") + ")");
  }
  const std::optional<uint16_t> previous = state.DeviceUnderService();
  state.SetDeviceUnderService(*cell);
  state.ServiceAbort.store(false, std::memory_order_release);

  TConnectionMessages messages(c);
  TConnectionPump pump(pump_, c, state);
  service::TServiceExchange exchange(state, transport, pump, messages);

  // The workstation learns that service starts, and is given the time to
  // report it before the exchange begins.
  transport.SetServiceNotice(*cell, 1);
  if (core_.WorkstationPortOpen()) {
    const uint64_t start = pump.NowMs();
    while (transport.ServiceNotice(*cell) == 1 && pump.NowMs() - start < kNoticeWaitMs &&
           !state.ServiceAbort.load(std::memory_order_acquire))
      pump.PumpOnce();
  }

  const bool debug = core_.Settings().debugMode.load(std::memory_order_relaxed);
  TOperationCall call{exchange, r, debug, core_.ConfigFrames(), transport.RecordedPeer(*cell),
                      core_.Edition().Manufacturer(), {}, {}, {}, {}, {}};
  bool granted = false;
  TExit result = TExit::Refused;
  if (!state.ServiceAbort.load(std::memory_order_acquire)) {
    granted = service::CheckAccess(exchange, r.user, r.password, debug);
    if (granted) result = op->run(call);
  }
  const bool ok = result == TExit::Ok;

  // As when the window closes: any wait ends, the workstation learns that
  // service is over.
  state.ServiceAbort.store(true, std::memory_order_release);
  transport.SetServiceNotice(*cell, 2);
  state.SetDeviceUnderService(previous);
  session.Release();
  if (r.json) {
    std::string doc = "{\"device\": " + JsonString(ConsoleText(n)) +
                      ", \"operation\": " + JsonString(op->name) +
                      ", \"granted\": " + (granted ? "true" : "false") +
                      ", \"succeeded\": " + (ok ? "true" : "false") +
                      ", \"chip\": " + std::to_string(state.ChipType.load()) + ", \"lines\": [";
    for (std::size_t i = 0; i < messages.lines.size(); ++i)
      doc += (i ? ", " : "") + JsonString(messages.lines[i]);
    doc += "]";
    if (!call.data.empty() || !call.listName.empty()) {
      doc += ", \"data\": {";
      for (std::size_t i = 0; i < call.data.size(); ++i) {
        const service::TNamedField& f = call.data[i];
        doc += (i ? ", " : "") + JsonString(f.name) + ": " +
               (f.flag ? (f.value == "true" ? "true" : "false") : JsonString(f.value));
      }
      if (!call.listName.empty()) {
        doc += std::string(call.data.empty() ? "" : ", ") + JsonString(call.listName) + ": [";
        for (std::size_t i = 0; i < call.listJson.size(); ++i) doc += (i ? ", " : "") + call.listJson[i];
        doc += "]";
      }
      doc += "}";
    }
    c.Data(doc + "}");
  } else {
    for (const service::TNamedField& f : call.data) c.Data(f.name + ": " + f.value);
    for (const std::string& line : call.listLines) c.Data(line);
  }
  c.Finish(result, call.error);
}

// A device sitting in its boot loader at the factory address: no device
// under service and no access check, in the manufacturer edition only.
void TControlCommands::Emergency(const TControlRequest& r, TControlConnection& c) {
  if (!r.operation.empty()) return c.Finish(TExit::Usage, r.verb + " takes no operation");
  if (!core_.Edition().Manufacturer())
    return c.Finish(TExit::Usage, r.verb + " is for the manufacturer edition only");
  if (!r.args[0].starts_with("/"))
    return c.Finish(TExit::Usage, "the firmware file is named by an absolute path");
  service::TServiceSession& session = core_.ServiceSession();
  if (!session.TryAcquire(service::kHolderControl)) {
    const auto holder = session.Holder();
    return c.Finish(TExit::Usage,
                    "refused: a device is already under service (" + holder.value_or("?") + ")");
  }
  TEngine& engine = core_.Engine();
  TServiceState& state = engine.Service();
  service::TEngineServiceTransport transport(engine);
  TConnectionMessages messages(c);
  TConnectionPump pump(pump_, c, state);
  service::TServiceExchange exchange(state, transport, pump, messages);
  state.ServiceAbort.store(false, std::memory_order_release);
  service::firmware::TFirmwareOptions options;
  options.manufacturer = true;
  options.progress = ProgressLines(exchange);
  state.SetTarget(options.emergencyTarget);
  const bool ok = r.verb == "emergency-87j60"
                      ? service::firmware::EmergencyLoad87J60(exchange, r.args[0], options)
                      : service::firmware::EmergencyUpdate4620(exchange, r.args[0], options);
  state.ServiceAbort.store(true, std::memory_order_release);
  session.Release();
  c.Finish(ok ? TExit::Ok : TExit::Refused);
}

}  // namespace lorvex::control
