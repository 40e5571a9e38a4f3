// lorvex-ctl: talks to the running server through "control.sock" in its data
// directory. One request per run; the answer's lines are printed as they
// come; the exit status is the server's (0 done, 1 the device refused or
// did not answer, 2 bad usage or no server).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/core/ControlJson.h"
#include "shell/core/ControlProtocol.h"
#include "shell/core/ControlServer.h"

using namespace lorvex::control;

namespace {

// The exit status for everything that ends without a status from the server: bad usage, a failed
// step before the request, and a broken connection or answer.
constexpr int kUsage = 2;

const char kHelp[] =
    "usage: lorvex-ctl [--dir DIR] status [--json]\n"
    "       lorvex-ctl [--dir DIR] devices [--json]\n"
    "       lorvex-ctl [--dir DIR] events [--device N1/N2/N3] [--since TIME] [--undelivered] [--json]\n"
    "       lorvex-ctl [--dir DIR] service N1/N2/N3 OPERATION [ARG...] --credentials FILE|- [--json]\n"
    "       lorvex-ctl [--dir DIR] emergency-87j60|emergency-4620 FILE   (manufacturer edition)\n"
    "\n"
    "Service operations:\n"
    "  versions                       the version query\n"
    "  credentials-change --new-credentials FILE|-   the device's new user name and password\n"
    "  ident read | ident write N     the device's identifier (0..65535)\n"
    "  restart                        restart the device\n"
    "  net get | net set FILE.json    network settings\n"
    "  sms get | sms set FILE.json    SMS settings\n"
    "  time get | time set FILE.json  NTP and balance settings\n"
    "  config read --out FILE.dat     the device's configuration into a file\n"
    "  config write FILE.dat          a configuration file to a device of its type\n"
    "  update-87j60 FILE              the Ethernet controller's firmware over TFTP\n"
    "  update-4620 FILE.hex           the main controller's firmware from an Intel HEX file\n"
    "  radio read | radio state       the radio extension: kind, network parameters, bound devices\n"
    "  radio bind [detectors|interfaces] | radio remove ROW | radio remove-all (Astra)\n"
    "  radio params network=N letter=L protocol=new|old checkin=I missed=M   (Rielta)\n"
    "  radio params letter=L period=P (Astra, 10 s units)   each waits for the change\n"
    "                                 notice, reads back and lists the devices\n"
    "emergency-87j60 and emergency-4620 load a device sitting in its boot loader at\n"
    "10.0.3.1:5000, without a device under service.\n"
    "A set changes only the fields FILE.json names (an object of NAME: VALUE, or\n"
    "what get --json printed); the others are read from the device first.\n"
    "\n"
    "events lists the event journal, oldest first: time, device, kind, code, frame,\n"
    "state (queued, delivered, acknowledged, given-up, superseded, converter) and\n"
    "retransmissions, tab-separated. TIME is local time \"YYYY-MM-DD HH:MM[:SS]\" or\n"
    "a count back: 90s, 30m, 2h, 7d. --undelivered: queued, delivered and given-up\n"
    "entries only. Exit 1 when the server runs without a journal.\n"
    "\n"
    "DIR is the server's data directory (by default the directory of lorvex-ctl).\n"
    "FILE holds a user name and password on two lines and must not be readable\n"
    "by group or others; \"-\" reads the two lines from standard input.\n";

// Prints the reason and then the whole help on stderr, so stdout stays free for data. It returns
// the exit status, which lets main leave with a single return statement.
int Usage(const std::string& why) {
  std::fprintf(stderr, "lorvex-ctl: %s\n%s", why.c_str(), kHelp);
  return kUsage;
}

// Same status as Usage but without the help text: for commands that were well formed and failed on
// a file, the connection or the answer.
int Fail(const std::string& why) {
  std::fprintf(stderr, "lorvex-ctl: %s\n", why.c_str());
  return kUsage;
}

// Reads all of fd, at most `limit` bytes; false when there is more.
bool ReadAll(int fd, std::string& out, std::size_t limit) {
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any byte came; nothing is lost and the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    // The limit is tested after the append, so out can hold up to one buffer more than limit when
    // this returns false. Exactly limit bytes pass: with 256, a text of 256 bytes is accepted and
    // one of 257 is not.
    if (out.size() > limit) return false;
  }
}

// A file given on the command line, at most `limit` bytes.
std::string ReadSmallFile(const std::string& path, std::string& text, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + std::strerror(errno);
  // The result is kept so that the descriptor is closed on both outcomes. ReadAll gives false for
  // a read error as well as for too much data, hence the double wording of the message below.
  const bool ok = ReadAll(fd, text, limit);
  ::close(fd);
  return ok ? std::string() : path + " is unreadable or longer than " + std::to_string(limit) + " bytes";
}

// The two lines of a credentials file or of standard input.
std::string ReadCredentials(const std::string& source, std::string& user, std::string& password) {
  // The source is read whole first and split afterwards, so a file and standard input obey the
  // same rules for lines and sizes. The checks of owner and mode apply to a file only.
  std::string text;
  if (source == "-") {
    if (!ReadAll(STDIN_FILENO, text, 256)) return "credentials on standard input are unreadable";
  } else {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; links in
    // the directories before it are still followed.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "credentials file " + source + ": " + std::strerror(errno);
    struct stat st {};
    std::string error;
    // The checks use fstat on the open descriptor, not the path, so they describe the very file
    // that is read below even if the name is replaced meanwhile. They form one chain, so that
    // every outcome reaches the close.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      error = "credentials file " + source + " is not a regular file";
    else if (st.st_uid != ::geteuid())
      error = "credentials file " + source + " belongs to another user";
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
      error = "credentials file " + source + " is open to group or others (chmod 600 it)";
    else if (!ReadAll(fd, text, 256))
      error = "credentials file " + source + " is unreadable or too long";
    ::close(fd);
    if (!error.empty()) return error;
  }
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Three lines are enough to tell that there are too many, so the split stops there; pos then
  // shows whether text remained.
  while (pos < text.size() && lines.size() < 3) {
    std::size_t nl = text.find('\n', pos);
    // The last line needs no newline: without one, the rest of the text is taken and pos moves to
    // the end. A carriage return before the newline is dropped, so files with CRLF ends work too.
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  // One blank line after the password is tolerated. "ann\npw\n\n" has 8 bytes: pos goes 4, 7, 8,
  // the third line is empty and nothing is left, so it passes. One more newline leaves pos short
  // of the end and is refused.
  if (lines.size() > 2 && !(lines.size() == 3 && lines[2].empty() && pos >= text.size()))
    return "credentials: more than two lines";
  // An empty source gives no lines at all; both values then become empty and the checks below
  // refuse them.
  user = lines.size() > 0 ? lines[0] : "";
  password = lines.size() > 1 ? lines[1] : "";
  if (user.empty()) return "Не введен \"Пользователь\"";
  if (password.empty()) return "Не введен \"Пароль\"";
  // The sizes are bytes, not letters: nine Cyrillic letters in UTF-8 take 18 bytes.
  if (user.size() > kMaxCredentialSize || password.size() > kMaxCredentialSize)
    return "credentials: user name and password have at most 16 bytes each";
  return {};
}

// Takes the directory of the running binary from /proc, which holds even when the program was
// found through PATH or started by a symbolic link. Only if that link cannot be read is argv0
// used, resolved against the current directory.
std::string DefaultDir(const char* argv0) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0, ec);
  return exe.parent_path().string();
}

// Returns a connected socket that the caller must close, or -1 with error set; on each failure the
// descriptors opened here are closed first.
int Connect(const std::string& dir, std::string& error) {
  int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    error = "no server: data directory " + dir + ": " + std::strerror(errno);
    return -1;
  }
  // The socket's path is formed from the directory descriptor, so dirFd has to stay open until
  // connect has used the path.
  const std::string path = PathInDirFd(dirFd, kSocketName);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // sun_path is a small fixed array. At most its size less one is copied, and since the structure
  // starts zeroed, the name stays terminated.
  std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The text is built before the close calls, which could change errno.
    error = "no server runs on " + dir + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::close(dirFd);
    return -1;
  }
  ::close(dirFd);
  // A socket of another user is not ours to talk to.
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies the peer's user, so the other side cannot misstate it. The user ids must
  // be equal, which means that root too is refused when the server runs as someone else. This
  // comes before any byte is sent, as the request may carry passwords.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    error = "refused: the control socket in " + dir + " belongs to another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would end
    // the program before it could print a message. One call may take only part of the data, so the
    // loop goes on from done.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PrintLine(FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  // Flushed line by line, so that progress shows at once even when the output is a pipe, where
  // stdio would otherwise hold it back.
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string credentials;
  std::string newCredentials;
  std::string out;
  bool json = false;
  std::string eventsDevice, eventsSince;
  bool eventsUndelivered = false;
  // Whatever is not an option is collected here in order, so options may stand before, between or
  // after the words of the command.
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--dir" || a == "--credentials" || a == "--new-credentials" || a == "--out") {
      // The next argument is taken as the value whatever it looks like, which is what lets
      // "--credentials -" work. When one of these options is repeated, the last value wins.
      if (i + 1 >= argc) return Usage(std::string(a) + " needs a value");
      (a == "--dir" ? dir : a == "--credentials" ? credentials : a == "--out" ? out : newCredentials) = argv[++i];
    } else if (a.starts_with("--out=")) {
      out = a.substr(6);
    } else if (a.starts_with("--new-credentials=")) {
      newCredentials = a.substr(18);
    } else if (a.starts_with("--dir=")) {
      dir = a.substr(6);
    } else if (a.starts_with("--credentials=")) {
      credentials = a.substr(14);
    } else if (a == "--json") {
      json = true;
    } else if (a == "--device" || a == "--since") {
      if (i + 1 >= argc) return Usage(std::string(a) + " needs a value");
      std::string& v = a == "--device" ? eventsDevice : eventsSince;
      // A non-empty string serves as the mark of an option already given; this holds because empty
      // values are refused just below.
      if (!v.empty()) return Usage(std::string(a) + " given twice");
      v = argv[++i];
      if (v.empty()) return Usage(std::string(a) + " needs a value");
    } else if (a == "--undelivered") {
      eventsUndelivered = true;
    } else if (a.starts_with("-") && a != "-") {
      // A lone "-" does not come here but counts as a word. The options for events have no "="
      // form, so "--since=2h" ends here.
      return Usage("unknown option " + std::string(a));
    } else {
      words.emplace_back(a);
    }
  }
  if (words.empty()) return Usage("no command");
  TControlRequest r;
  r.verb = words[0];
  r.json = json;
  const bool eventsOptions = !eventsDevice.empty() || !eventsSince.empty() || eventsUndelivered;
  if (eventsOptions && r.verb != "events")
    return Usage("--device, --since and --undelivered are for events only");
  if (r.verb == "events") {
    if (words.size() != 1) return Usage("events takes no arguments but its options");
    if (!credentials.empty() || !newCredentials.empty()) return Usage("events takes no credentials");
    if (!out.empty()) return Usage("events takes no --out");
    TEventsQuery q;
    q.undelivered = eventsUndelivered;
    if (!eventsDevice.empty()) {
      q.device = ParseConsole(eventsDevice);
      if (!q.device) return Usage("bad device number " + eventsDevice + " (N1/N2/N3, each 0..255)");
    }
    if (!eventsSince.empty()) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      std::string e;
      // The current time goes in as milliseconds since the epoch: 5 s and 250000000 ns give 5250.
      // The seconds are widened to 64 bits before the multiplication.
      const auto since = ParseSinceTime(eventsSince, int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000, e);
      if (!since) return Usage(e);
      q.sinceMs = *since;
    }
    r.args = EncodeEventsQuery(q);
  } else if (r.verb == "status" || r.verb == "devices") {
    if (words.size() != 1) return Usage(r.verb + " takes no arguments");
    if (!credentials.empty() || !newCredentials.empty()) return Usage(r.verb + " takes no credentials");
    if (!out.empty()) return Usage(r.verb + " takes no --out");
  } else if (r.verb == "emergency-87j60" || r.verb == "emergency-4620") {
    if (words.size() != 2) return Usage(r.verb + " takes one firmware file");
    if (!credentials.empty() || !newCredentials.empty()) return Usage(r.verb + " takes no credentials");
    if (!out.empty()) return Usage(r.verb + " takes no --out");
    std::error_code ec;
    // The normalisation works on the text alone: /home/a/../b/x.hex becomes /home/b/x.hex, without
    // looking at links or whether the file exists.
    r.args.push_back(std::filesystem::absolute(words[1], ec).lexically_normal().string());
    if (ec || !ArgValid(r.args[0])) return Fail("cannot name " + words[1]);
  } else if (r.verb == "service") {
    if (words.size() < 3) return Usage("service needs N1/N2/N3 and an operation");
    r.device = ParseConsole(words[1]);
    if (!r.device) return Usage("bad device number " + words[1] + " (N1/N2/N3, each 0..255)");
    r.operation = words[2];
    // The server knows its operations and their arguments; here only the
    // form is checked.
    if (r.operation.empty() || r.operation.size() > kMaxWordSize ||
        r.operation.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
      return Usage("bad service operation " + r.operation);
    // The first three words are the verb, the device and the operation; "service 1/2/3 ident write
    // 7" leaves the arguments "write" and "7".
    r.args.assign(words.begin() + 3, words.end());
    // A settings file becomes the NAME=VALUE arguments of the set.
    const bool settingsSet = (r.operation == "net" || r.operation == "sms" || r.operation == "time") &&
                             !r.args.empty() && r.args[0] == "set";
    if (settingsSet) {
      if (r.args.size() != 2) return Usage(r.operation + " set takes one file");
      std::string text, error;
      if (error = ReadSmallFile(r.args[1], text, 65536); !error.empty()) return Fail(error);
      std::vector<std::string> fields = SettingsAssignments(text, error);
      if (fields.empty()) return Fail(r.args[1] + ": " + error);
      // Keeps "set" and drops the file name, so the server gets the fields themselves and never
      // the file. Two fields give three arguments in all.
      r.args.resize(1);
      r.args.insert(r.args.end(), fields.begin(), fields.end());
    }
    // The server runs elsewhere: a file is named to it by its absolute path.
    const bool configRead = r.operation == "config" && !r.args.empty() && r.args[0] == "read";
    if (configRead) {
      if (out.empty() || r.args.size() != 1) return Usage("config read needs --out FILE.dat");
      // Puts the output file where "config write" has its file, so that the next step makes either
      // one absolute: in /tmp, "--out a.dat" gives "read" and "/tmp/a.dat".
      r.args.push_back(out);
    } else if (!out.empty()) {
      return Usage("--out is for config read only");
    }
    if (r.operation == "config" && r.args.size() == 2) {
      std::error_code ec;
      r.args[1] = std::filesystem::absolute(r.args[1], ec).lexically_normal().string();
      if (ec) return Fail("cannot name " + r.args[1] + ": " + ec.message());
    }
    if ((r.operation == "update-87j60" || r.operation == "update-4620") && r.args.size() == 1) {
      std::error_code ec;
      r.args[0] = std::filesystem::absolute(r.args[0], ec).lexically_normal().string();
      if (ec) return Fail("cannot name " + r.args[0] + ": " + ec.message());
    }
    // Counted and checked only now, after the settings file was expanded and the paths were made
    // absolute, so the limits cover what is really sent.
    if (r.args.size() > kMaxArgs) return Usage("too many arguments");
    for (const std::string& a : r.args)
      if (!ArgValid(a)) return Usage("an argument is empty or holds a control character");
    if (credentials.empty()) return Usage("service needs --credentials FILE or --credentials -");
    if (r.operation == "credentials-change") {
      if (newCredentials.empty()) return Usage("credentials-change needs --new-credentials FILE or -");
      // ReadCredentials reads its source to the end, so a second reading of standard input would
      // find nothing.
      if (newCredentials == "-" && credentials == "-")
        return Usage("only one of --credentials and --new-credentials can be read from standard input");
    } else if (!newCredentials.empty()) {
      return Usage("--new-credentials is for credentials-change only");
    }
    // The credentials are read after the checks of the command's form, so a mistyped command fails
    // without waiting on standard input.
    if (std::string e = ReadCredentials(credentials, r.user, r.password); !e.empty()) return Fail(e);
    if (!newCredentials.empty())
      if (std::string e = ReadCredentials(newCredentials, r.newUser, r.newPassword); !e.empty())
        return Fail("new credentials: " + e);
  } else {
    return Usage("unknown command " + r.verb);
  }
  if (dir.empty()) dir = DefaultDir(argv[0]);

  std::string error;
  // Connecting comes after all parsing: usage errors are reported whether or not a server runs.
  int fd = Connect(dir, error);
  if (fd < 0) return Fail(error);
  const std::string request = EncodeRequest(r);
  // The request held the credentials; they are not kept longer than needed.
  std::fill(r.user.begin(), r.user.end(), '\0');
  std::fill(r.password.begin(), r.password.end(), '\0');
  std::fill(r.newUser.begin(), r.newUser.end(), '\0');
  std::fill(r.newPassword.begin(), r.newPassword.end(), '\0');
  if (!SendAll(fd, request)) {
    ::close(fd);
    return Fail("the server closed the connection");
  }

  // With --json, messages go to stderr so that stdout carries the data lines alone and can be fed
  // to another program.
  FILE* messages = json ? stderr : stdout;
  std::string pending;
  char buf[1024];
  for (;;) {
    std::size_t nl;
    // A read may end anywhere in a line. All complete lines are handled first and the rest waits
    // for more: "ab\ncd" prints ab and keeps cd until its newline comes.
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      TAnswerLine a = ParseAnswerLine(line);
      switch (a.kind) {
        case TAnswerLine::Kind::Message: PrintLine(messages, a.text); break;
        case TAnswerLine::Kind::Data: PrintLine(stdout, a.text); break;
        case TAnswerLine::Kind::Status:
          if (!a.text.empty()) std::fprintf(stderr, "lorvex-ctl: %s\n", a.text.c_str());
          ::close(fd);
          // The status line ends the exchange: whatever follows it is not looked at, and its
          // number becomes the exit status.
          return a.status;
        case TAnswerLine::Kind::Bad:
          ::close(fd);
          return Fail("the server's answer is not understood");
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // The end of the stream or an error before a status is a failure, even if data was printed
    // already; an unfinished last line is dropped.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // Bounds the memory that an answer without newlines can take to about 1 MiB; passing it ends
    // in the same failure as a lost connection.
    if (pending.size() > (1u << 20)) break;
  }
  ::close(fd);
  return Fail("the server ended the connection without a status");
}
