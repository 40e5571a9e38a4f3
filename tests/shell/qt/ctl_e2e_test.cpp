// lorvex-ctl against the real headless server, with lorvex-devsim as the
// device under service and lorvex-armsim as the workstation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/ControlJson.h"
#include "shell/core/ControlServer.h"
#include "tests/shell/qt/ServerProcess.h"
#include "tests/support/NetNamespace.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::FreeUdpPort;
using lorvex::test::PortBound;
using lorvex::test::Server;
using lorvex::test::WaitUntil;

// Gives a full path, which Child needs because it uses execv and that does not search PATH.
std::string Bin(const std::string& name) { return std::string(LORVEX_BIN_DIR) + "/" + name; }

// A program of ours run as a child with its standard output and error
// collected; killed by its pid when the test is done with it.
class Child {
 public:
  // Forks `exe` with its standard streams on two pipes. `args` is taken by value because the
  // program name is put in front of it, and the strings have to stay in place until execv has read
  // the pointers to them.
  Child(const std::string& exe, std::vector<std::string> args, const std::string& input = {},
        bool dropStderr = false) {
    args.insert(args.begin(), exe);
    int out[2], in[2];
    // Close-on-exec matters because several children live at once. The dup2 copies on descriptors
    // 0, 1 and 2 do not carry the flag and survive exec, while the originals vanish. Without it a
    // child started later would keep another child's pipe open, and its reader would not see the
    // end of output when that child ends.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // with whatever it forks, ended together
      ::dup2(out[1], 1);
      // Tests that parse a document ask for this, so a message on standard error cannot mix with
      // the text they compare. Otherwise both streams share one pipe, and a search in the output
      // covers error messages as well.
      if (dropStderr) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
      } else {
        ::dup2(out[1], 2);
      }
      ::dup2(in[0], 0);
      // execv wants an array of mutable pointers closed by a null pointer. The array only borrows
      // the strings in `args`.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    // The parent sets the group as well as the child, because either may run first after the fork.
    // The group therefore exists by the time the destructor signals it. If the child has already
    // called exec, this call fails harmlessly, since the child set the group itself.
    if (pid_ > 0) ::setpgid(pid_, pid_);
    ::close(out[1]);
    ::close(in[0]);
    // Written in one go before any output is read, so the input has to be small enough for the
    // pipe's buffer; the tests send a two-line pair. Closing the end afterwards gives the child
    // end of file, and with no input it sees that at once.
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // The parent has closed its own copy of the write end, so a read here returns 0 once the child
    // and whatever it forked have closed theirs.
    out_ = out[0];
  }
  // Kills the whole group first, then the child by its own pid, and reaps it so no zombie stays.
  // Wait sets `pid_` to -1 after reaping, so a pid the system may have given to another process is
  // not signalled.
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Reads output until the child ends (bounded); its exit status, -1 when
  // it is still running.
  int Wait(int ms = 60000) {
    // One deadline covers both phases, reading the output and waiting for the exit. With 60000 ms,
    // a child that keeps its output open for 50 seconds leaves 10 seconds for it to end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The work is in the condition: each Read appends to `output_`. The loop ends at end of file
    // or at the deadline. Reading first also keeps a talkative child from blocking on a full pipe
    // while it is being waited for.
    while (Read(end)) {
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      // A child can close its output some time before it can be reaped, so the status is polled
      // without blocking.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Death by signal is folded into the same number the way shells do it: SIGTERM, 15,
        // becomes 143. This keeps it apart from the ordinary codes 0, 1 and 2 that the tests
        // compare with.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // With a count of zero descriptors the poll is just a 5 ms sleep, and the entry is not
      // looked at.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 5);
    }
    // `pid_` is kept here, so the destructor still kills and reaps the child.
    return -1;
  }
  bool WaitForText(const std::string& text, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Searches everything read so far before waiting, so text that has already arrived counts even
    // if the child has ended since. Nothing is missed when Read fails, because a failed Read
    // appends nothing.
    while (output_.find(text) == std::string::npos)
      if (!Read(end)) return false;
    return true;
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Returns what earlier Wait or WaitForText calls have collected and reads nothing itself. A
  // check on the output of a running child therefore has to wait for some text first.
  const std::string& Output() const { return output_; }

 private:
  // One step of reading: waits for data until `end`, then takes at most 4096 bytes. False means
  // deadline, end of file or error; callers need not tell them apart, since each means that they
  // should stop reading.
  bool Read(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    // Less than a whole millisecond left counts as expired. The test also keeps a negative number
    // away from poll, which would take it as waiting without limit.
    if (left <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      // Marks the pipe as finished: later reads return at once and the destructor does not close
      // the same descriptor number twice.
      out_ = -1;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Positive only while there is a child still to be reaped; -1 before the fork and after Wait has
  // collected the status.
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// Returns void because the ASSERT macros need it; a failed one leaves only this function, and the
// caller goes on. The fchmod at the end sets the exact mode, since open applies the umask. Under
// umask 077 a file asked for with 0644 would come out as 0600, and the refusal of readable
// credentials would have nothing to refuse.
void WriteFile(const fs::path& p, const std::string& text, mode_t mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// Each test gets its own directory, which ties the programs together: the server runs on it and
// makes control.sock and ports/COM2 there, lorvex-ctl finds the server through the same --dir, and
// the workstation simulator opens the port. Devices reach the server by UDP on `port` instead.
// Programs are locals of the test body, so they are ended before the fixture's destructor removes
// the directory.
class CtlEndToEnd : public ::testing::Test {
 protected:
  CtlEndToEnd() {
    // mkdtemp replaces the six X characters in place, so it is given the string's own mutable
    // buffer, and the finished name is read back from it.
    std::string made = (fs::temp_directory_path() / "ce.XXXXXX").string();
    EXPECT_NE(::mkdtemp(made.data()), nullptr);
    dir = made;
    // Chosen before the server exists, because the same number goes into the settings file, into
    // each device's command line and into the PortBound waits.
    port = FreeUdpPort();
    std::ofstream(dir / "lorvex-server.ini") << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\n"
                                                "EditPortServ1="
                                             << port << "\n";
    // The simulator's own pair. good.cred holds the same pair, wrong.cred differs in the second
    // line only, and open.cred is the right pair with mode 0644, so a refusal of that file can
    // come only from its permissions.
    WriteFile(dir / "device.cred", "admin\nsecret\n", 0600);
    WriteFile(dir / "good.cred", "admin\nsecret\n", 0600);
    WriteFile(dir / "wrong.cred", "admin\nguess\n", 0600);
    WriteFile(dir / "open.cred", "admin\nsecret\n", 0644);
  }
  // Runs after the test body's locals are gone, so the children of the test no longer hold files
  // in the directory.
  ~CtlEndToEnd() override { fs::remove_all(dir); }

  // Runs lorvex-ctl to its end; `output` gets standard output and error, or
  // standard output alone with `stdoutOnly`.
  int Ctl(std::vector<std::string> args, std::string& output, const std::string& input = {},
          bool stdoutOnly = false) {
    // The directory goes in front of the verb, so callers pass only what follows it. `output` is
    // replaced, not appended to. A command still running when Wait gives up returns -1 and is
    // killed as `c` goes out of scope.
    args.insert(args.begin(), {"--dir", dir.string()});
    Child c(Bin("lorvex-ctl"), args, input, stdoutOnly);
    const int status = c.Wait();
    output = c.Output();
    return status;
  }

  // A simulated device that registers and then answers remote service.
  std::unique_ptr<Child> Device(const std::string& console, std::vector<std::string> extra) {
    std::vector<std::string> args{"--server", "127.0.0.1:" + std::to_string(port), "--first",
                                  console, "--duration", "90", "--keepalive-period", "1",
                                  "--quiet", "--credentials", (dir / "device.cred").string()};
    // A test's own options come after the common ones. The result is held by pointer because Child
    // owns a pid and a descriptor: a copy would kill and close them twice.
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(Bin("lorvex-devsim"), args);
  }

  bool Registered(const std::string& console) {
    std::string out;
    // The tabs on both sides make the match a whole column: 1/1/1 is not found in a row for 1/1/10
    // or 11/1/1. A failing lorvex-ctl also counts as not registered, so this can be polled while
    // the server is still starting.
    return Ctl({"devices"}, out) == 0 && out.find("\t" + console + "\t") != std::string::npos;
  }

  fs::path dir;
  uint16_t port = 0;
};

// The stages share one server and build on each other: a complete service, refusals, a held
// session, usage errors, and last a stop in the middle of a service.
TEST_F(CtlEndToEnd, ServiceVersionsAccessRefusalConcurrencyAndUsage) {
  Server server(Bin("lorvex-server"), dir, {"--register", "all"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }, 10000));
  // The workstation simulator opens ports/COM2 below, so the test first waits until the server has
  // reported its port as open.
  ASSERT_TRUE(server.WaitForLine("CNCB0 - Успешно открыт.", 10000)) << server.Output();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "control.sock").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. The socket has to be reachable by
  // its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Child arm(Bin("lorvex-armsim"), {"--port", (dir / "ports" / "COM2").string(), "--poll", "1"});
  auto device = Device("1/1/1", {"--chip", "1"});
  // This device registers normally but leaves the access check unanswered. It is used further down
  // to keep a service session open for as long as the test needs.
  auto silent = Device("1/1/2", {"--service-access", "silent"});
  ASSERT_TRUE(WaitUntil([&] { return Registered("1/1/1") && Registered("1/1/2"); }, 20000));

  std::string out;
  // The version query after a granted access check; the workstation sees
  // the start and the end of service.
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--credentials", (dir / "good.cred").string()}, out), 0)
      << out;
  EXPECT_NE(out.find("N-версии 87J60->2.5; 67k22->3.7"), std::string::npos) << out;
  // Waiting for the end notice first is what makes the searches below meaningful, because Output
  // holds only what has been read. The begin notice is expected earlier in the same stream, so by
  // then it has been read as well.
  EXPECT_TRUE(arm.WaitForText("2F Конец обслуживания", 20000)) << arm.Output();
  const std::size_t begins = arm.Output().find("2E Начало обслуживания");
  const std::size_t ends = arm.Output().find("2F Конец обслуживания");
  ASSERT_NE(begins, std::string::npos) << arm.Output();
  // An end that was not found would be npos, which is larger than any position and would satisfy
  // this comparison. The wait for its text above is what rules that out.
  EXPECT_LT(begins, ends);
  EXPECT_NE(arm.Output().find("1/1/1", begins), std::string::npos);

  // With --json standard output holds only the document.
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--json", "--credentials", (dir / "good.cred").string()},
                out, {}, true),
            0)
      << out;
  // A reverse search limited to position 0 is a test for "starts with": it returns 0 if the output
  // begins with this text and npos otherwise.
  EXPECT_EQ(out.rfind("{\"device\": \"1/1/1\", \"operation\": \"versions\", \"granted\": true, "
                      "\"succeeded\": true, \"chip\": 1, \"lines\": [\"N-версии 87J60->2.5; 67k22->3.7\"]}\n",
                      0),
            0u)
      << out;
  // The expected prefix ends with the document's newline, so a count of one shows that no further
  // complete line follows it.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  // Credentials on standard input work the same way.
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--credentials", "-"}, out, "admin\nsecret\n"), 0)
      << out;

  // Wrong credentials: the device's refusal, exit 1.
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--credentials", (dir / "wrong.cred").string()}, out),
            1)
      << out;
  EXPECT_NE(out.find("Не верный Пользователь или Пароль."), std::string::npos) << out;
  // The absence of the version line shows that the query was not answered after the refusal, which
  // the exit status alone would not tell.
  EXPECT_EQ(out.find("N-версии"), std::string::npos) << out;

  // A device that leaves the check unanswered holds the one service
  // session; a second service command meanwhile is refused.
  Child first(Bin("lorvex-ctl"), {"--dir", dir.string(), "service", "1/1/2", "versions",
                                  "--credentials", (dir / "good.cred").string()});
  // Starting the process does not mean that it already holds the session. Polling the status until
  // the server names lorvex-ctl fixes the order; otherwise the second command could get in first
  // and succeed.
  ASSERT_TRUE(WaitUntil([&] {
    std::string s;
    return Ctl({"status"}, s) == 0 && s.find("service: lorvex-ctl") != std::string::npos;
  }, 20000));
  // Aimed at 1/1/1, which has just answered a good pair, so the refusal can come only from the
  // busy session. Status 2 also sets it apart from a refusal by the device, which is 1.
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--credentials", (dir / "good.cred").string()}, out),
            2)
      << out;
  EXPECT_NE(out.find("already under service"), std::string::npos) << out;
  // Stopping the first command ends its service at the server.
  first.Signal(SIGTERM);
  // Any way of ending is accepted, including 143 for death by SIGTERM. Only -1, still running
  // after ten seconds, fails.
  EXPECT_GE(first.Wait(10000), 0);
  // The client ending and the server letting go of the session are separate events, so the release
  // is polled for. The cases below expect their own messages, not the one for a busy session.
  EXPECT_TRUE(WaitUntil([&] {
    std::string s;
    return Ctl({"status"}, s) == 0 && s.find("service: none") != std::string::npos;
  }, 20000));

  // Usage errors, each exit 2.
  struct Case {
    // `says` is a fragment that has to appear in the combined output. The exit status is 2 in each
    // case, so the fragment is what proves that the refusal had the intended reason.
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } const cases[] = {
      {"credentials readable by others",
       {"service", "1/1/1", "versions", "--credentials", (dir / "open.cred").string()},
       "group or others"},
      {"no credentials", {"service", "1/1/1", "versions"}, "--credentials"},
      {"unknown device", {"service", "9/9/9", "versions", "--credentials", (dir / "good.cred").string()},
       "not registered"},
      {"bad device number", {"service", "1/1", "versions", "--credentials", (dir / "good.cred").string()},
       "bad device number"},
      {"unknown verb", {"reboot"}, "unknown command"},
      {"unknown operation", {"service", "1/1/1", "reboot", "--credentials", (dir / "good.cred").string()},
       "unknown service operation"},
      {"argument too many", {"service", "1/1/1", "versions", "x", "--credentials", (dir / "good.cred").string()},
       "wrong number of arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ctl(c.args, out), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }

  // Data verbs.
  EXPECT_EQ(Ctl({"devices", "--json"}, out), 0) << out;
  EXPECT_NE(out.find("\"console\": \"1/1/1\""), std::string::npos) << out;
  EXPECT_EQ(Ctl({"status"}, out), 0) << out;
  EXPECT_NE(out.find("interface1: active port " + std::to_string(port)), std::string::npos) << out;
  EXPECT_NE(out.find("workstation: open"), std::string::npos) << out;

  // A server stopped while a service command waits ends the command
  // (not a success) and still stops cleanly.
  Child waiting(Bin("lorvex-ctl"), {"--dir", dir.string(), "service", "1/1/2", "versions",
                                    "--credentials", (dir / "good.cred").string()});
  // Stopping the server is interesting only while a session is open, so the test again waits until
  // the status shows one.
  ASSERT_TRUE(WaitUntil([&] {
    std::string s;
    return Ctl({"status"}, s) == 0 && s.find("service: lorvex-ctl") != std::string::npos;
  }, 20000));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const int waited = waiting.Wait(20000);
  // Both failure codes are accepted, since the command may notice the loss in different ways.
  // Success, -1 for still running and 128 or more for death by signal all fail.
  EXPECT_TRUE(waited == 1 || waited == 2) << waited << " " << waiting.Output();
  // The server took its socket with it; no server: exit 2.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "control.sock")));
  EXPECT_EQ(Ctl({"status"}, out), 2) << out;
  EXPECT_NE(out.find("no server"), std::string::npos) << out;
}

// The "data" object of a get --json document, as NAME=VALUE in file order.
std::vector<std::string> DataOf(const std::string& doc) {
  // A document that does not parse is reported through `error`, not by the return value. The check
  // is an EXPECT because this function returns a value; the caller then compares whatever fields
  // there are and fails there too.
  std::string error;
  std::vector<std::string> fields = lorvex::control::SettingsAssignments(doc, error);
  EXPECT_TRUE(error.empty()) << error << " in " << doc;
  return fields;
}

// The settings operations through lorvex-ctl against the simulator's store:
// what is written is what the device gives back, and nothing else changes.
TEST_F(CtlEndToEnd, CredentialsIdentAndSettingsOperations) {
  Server server(Bin("lorvex-server"), dir, {"--register", "all"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));
  Child arm(Bin("lorvex-armsim"), {"--port", (dir / "ports" / "COM2").string(), "--poll", "1"});
  auto device = Device("1/1/1", {"--chip", "1"});
  ASSERT_TRUE(WaitUntil([&] { return Registered("1/1/1"); }, 20000));
  // The good new pair and two spoilt ones: short.cred has a three-letter user where at least five
  // are required, and open-new.cred is the good pair again but readable by the group.
  WriteFile(dir / "new.cred", "fieldman\nnewsecret\n", 0600);
  WriteFile(dir / "short.cred", "abc\nnewsecret\n", 0600);
  WriteFile(dir / "open-new.cred", "fieldman\nnewsecret\n", 0640);
  const std::string good = (dir / "good.cred").string(), fresh = (dir / "new.cred").string();

  std::string out;
  // Refusals before service starts, each exit 2.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } const usage[] = {
      {"new pair readable by the group",
       {"service", "1/1/1", "credentials-change", "--credentials", good, "--new-credentials",
        (dir / "open-new.cred").string()},
       "group or others"},
      {"new user name too short",
       {"service", "1/1/1", "credentials-change", "--credentials", good, "--new-credentials",
        (dir / "short.cred").string()},
       "\"Пользователь\" < 5 символов"},
      {"no new pair", {"service", "1/1/1", "credentials-change", "--credentials", good}, "--new-credentials"},
      {"both pairs on standard input",
       {"service", "1/1/1", "credentials-change", "--credentials", "-", "--new-credentials", "-"},
       "standard input"},
      {"new pair for another operation",
       {"service", "1/1/1", "versions", "--credentials", good, "--new-credentials", fresh},
       "credentials-change only"},
      {"new pair for a data verb", {"status", "--new-credentials", fresh}, "no credentials"},
      {"identifier out of range", {"service", "1/1/1", "ident", "write", "65536", "--credentials", good},
       "0..65535"},
      {"identifier not a number", {"service", "1/1/1", "ident", "write", "12a", "--credentials", good},
       "0..65535"},
      {"ident without a word", {"service", "1/1/1", "ident", "--credentials", good}, "wrong number"},
      {"ident of another word", {"service", "1/1/1", "ident", "erase", "--credentials", good}, "ident read"},
      {"net of another word", {"service", "1/1/1", "net", "put", "--credentials", good}, "net get"},
      {"net get with a file", {"service", "1/1/1", "net", "get", "x", "--credentials", good}, "net get"},
      {"net set without a file", {"service", "1/1/1", "net", "set", "--credentials", good}, "one file"},
      {"restart with an argument", {"service", "1/1/1", "restart", "now", "--credentials", good},
       "wrong number"},
  };
  // None of these may touch the device. The change of credentials right after the loop relies on
  // that, since it still has to be granted with the old pair.
  for (const Case& c : usage) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ctl(c.args, out), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }

  // A new pair: the old one is refused afterwards, the new one granted.
  EXPECT_EQ(Ctl({"service", "1/1/1", "credentials-change", "--credentials", good, "--new-credentials", "-"},
                out, "fieldman\nnewsecret\n"),
            0)
      << out;
  EXPECT_NE(out.find("Новый \"Password\" принят."), std::string::npos) << out;
  // The new password must not be echoed into the output, where a terminal or a log would keep it.
  EXPECT_EQ(out.find("newsecret"), std::string::npos) << out;
  // Trying both pairs proves that the device itself switched over, not just that it reported
  // success. From here on the old pair is useless, so the later commands of this test use `fresh`.
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--credentials", good}, out), 1) << out;
  EXPECT_EQ(Ctl({"service", "1/1/1", "versions", "--credentials", fresh}, out), 0) << out;

  // The identifier written is the one read back.
  EXPECT_EQ(Ctl({"service", "1/1/1", "ident", "write", "54321", "--credentials", fresh}, out), 0) << out;
  EXPECT_NE(out.find("\"Ident\"-записан."), std::string::npos) << out;
  EXPECT_EQ(Ctl({"service", "1/1/1", "ident", "read", "--credentials", fresh}, out, {}, true), 0) << out;
  // The newline belongs to the match; without it a longer number starting with 54321 would pass as
  // well.
  EXPECT_NE(out.find("ident: 54321\n"), std::string::npos) << out;
  EXPECT_EQ(Ctl({"service", "1/1/1", "ident", "read", "--json", "--credentials", fresh}, out, {}, true), 0)
      << out;
  // Compares the complete list, so a document that carried any other field beside the identifier
  // would fail.
  EXPECT_EQ(DataOf(out), std::vector<std::string>{"ident=54321"}) << out;

  // A set of two network fields changes exactly those two; a get --json
  // document given back changes nothing.
  ASSERT_EQ(Ctl({"service", "1/1/1", "net", "get", "--json", "--credentials", fresh}, out, {}, true), 0) << out;
  const std::vector<std::string> before = DataOf(out);
  // An empty list would make the field-by-field comparison below pass over nothing, so the test
  // stops here instead.
  ASSERT_FALSE(before.empty());
  // One value is a JSON string and one a JSON number, so both ways of writing a field are carried
  // through to the device.
  std::ofstream(dir / "two.json") << R"({"dns2": "10.0.3.77", "devicePort": 5123})";
  EXPECT_EQ(Ctl({"service", "1/1/1", "net", "set", (dir / "two.json").string(), "--credentials", fresh}, out),
            0)
      << out;
  EXPECT_NE(out.find("Сетев. настр.записаны."), std::string::npos) << out;
  ASSERT_EQ(Ctl({"service", "1/1/1", "net", "get", "--json", "--credentials", fresh}, out, {}, true), 0) << out;
  // Kept apart because the next command overwrites `out`. The text is written to back.json below
  // as the input of a set.
  const std::string afterDoc = out;
  const std::vector<std::string> after = DataOf(out);
  // The loop below indexes both lists by the length of the first, so equal sizes are a
  // precondition. It also relies on both documents listing the fields in the same order.
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) changed.push_back(after[i]);
  // Holds names and new values in document order, which is why dns2 comes before devicePort. A
  // third changed field, or one of the two missing, makes the lists unequal.
  EXPECT_EQ(changed, (std::vector<std::string>{"dns2=10.0.3.77", "devicePort=5123"})) << afterDoc;
  std::ofstream(dir / "back.json") << afterDoc;
  // The whole document from a get is accepted as the input of a set, so a user can save it, edit
  // it and give it back. Unedited, it must leave the fields as they were.
  EXPECT_EQ(Ctl({"service", "1/1/1", "net", "set", (dir / "back.json").string(), "--credentials", fresh}, out),
            0)
      << out;
  ASSERT_EQ(Ctl({"service", "1/1/1", "net", "get", "--json", "--credentials", fresh}, out, {}, true), 0) << out;
  EXPECT_EQ(DataOf(out), after);

  // SMS and time settings by name, each only its own block's fields.
  std::ofstream(dir / "sms.json") << R"({"phone2": "9161234567", "phone2Alarms": true})";
  EXPECT_EQ(Ctl({"service", "1/1/1", "sms", "set", (dir / "sms.json").string(), "--credentials", fresh}, out),
            0)
      << out;
  EXPECT_EQ(Ctl({"service", "1/1/1", "sms", "get", "--credentials", fresh}, out, {}, true), 0) << out;
  EXPECT_NE(out.find("phone2: 9161234567\n"), std::string::npos) << out;
  EXPECT_NE(out.find("phone2Alarms: true\n"), std::string::npos) << out;
  // deviceIp belongs to the network block and ntpServer to the time block; either one here would
  // mean that the blocks are not kept apart in the output.
  EXPECT_EQ(out.find("deviceIp"), std::string::npos) << out;
  EXPECT_EQ(out.find("ntpServer"), std::string::npos) << out;
  std::ofstream(dir / "time.json") << R"({"ntpServer": "ntp.example.org"})";
  EXPECT_EQ(Ctl({"service", "1/1/1", "time", "set", (dir / "time.json").string(), "--credentials", fresh}, out),
            0)
      << out;
  EXPECT_EQ(Ctl({"service", "1/1/1", "time", "get", "--credentials", fresh}, out, {}, true), 0) << out;
  EXPECT_NE(out.find("ntpServer: ntp.example.org\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("phone1"), std::string::npos) << out;

  // Fields of another block, unknown fields and bad values change nothing.
  struct Bad {
    const char* name;
    const char* operation;
    const char* json;
    int status;
    const char* says;
  } const bad[] = {
      {"SMS field in net", "net", R"({"dns2": "10.0.3.1", "phone1": "9160000000"})", 2, "not a field of net"},
      {"network field in time", "time", R"({"deviceIp": "10.0.3.2"})", 2, "not a field of time"},
      {"unknown field", "net", R"({"dns2": "10.0.3.1", "colour": "red"})", 2, "colour"},
      {"flag not true/false", "net", R"({"dns2": "10.0.3.1", "dhcp": "yes"})", 2, "dhcp"},
      {"not JSON", "net", R"(dns2=10.0.3.1)", 2, "not JSON"},
  };
  // The same file name is reused, and the truncation makes sure that nothing of a longer previous
  // case is left behind the new text.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    std::ofstream(dir / "bad.json", std::ios::trunc) << b.json;
    EXPECT_EQ(Ctl({"service", "1/1/1", b.operation, "set", (dir / "bad.json").string(), "--credentials", fresh},
                  out),
              b.status)
        << out;
    EXPECT_NE(out.find(b.says), std::string::npos) << out;
  }
  ASSERT_EQ(Ctl({"service", "1/1/1", "net", "get", "--json", "--credentials", fresh}, out, {}, true), 0) << out;
  EXPECT_EQ(DataOf(out), after);

  EXPECT_EQ(Ctl({"service", "1/1/1", "restart", "--credentials", fresh}, out), 0) << out;
  EXPECT_NE(out.find("Пересброс -OK."), std::string::npos) << out;
}

std::vector<uint8_t> FileBytes(const fs::path& p) {
  // A file that is missing or cannot be opened gives an empty vector instead of an error, so the
  // tests can poll with this until a program has written its file.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The configuration the simulator keeps for a device in its state file.
std::optional<std::vector<uint8_t>> StoredConfig(const fs::path& state, const std::string& console) {
  std::ifstream in(state);
  std::string tag, who, hex, line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    // A stored configuration is one line: the word config, the console number and 512 hex digits,
    // which is 256 bytes. Lines for other devices, of other kinds or of another length are passed
    // over, so a line still being written is not taken for a whole one.
    if (!(words >> tag >> who >> hex) || tag != "config" || who != console || hex.size() != 512) continue;
    std::vector<uint8_t> bytes;
    // Two digits make one byte: "0A" at positions 0 and 1 becomes 10, then the next pair starts at
    // position 2.
    for (std::size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // No matching line, or no state file yet. An empty optional compares unequal to any vector, so a
  // polling caller simply tries again.
  return std::nullopt;
}

// A configuration read into a file, edited and written back changes
// exactly the edited bytes in the simulator.
TEST_F(CtlEndToEnd, ConfigReadEditWrite) {
  Server server(Bin("lorvex-server"), dir, {"--register", "all"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));
  Child arm(Bin("lorvex-armsim"), {"--port", (dir / "ports" / "COM2").string(), "--poll", "1"});
  const fs::path state = dir / "devsim.state";
  auto device = Device("1/1/1", {"--state", state.string()});
  ASSERT_TRUE(WaitUntil([&] { return Registered("1/1/1"); }, 20000));
  const std::string good = (dir / "good.cred").string();

  std::string out;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } const usage[] = {
      {"read without --out", {"service", "1/1/1", "config", "read", "--credentials", good}, "--out"},
      {"--out for a write", {"service", "1/1/1", "config", "write", "a.dat", "--out", "b.dat", "--credentials", good},
       "config read only"},
      {"--out for another verb", {"devices", "--out", "b.dat"}, "takes no --out"},
      {"another word", {"service", "1/1/1", "config", "erase", "x.dat", "--credentials", good}, "config read"},
  };
  for (const Case& c : usage) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ctl(c.args, out), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }

  // A relative name is the caller's (lorvex-ctl runs in the test's own
  // working directory), whatever the server's is.
  const fs::path read = dir / "read.dat";
  // Relative to the test's working directory, which lorvex-ctl inherits through the fork. If the
  // server were to resolve the name against a directory of its own, the file would not turn up at
  // `read`.
  const fs::path relative = fs::relative(read);
  ASSERT_TRUE(relative.is_relative());
  ASSERT_EQ(Ctl({"service", "1/1/1", "config", "read", "--out", relative.string(), "--credentials", good}, out),
            0)
      << out;
  std::vector<uint8_t> file = FileBytes(read);
  // A configuration file is a 100-byte header followed by the 256 configuration bytes. The
  // assertion also guards the offsets used below.
  ASSERT_EQ(file.size(), 100u + 256u) << out;
  const std::vector<uint8_t> original(file.begin() + 100, file.end());

  // Positions inside the configuration, not the file: 3, 77 and 250 are file offsets 103, 177 and
  // 350. XOR with a nonzero value changes a byte whatever it held before, so each edit is sure to
  // show up as a difference.
  const std::size_t edits[] = {3, 77, 250};
  for (std::size_t at : edits) file[100 + at] = static_cast<uint8_t>(file[100 + at] ^ 0x5A);
  const fs::path edited = dir / "edited.dat";
  std::ofstream(edited, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
  EXPECT_EQ(Ctl({"service", "1/1/1", "config", "write", edited.string(), "--credentials", good}, out), 0) << out;
  const std::vector<uint8_t> expected(file.begin() + 100, file.end());
  // The simulator's state file is a separate thing from the command's exit, so its content is
  // polled for, not read once.
  ASSERT_TRUE(WaitUntil([&] { return StoredConfig(state, "1/1/1") == expected; }, 10000));
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < original.size(); ++i)
    if (original[i] != expected[i]) changed.push_back(i);
  // The list was filled in rising order, as the edits are listed, so the comparison shows that
  // these positions changed and no others did.
  EXPECT_EQ(changed, std::vector<std::size_t>(std::begin(edits), std::end(edits)));

  // Read back: the file made now is the edited one.
  const fs::path again = dir / "again.dat";
  ASSERT_EQ(Ctl({"service", "1/1/1", "config", "read", "--out", again.string(), "--credentials", good}, out), 0)
      << out;
  // Compares the header as well, so a read after the write has to rebuild the very file that was
  // written.
  EXPECT_EQ(FileBytes(again), file);

  // A file that is not a configuration changes nothing.
  std::ofstream(dir / "junk.dat") << "not a configuration";
  EXPECT_EQ(Ctl({"service", "1/1/1", "config", "write", (dir / "junk.dat").string(), "--credentials", good}, out),
            2)
      << out;
  EXPECT_NE(out.find("Неверный формат файла"), std::string::npos) << out;
  // The refusal has to come before anything is sent to the device: the stored bytes are still
  // those of the earlier write.
  EXPECT_EQ(StoredConfig(state, "1/1/1"), expected);
}

// Runs a tool without a shell; true when it exits 0.
bool RunTool(std::vector<std::string> args) {
  // The child searches PATH through execvp and exits 127 when the tool is not found. That gives
  // false like any other failure, and the callers then skip with a message that the tool is
  // missing.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Firmware through lorvex-ctl to the simulator's boot loaders, which store
// what they were given: a HEX file made by objcopy rebuilds the binary, a
// TFTP loading stores the file itself.
TEST_F(CtlEndToEnd, FirmwareUpdatesReachTheBootLoaders) {
  // `loader` picks the boot loader the simulator plays, `operation` is the lorvex-ctl word that
  // has to match it, and `file` is the name the image gets in the test directory.
  struct Case {
    const char* name;
    const char* loader;
    const char* operation;
    const char* file;
    // The command that makes the HEX file from the binary (%in, %out); none:
    // the binary itself is loaded.
    std::vector<std::string> maker;
  } const cases[] = {
      {"main controller from objcopy's HEX", "hex", "update-4620", "fw_67k22.hex",
       {"objcopy", "-I", "binary", "-O", "ihex", "%in", "%out"}},
      {"main controller from srec_cat's HEX", "hex", "update-4620", "fw_srec_67k22.hex",
       {"srec_cat", "%in", "-binary", "-o", "%out", "-intel"}},
      {"Ethernet controller over TFTP", "tftp", "update-87j60", "fw_87j60.bin", {}},
  };
  Server server(Bin("lorvex-server"), dir, {"--register", "all"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));
  Child arm(Bin("lorvex-armsim"), {"--port", (dir / "ports" / "COM2").string(), "--poll", "1"});
  std::string binary;
  // The i / 256 term shifts each run of 256 bytes by one: byte 0 is 0, while byte 256 is 1793 &
  // 0xFF = 1. Neighbouring runs therefore differ, and a lost, repeated or swapped block cannot go
  // unnoticed.
  for (int i = 0; i < 9000; ++i) binary.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  std::ofstream(dir / "image.bin", std::ios::binary) << binary;

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own console number and store file, so an image left by the previous case
    // cannot satisfy the comparison.
    const std::string console = "1/1/" + std::to_string(++n);
    const fs::path stored = dir / ("stored" + std::to_string(n));
    auto device = Device(console, {"--chip", "1", "--boot-loader", c.loader, "--store", stored.string()});
    ASSERT_TRUE(WaitUntil([&] { return Registered(console); }, 20000));
    const fs::path file = dir / c.file;
    if (!c.maker.empty()) {
      std::vector<std::string> argv;
      // Only arguments that are exactly %in or %out are replaced; words such as "binary" or
      // "-intel" pass through as they are.
      for (const std::string& a : c.maker)
        argv.push_back(a == "%in" ? (dir / "image.bin").string() : a == "%out" ? file.string() : a);
      // The skip returns from the test function, so it ends the whole test and not just this case.
      if (!RunTool(argv)) GTEST_SKIP() << c.maker[0] << " is not installed";
    } else {
      fs::copy_file(dir / "image.bin", file, fs::copy_options::overwrite_existing);
    }
    std::string out;
    EXPECT_EQ(Ctl({"service", console, c.operation, file.string(), "--credentials", (dir / "good.cred").string()},
                  out),
              0)
        << out;
    // The boot loader may finish its file after the command has returned, so the comparison is
    // repeated. Whether the image came as HEX or directly, the stored bytes must be those of the
    // original binary.
    ASSERT_TRUE(WaitUntil([&] { return FileBytes(stored) == std::vector<uint8_t>(binary.begin(), binary.end()); },
                          10000))
        << out;
    // Progress comes as a few lines of counts, not one per block.
    std::size_t progress = 0;
    // Counts occurrences by searching again one position past each hit, until find returns npos.
    for (std::size_t at = out.find("progress "); at != std::string::npos; at = out.find("progress ", at + 1))
      ++progress;
    EXPECT_GE(progress, 2u) << out;
    // For 9000 bytes, one line per 512-byte block would give 18 and break this limit, while the
    // lower bound makes sure that progress is reported more than once.
    EXPECT_LE(progress, 12u) << out;
  }

  // The emergency loadings belong to the manufacturer edition.
  std::string out;
  EXPECT_EQ(Ctl({"emergency-87j60", (dir / "fw_87j60.bin").string()}, out), 2) << out;
  EXPECT_NE(out.find("manufacturer edition only"), std::string::npos) << out;
  // Credentials are given here although the operation takes none, and the message has to name
  // that, not the edition.
  EXPECT_EQ(Ctl({"emergency-4620", (dir / "fw_67k22.hex").string(), "--credentials", (dir / "good.cred").string()},
                out),
            2)
      << out;
  EXPECT_NE(out.find("takes no credentials"), std::string::npos) << out;
}

// Runs a command to its end, quietly: its exit status.
int RunQuiet(const std::vector<std::string>& args) {
  // Serves as the command runner that ScratchNamespace is given below. A program that cannot be
  // started gives 127 and one ended by a signal gives -1, so only a real success reads as 0.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    // execvp takes mutable pointers for historical reasons but does not change the strings, so the
    // cast is harmless.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The emergency loadings from the real manufacturer edition, through
// lorvex-ctl, to 10.0.3.1:5000 inside a network namespace of the test's
// own: the 87J60's to Debian's tftpd-hpa, the main controller's to the
// simulator's HEX loader.
TEST_F(CtlEndToEnd, EmergencyLoadingsFromTheFactoryServerReachTheBootLoaders) {
  // The requirements are checked one after another before any server is started, so a machine
  // without them skips with the reason.
  constexpr const char* kTftpd = "/usr/sbin/in.tftpd";
  if (::access(kTftpd, X_OK) != 0) GTEST_SKIP() << kTftpd << " is missing (package tftpd-hpa)";
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  lorvex::test::ScratchNamespace ns("ctltftp", RunQuiet);
  if (!ns.ok()) GTEST_SKIP() << "cannot make a network namespace here";
  ASSERT_EQ(ns.Ip({"link", "set", "lo", "up"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", "10.0.3.1/24", "dev", "lo"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", "10.0.3.2/24", "dev", "lo"}), 0);

  const fs::path root = dir / "root";
  ASSERT_TRUE(fs::create_directory(root));
  ::chmod(root.c_str(), 0777);  // tftpd writes as an unprivileged user
  ::chmod(dir.c_str(), 0755);
  const std::vector<std::string> tftpdArgs =
      ns.Exec(kTftpd, {"--foreground", "--listen", "--address", "10.0.3.1:5000", "--create", "--refuse", "blksize", "--secure",
                       root.string()});
  auto tftpd = std::make_unique<Child>("/usr/sbin/ip",
                                       std::vector<std::string>(tftpdArgs.begin() + 1, tftpdArgs.end()));
  // The manufacturer edition reads settings named after its own program, so the file made by the
  // fixture does not apply to it.
  std::ofstream(dir / "lorvex-server-factory.ini")
      << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=10.0.3.2\nEditPortServ1=" << port << "\n";
  const std::vector<std::string> serverArgs =
      ns.Exec(Bin("lorvex-server-factory"), {"--headless", "--dir", dir.string()});
  Child server("/usr/sbin/ip", std::vector<std::string>(serverArgs.begin() + 1, serverArgs.end()));
  ASSERT_TRUE(server.WaitForText("CNCB0", 20000)) << server.Output();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));

  // Netascii: no CR in the file, so tftpd stores it unchanged.
  std::string content(512 * 4 + 33, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The block number has to be added because 13 * 512 is a multiple of 256: without it, the
    // 512-byte blocks would all be alike. With it, blocks 0, 1 and 2 begin with 0, 1 and 2, and a
    // misplaced block shows.
    content[i] = static_cast<char>(i * 13 + (i >> 9));
    if (content[i] == '\r') content[i] = 'r';
  }
  const fs::path file = dir / "fw_87j60.bin";
  std::ofstream(file, std::ios::binary) << content;
  // tftpd may not be listening yet: the loading is tried again until it is.
  std::string out;
  int status = -1;
  // The status is assigned inside the condition so that the last attempt's code and output are
  // there for the failure message.
  ASSERT_TRUE(WaitUntil([&] { return (status = Ctl({"emergency-87j60", file.string()}, out)) == 0; }, 60000))
      << status << " " << out << server.Output();
  const std::vector<uint8_t> stored = FileBytes(root / "fw_87j60.bin");
  EXPECT_EQ(std::string(stored.begin(), stored.end()), content);

  // The main controller's boot loader at the same address: the simulator's
  // HEX loader rebuilds the binary objcopy made the file from.
  tftpd.reset();
  const fs::path binary = dir / "main.bin", hex = dir / "fw_67k22.hex", image = dir / "main.stored";
  std::ofstream(binary, std::ios::binary) << content;
  // Without objcopy the second half is skipped, but the server is first stopped and its exit
  // status checked, so the first half still ends with the same check as a full run.
  if (!RunTool({"objcopy", "-I", "binary", "-O", "ihex", binary.string(), hex.string()})) {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20000), 0) << server.Output();
    GTEST_SKIP() << "objcopy (binutils) is not installed";
  }
  const std::vector<std::string> loaderArgs =
      ns.Exec(Bin("lorvex-devsim"), {"--boot-loader", "hex", "--chip", "1", "--store", image.string(), "--listen",
                                     "10.0.3.1:5000", "--duration", "60"});
  Child loader("/usr/sbin/ip", std::vector<std::string>(loaderArgs.begin() + 1, loaderArgs.end()));
  // The loading below is tried only once, unlike the one over TFTP, so the loader has to be
  // listening before it starts.
  ASSERT_TRUE(loader.WaitForText("listening 10.0.3.1:5000", 20000)) << loader.Output();
  EXPECT_EQ(Ctl({"emergency-4620", hex.string()}, out), 0) << out;
  ASSERT_TRUE(WaitUntil([&] { return FileBytes(image) == std::vector<uint8_t>(content.begin(), content.end()); },
                        10000))
      << out;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20000), 0) << server.Output();
}

// The devices of a radio read --json document: each one's row and name.
std::vector<std::pair<int, std::string>> RadioDevices(const std::string& doc, std::string& kind) {
  // Walks the document from "data" to its "kind" and "devices". When a level is missing, the list
  // stays empty and the callers' size checks fail; `kind` is written only if present and otherwise
  // keeps what the caller had in it.
  const lorvex::control::TJsonParsed parsed = lorvex::control::ParseJson(doc);
  std::vector<std::pair<int, std::string>> devices;
  EXPECT_TRUE(parsed.ok) << parsed.error << " in " << doc;
  // Names and values are parallel lists, so the index of a key is the index of its value. The
  // pointer goes into the parsed document and is good only while that lives; null means that there
  // is no such member.
  const auto member = [](const lorvex::control::TJsonValue& o, std::string_view name) -> const lorvex::control::TJsonValue* {
    for (std::size_t i = 0; i < o.keys.size(); ++i)
      if (o.keys[i] == name) return &o.items[i];
    return nullptr;
  };
  const lorvex::control::TJsonValue* data = member(parsed.value, "data");
  if (!data) return devices;
  if (const auto* k = member(*data, "kind")) kind = k->text;
  const lorvex::control::TJsonValue* list = member(*data, "devices");
  if (!list) return devices;
  for (const lorvex::control::TJsonValue& d : list->items) {
    const auto* row = member(d, "row");
    const auto* name = member(d, "name");
    const auto* section = member(d, "section");
    const auto* zone = member(d, "zone");
    // All five members are required of each device, though only the row and the name are returned.
    // An entry lacking either of those is left out, so the null pointers are not followed.
    EXPECT_TRUE(row && name && section && zone && member(d, "type")) << doc;
    if (row && name) devices.emplace_back(std::stoi(row->text), name->text);
  }
  return devices;
}

// The radio extension through lorvex-ctl against the simulator's Rielta and
// Astra: a binding's change notice leads to the read and write-back after
// which the new detector is listed; a removal takes one away.
TEST_F(CtlEndToEnd, RadioReadBindRemoveAndParameters) {
  // The two kinds differ in their parameters and in whether they accept remove-all. The steps in
  // the loop below are otherwise the same for both.
  struct Case {
    const char* kind;
    const char* console;
    const char* newName;  // the detector the simulator binds
    std::vector<std::string> params;
    std::vector<std::string> paramLines;  // lines of the read after the parameters
    bool removeAll;
  } const cases[] = {
      {"rielta", "1/1/1", "Пирон-5-РК", {"network=7", "letter=3", "protocol=new", "checkin=4", "missed=5"},
       {"network: 7\n", "letter: 3\n", "checkin: 4\n", "missed: 5\n"}, false},
      {"astra", "1/1/2", "АК", {"letter=2", "period=30"}, {"letter: 2\n", "period: 30\n"}, true},
  };
  Server server(Bin("lorvex-server"), dir, {"--register", "all"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));
  Child arm(Bin("lorvex-armsim"), {"--port", (dir / "ports" / "COM2").string(), "--poll", "1"});
  const std::string good = (dir / "good.cred").string();
  std::string out;

  // Arguments are refused before service starts.
  struct Usage {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } const usage[] = {
      {"no word", {}, "wrong number"},
      {"unknown word", {"erase"}, "radio read"},
      {"read with an argument", {"read", "x"}, "radio read"},
      {"bind of another kind", {"bind", "sirens"}, "radio bind"},
      {"row past the table", {"remove", "33"}, "row 1..32"},
      {"row not a number", {"remove", "1x"}, "row 1..32"},
      {"remove without a row", {"remove"}, "radio read"},
      {"params of both kinds", {"params", "network=1", "letter=1", "period=30"}, "all of them"},
      {"params incomplete", {"params", "letter=1"}, "all of them"},
      {"Rielta letter too high", {"params", "network=1", "letter=5", "protocol=new", "checkin=0", "missed=1"},
       "letter is a number 1..4"},
      {"Astra period too short", {"params", "letter=1", "period=17"}, "period is a number 18..240"},
      {"network zero", {"params", "network=0", "letter=1", "protocol=old", "checkin=0", "missed=1"},
       "network is a number 1..126"},
      {"protocol word", {"params", "network=1", "letter=1", "protocol=x", "checkin=0", "missed=1"},
       "new or old"},
      {"unknown parameter", {"params", "letter=1", "colour=2"}, "not a radio network parameter"},
      {"parameter twice", {"params", "letter=1", "letter=2"}, "given twice"},
  };
  for (const Usage& u : usage) {
    SCOPED_TRACE(u.name);
    // The device number is one that has not registered. Getting the message about the arguments
    // instead of the one about the device shows which check comes first.
    std::vector<std::string> args{"service", "9/9/9", "radio"};
    args.insert(args.end(), u.args.begin(), u.args.end());
    args.insert(args.end(), {"--credentials", good});
    // The device is not even registered: the arguments are looked at first.
    EXPECT_EQ(Ctl(args, out), 2) << out;
    EXPECT_NE(out.find(u.says), std::string::npos) << out;
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto device = Device(c.console, {"--radio", c.kind});
    ASSERT_TRUE(WaitUntil([&] { return Registered(c.console); }, 20000));
    // Runs one radio command with good credentials and leaves its text in `out`, replacing that of
    // the previous call. With `json` set, standard error is dropped too, since the output is then
    // parsed as a document.
    const auto radio = [&](std::vector<std::string> words, bool json = false) {
      std::vector<std::string> args{"service", c.console, "radio"};
      args.insert(args.end(), words.begin(), words.end());
      args.insert(args.end(), {"--credentials", good});
      if (json) args.push_back("--json");
      return Ctl(args, out, {}, json);
    };
    std::string kind;
    ASSERT_EQ(radio({"read"}, true), 0) << out;
    const auto before = RadioDevices(out, kind);
    EXPECT_EQ(kind, c.kind);
    // The simulator starts with three detectors. The later counts, 4 after the binding and 3 after
    // the removal, are measured against this.
    ASSERT_EQ(before.size(), 3u) << out;
    ASSERT_EQ(radio({"read"}), 0) << out;
    EXPECT_NE(out.find("kind: " + std::string(c.kind) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("device: " + std::to_string(before[0].first) + "\t"), std::string::npos) << out;

    // The binding's notice, the read and the write-back; the new detector
    // is the device's own afterwards.
    ASSERT_EQ(radio({"bind"}), 0) << out;
    EXPECT_NE(out.find("Запись - OK."), std::string::npos) << out;
    ASSERT_EQ(radio({"read"}, true), 0) << out;
    const auto bound = RadioDevices(out, kind);
    ASSERT_EQ(bound.size(), 4u) << out;
    // The newly bound detector is expected in the last place of the list, so its name is looked
    // for there.
    EXPECT_EQ(bound.back().second, c.newName) << out;

    ASSERT_EQ(radio({"remove", std::to_string(before[0].first)}), 0) << out;
    ASSERT_EQ(radio({"read"}, true), 0) << out;
    const auto removed = RadioDevices(out, kind);
    ASSERT_EQ(removed.size(), 3u) << out;
    // The remaining detectors keep their rows. If the list closed up after a removal, its first
    // entry would carry the removed row's number again, and the repeated removal below would hit
    // another detector.
    EXPECT_NE(removed.front().first, before[0].first) << out;
    // A row without a device is the extension's refusal; nothing changes.
    EXPECT_EQ(radio({"remove", std::to_string(before[0].first)}), 2) << out;
    EXPECT_NE(out.find("no device in row"), std::string::npos) << out;

    ASSERT_EQ(radio({"params"}), 2) << out;  // before service, as above
    std::vector<std::string> params{"params"};
    params.insert(params.end(), c.params.begin(), c.params.end());
    ASSERT_EQ(radio(params), 0) << out;
    ASSERT_EQ(radio({"read"}), 0) << out;
    // Each expected line ends with a newline, so "letter: 3" cannot be satisfied by a longer
    // number. They come from a new read, which shows that the parameters were stored.
    for (const std::string& line : c.paramLines) EXPECT_NE(out.find(line), std::string::npos) << out;

    // A state reading adds the marks, the level and the triggers.
    ASSERT_EQ(radio({"state"}), 0) << out;
    const std::size_t line = out.find("device: ");
    ASSERT_NE(line, std::string::npos) << out;
    // Cuts the first device line out of the output. Eight tabs then mean nine columns, with the
    // state columns added to those of a plain read.
    const std::string first = out.substr(line, out.find('\n', line) - line);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\t'), 8) << first;

    if (c.removeAll) {
      ASSERT_EQ(radio({"remove-all"}), 0) << out;
      ASSERT_EQ(radio({"read"}, true), 0) << out;
      EXPECT_TRUE(RadioDevices(out, kind).empty()) << out;
    } else {
      // This kind has no such operation and has to say so with status 2, instead of quietly doing
      // nothing.
      EXPECT_EQ(radio({"remove-all"}), 2) << out;
      EXPECT_NE(out.find("does not take radio remove-all"), std::string::npos) << out;
    }
  }
}

// One request as it stands, straight to the server's socket: the answer.
std::string RawRequest(const fs::path& dir, const std::string& request) {
  // The descriptor only serves to name the directory, which O_PATH is enough for. It stays open
  // until the exchange is over, because the socket's path is built from it.
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string path = lorvex::control::PathInDirFd(dirFd, lorvex::control::kSocketName);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds. The structure was zeroed, so the path stays
  // terminated even at full length.
  std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string answer;
  // The request goes out only in one complete send. MSG_NOSIGNAL turns a closed connection into an
  // error return, where SIGPIPE would end the whole test program.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    // Reads until the server closes the connection. The twenty seconds apply to each wait, not to
    // the answer as a whole. If connecting failed, the answer stays empty and the caller's
    // searches fail.
    while (::poll(&p, 1, 20000) == 1) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  if (dirFd >= 0) ::close(dirFd);
  return answer;
}

// The server itself refuses what a verb or an operation does not take,
// whatever a client sends.
TEST_F(CtlEndToEnd, ServerRefusesParametersAVerbDoesNotTake) {
  Server server(Bin("lorvex-server"), dir, {"--register", "all"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "control.sock"); }, 10000));
  auto device = Device("1/1/1", {});
  // Registered first, so the service requests below cannot be turned down merely because the
  // device is unknown.
  ASSERT_TRUE(WaitUntil([&] { return Registered("1/1/1"); }, 20000));
  // A request is this line, then one name and value per line, closed by an empty line. That is why
  // each text below ends with two newlines; the cases build on it to say what lorvex-ctl itself
  // would not send.
  const std::string head = "lorvex-control 1\n";
  const std::string pair = "user 61646d696e\npassword 736563726574\n";
  struct Case {
    const char* name;
    std::string request;
    const char* says;
  } const cases[] = {
      {"new pair for versions", head + "verb service\ndevice 1/1/1\noperation versions\n" + pair +
                                    "new-user 6e6577757365720a\nnew-password 6e657770617373\n\n",
       "takes no new credentials"},
      {"new pair for status", head + "verb status\nnew-user 6e6577757365720a\n\n", "takes no credentials"},
      {"arguments for devices", head + "verb devices\narg x\n\n", "takes no arguments"},
      {"emergency in the standard edition", head + "verb emergency-87j60\narg /x/fw_87j60.bin\n\n",
       "manufacturer edition only"},
      {"emergency without a file", head + "verb emergency-4620\n\n", "wrong number of arguments"},
      {"emergency for a device", head + "verb emergency-4620\ndevice 1/1/1\narg /x/a.hex\n\n",
       "takes no device"},
      {"config to a relative path", head + "verb service\ndevice 1/1/1\noperation config\n" + pair +
                                        "arg read\narg x.dat\n\n",
       "absolute path"},
      {"firmware from a relative path", head + "verb service\ndevice 1/1/1\noperation update-4620\n" + pair +
                                            "arg fw_4620.hex\n\n",
       "absolute path"},
      {"net set without fields", head + "verb service\ndevice 1/1/1\noperation net\n" + pair + "arg set\n\n",
       "net set NAME=VALUE"},
      {"net set of a bare name", head + "verb service\ndevice 1/1/1\noperation net\n" + pair +
                                     "arg set\narg dhcp\n\n",
       "not NAME=VALUE"},
      {"a field twice", head + "verb service\ndevice 1/1/1\noperation net\n" + pair +
                            "arg set\narg dns2=1.2.3.4\narg dns2=1.2.3.5\n\n",
       "given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = RawRequest(dir, c.request);
    // The server's status is the same number lorvex-ctl exits with for a usage error. The space
    // after it keeps a longer number from matching.
    EXPECT_NE(answer.find("status 2 "), std::string::npos) << answer;
    EXPECT_NE(answer.find(c.says), std::string::npos) << answer;
  }
}

// lorvex-ctl talks only to a server of its own user: a control socket
// served by another user is refused before any request leaves.
TEST_F(CtlEndToEnd, SocketOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  ::chmod(dir.c_str(), 0777);  // the test's own directory
  // Lets the child say when it is listening. Without that, lorvex-ctl could run first, find no
  // socket and fail for the wrong reason.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    ::close(ready[0]);
    // The order counts: entering the directory comes while the child is still root, and the group
    // is changed before the user, because a process that has given up root may no longer change
    // its group.
    if (::chdir(dir.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The relative name works because of the chdir above, and it is short enough for the socket
    // address however long the directory's path is.
    std::strcpy(a.sun_path, "control.sock");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    const int c = ::accept(fd, nullptr, nullptr);
    char buf[256];
    // Whatever comes is kept to itself; nothing should come at all.
    const ssize_t n = c >= 0 ? ::recv(c, buf, sizeof buf, 0) : -1;
    ::_exit(n > 0 ? 5 : 0);
  }
  ::close(ready[1]);
  char r = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  // If the child fails early, the closed pipe also wakes the poll, but the read then returns 0
  // instead of 1, and the test stops here.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);

  std::string out;
  // The child listens with a normal socket and would accept the connection, so the refusal is
  // lorvex-ctl's own decision about the owner.
  EXPECT_EQ(Ctl({"status"}, out), 2) << out;
  EXPECT_NE(out.find("belongs to another user"), std::string::npos) << out;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit 0 means that the child's accept returned and no bytes came; 5 would mean that part of a
  // request had arrived. If nobody connects at all, the child's alarm ends it by signal, and that
  // fails here as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
