#include "tools/devsim/ServiceResponder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Crc8.h"
#include "tools/common/NumberText.h"

namespace lorvex::devsim {

namespace {

constexpr uint8_t kPlainService = 0xEF;
constexpr uint8_t kPlainCommand = 0xFE;
constexpr uint8_t kMarker = 0x55;
constexpr uint8_t kCodeUser = 1;
constexpr uint8_t kCodePassword = 2;
constexpr uint8_t kCodeVersions = 21;
constexpr uint8_t kRefused = 0x80;

// Firmware versions the simulated devices report.
constexpr uint8_t kVersion87J60[2] = {2, 5};
constexpr uint8_t kVersionMain[2] = {3, 7};

std::string_view TextOf(std::span<const uint8_t> request) {
  const std::size_t size = request[1] >= 3 ? request[1] - 3u : 0u;
  return {reinterpret_cast<const char*>(request.data() + 4), size};
}

}  // namespace

std::vector<TServiceOption> ServiceOptions(TServiceResponderOptions& o) {
  return {
      {"--service", false,
       [&o](std::string_view) {
         o.enabled = true;
         return std::string{};
       }},
      {"--service-silent", false,
       [&o](std::string_view) {
         o.enabled = o.silent = true;
         return std::string{};
       }},
      {"--version-length", true,
       [&o](std::string_view v) {
         o.enabled = true;
         if (v != "5" && v != "9") return std::string("--version-length needs 5 or 9");
         o.versionLength = v == "5" ? 5 : 9;
         return std::string{};
       }},
      {"--chip", true,
       [&o](std::string_view v) {
         o.enabled = true;
         uint64_t n = 0;
         if (!tools::ParseUnsigned(v, 255, n)) return std::string("--chip needs a number 0..255");
         o.chip = static_cast<uint8_t>(n);
         return std::string{};
       }},
      {"--service-access", true,
       [&o](std::string_view v) {
         o.enabled = true;
         if (v == "check") o.access = TAccessMode::Check;
         else if (v == "refuse") o.access = TAccessMode::Refuse;
         else if (v == "silent") o.access = TAccessMode::Silent;
         else return std::string("--service-access needs check, refuse or silent");
         return std::string{};
       }},
      {"--credentials", true,
       [&o](std::string_view v) {
         o.enabled = true;
         std::string e = ReadCredentialsFile(std::string(v), o.user, o.password);
         o.haveCredentials = e.empty();
         return e;
       }},
  };
}

std::string ServiceHelpText() {
  return R"(
Remote service (answers to the server's service requests)
  --service                answer service requests: the version query and the
                           access check (on by any option below)
  --version-length 5|9     form of the version reply (9); the short form
                           carries no chip type
  --chip N                 main controller type in the long version reply:
                           0 4620, 1 67k22, 2 46k22, other values as given (0)
  --credentials FILE       the devices' user name and password, two lines of
                           a file that group and others cannot read
  --service-access check|refuse|silent
                           check the pair against --credentials, or the
                           store's pair once a device has one (without it
                           every pair is refused), refuse every pair (0x81,
                           0x82), or leave the access check unanswered (check)
  --service-silent         leave every service request unanswered
)";
}

std::string ReadCredentialsFile(const std::string& path, std::string& user, std::string& password) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "--credentials " + path + ": " + std::strerror(errno);
  struct stat st {};
  std::string text;
  std::string error;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "--credentials " + path + " is not a regular file";
  } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = "--credentials " + path + " is open to group or others (chmod 600 it)";
  } else {
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= 256)
      text.append(buf, static_cast<std::size_t>(n));
    if (n < 0 || text.size() > 256) error = "--credentials " + path + " is unreadable or too long";
  }
  ::close(fd);
  if (!error.empty()) return error;
  const std::size_t nl = text.find('\n');
  user = text.substr(0, nl);
  password = nl == std::string::npos ? "" : text.substr(nl + 1);
  if (const std::size_t end = password.find('\n'); end != std::string::npos) password.resize(end);
  for (std::string* s : {&user, &password})
    if (!s->empty() && s->back() == '\r') s->pop_back();
  if (user.empty() || password.empty() || user.size() > 16 || password.size() > 16)
    return "--credentials " + path + " needs a user name and a password of 1..16 bytes";
  return {};
}

TServiceResponder::TServiceResponder(const TServiceResponderOptions& options) : options_(options) {
  RegisterHandlers();
}

TServiceResponder::TBytes TServiceResponder::Reply(uint8_t code, std::span<const uint8_t> data) {
  TBytes f(data.size() + 5, 0);
  f[0] = kPlainService;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = kMarker;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  SetFrameCrc(f);
  return f;
}

void TServiceResponder::RegisterHandlers() {
  const TServiceResponderOptions& o = options_;
  Add(kCodeVersions, [this, &o](std::span<const uint8_t>) -> std::optional<TBytes> {
    const uint8_t j60[2] = {own_ ? own_->j60Version : kVersion87J60[0], own_ ? uint8_t{0} : kVersion87J60[1]};
    const uint8_t main[2] = {own_ ? own_->mainVersion : kVersionMain[0], own_ ? uint8_t{0} : kVersionMain[1]};
    if (o.versionLength == 5) {
      const uint8_t d[] = {j60[0], main[0]};
      return Reply(kCodeVersions, d);
    }
    const uint8_t d[] = {j60[0], main[0], j60[1], main[1], 0, o.chip};
    return Reply(kCodeVersions, d);
  });
  auto access = [this, &o](uint8_t code, const std::string TServiceResponderOptions::*expected) {
    return [this, &o, code, expected](std::span<const uint8_t> request) -> std::optional<TBytes> {
      if (o.access == TAccessMode::Silent) return std::nullopt;
      const std::string_view want =
          own_ ? (code == kCodeUser ? own_->user : own_->password) : std::string_view(o.*expected);
      const bool ok = o.access == TAccessMode::Check && o.haveCredentials && TextOf(request) == want;
      return Reply(ok ? code : static_cast<uint8_t>(code | kRefused));
    };
  };
  Add(kCodeUser, access(kCodeUser, &TServiceResponderOptions::user));
  Add(kCodePassword, access(kCodePassword, &TServiceResponderOptions::password));
}

bool TServiceResponder::Handle(std::span<const uint8_t> datagram, TBytes& reply, const TOwn* own) {
  reply.clear();
  if (!options_.enabled || datagram.size() < 5) return false;
  if ((datagram[0] != kPlainService && datagram[0] != kPlainCommand) || datagram[2] != kMarker)
    return false;
  const std::size_t size = static_cast<std::size_t>(datagram[1]) + 2;
  if (size > datagram.size() || !FrameValid(datagram.first(size))) return false;
  auto it = handlers_.find(datagram[3]);
  if (it == handlers_.end()) return false;
  ++requests_;
  if (options_.silent) return true;
  own_ = own;
  if (auto r = it->second(datagram.first(size))) reply = std::move(*r);
  own_ = nullptr;
  return true;
}

}  // namespace lorvex::devsim
