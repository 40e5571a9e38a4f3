/*
 * Follows a route change from its text to its effect on the kernel. The first tests pin the
 * builders' exact wording and the translation of each text into an argument list for ip, with
 * anything else refused. The next ones start real processes and collect them through WaitExit,
 * which needs the child left to the caller. The last test joins the steps: a selection gives
 * actions, actions give texts, and the texts run one after another in a scratch network namespace
 * whose routes are then read back with Capture.
 */
#include "net/CommandRunner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/BuffClient.h"
#include "engine/InterfaceSelection.h"
#include "tests/engine/RecordingReports.h"
#include "tests/support/NetNamespace.h"

// Capture hands this to posix_spawnp. It must be declared outside the namespace to name the C
// library's variable.
extern char** environ;

namespace lorvex {
namespace {

using Argv = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::Not;

// --- address check ---

struct AddressCase {
  const char* text;
  bool valid;
};
// GoogleTest finds this by argument-dependent lookup and shows the text of a failing case, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class IsIPv4Test : public ::testing::TestWithParam<AddressCase> {};

TEST_P(IsIPv4Test, Check) { EXPECT_EQ(IsIPv4(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Cases, IsIPv4Test,
    ::testing::Values(AddressCase{"10.0.0.1", true}, AddressCase{"0.0.0.0", true},
                      AddressCase{"255.255.255.255", true}, AddressCase{"192.168.100.20", true},
                      AddressCase{"10.0.0.256", false}, AddressCase{" 10.0.0.1", false},
                      AddressCase{"10.0.0.1 ", false}, AddressCase{"+10.0.0.1", false},
                      AddressCase{"10.+0.0.1", false}, AddressCase{"10.0.0", false},
                      AddressCase{"10.0.0.1.5", false}, AddressCase{"10.0.0.", false},
                      AddressCase{".10.0.0.1", false}, AddressCase{"10..0.1", false},
                      AddressCase{"10.0.0.01", false}, AddressCase{"1000.0.0.1", false},
                      AddressCase{"10.0.0.1;", false}, AddressCase{"10.0.0.a", false},
                      AddressCase{"", false}, AddressCase{"-1.0.0.1", false},
                      AddressCase{"10.0.0.1\n", false}));

// --- command texts ---

TEST(RouteTextTest, TextsAreTheFixedForms) {
  EXPECT_EQ(DeleteDefaultRoutesText(), "route delete 0.0.0.0");
  EXPECT_EQ(DeleteDefaultRouteText("192.168.1.1"), "route delete 0.0.0.0 192.168.1.1");
  EXPECT_EQ(AddDefaultRouteText("192.168.1.1", 1),
            "route add 0.0.0.0 mask 0.0.0.0 192.168.1.1 metric 1");
  EXPECT_EQ(ClearFactoryArpText(), "arp -d 10.0.3.1");
}

struct SubnetCase {
  const char* ipGsm;
  const char* gateway;
  const char* deleteText;
  const char* addText;
};
void PrintTo(const SubnetCase& c, std::ostream* os) { *os << c.ipGsm; }

class GsmSubnetTextTest : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(GsmSubnetTextTest, NetIsTheAddressUpToItsLastDotThenZero) {
  const SubnetCase& c = GetParam();
  const auto texts = SetGsmSubnetRouteTexts(c.ipGsm, c.gateway);
  EXPECT_EQ(texts[0], c.deleteText);
  EXPECT_EQ(texts[1], c.addText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GsmSubnetTextTest,
    ::testing::Values(SubnetCase{"10.20.30.40", "10.20.30.1",
                                 "route delete 10.20.30.0 mask 255.255.255.0",
                                 "route add 10.20.30.0 mask 255.255.255.0 10.20.30.1 metric 5"},
                      SubnetCase{"10.1.2.3", "10.1.2.1", "route delete 10.1.2.0 mask 255.255.255.0",
                                 "route add 10.1.2.0 mask 255.255.255.0 10.1.2.1 metric 5"},
                      SubnetCase{"192.168.0.254", "192.168.0.1",
                                 "route delete 192.168.0.0 mask 255.255.255.0",
                                 "route add 192.168.0.0 mask 255.255.255.0 192.168.0.1 metric 5"}));

TEST(RouteTextTest, SelectionActionsBecomeTheirTexts) {
  const std::array<std::string, kInterfaceCount> gateways{"10.1.0.1", "10.2.0.1", "10.3.0.1"};
  using Texts = std::vector<std::string>;
  EXPECT_EQ(RouteActionTexts({RouteActionKind::DeleteDefaultRoutes}, gateways, "10.3.0.7"),
            Texts{"route delete 0.0.0.0"});
  EXPECT_EQ(RouteActionTexts({RouteActionKind::AddDefaultRoute, 1, 1}, gateways, "10.3.0.7"),
            Texts{"route add 0.0.0.0 mask 0.0.0.0 10.2.0.1 metric 1"});
  EXPECT_EQ(RouteActionTexts({RouteActionKind::SetGsmSubnetRoute, 2}, gateways, "10.3.0.7"),
            (Texts{"route delete 10.3.0.0 mask 255.255.255.0",
                   "route add 10.3.0.0 mask 255.255.255.0 10.3.0.1 metric 5"}));
}

// --- translation ---

struct TranslateCase {
  const char* text;
  std::optional<Argv> argv;  // nothing: refused
};
void PrintTo(const TranslateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TranslateCommandTest : public ::testing::TestWithParam<TranslateCase> {};

// Both sides are optionals, so a case passes on an equal argument list or on a refusal that was
// expected; a refused text never compares equal to an empty list.
TEST_P(TranslateCommandTest, Translate) {
  EXPECT_EQ(TranslateCommand(GetParam().text), GetParam().argv);
}

const TranslateCase kTranslateCases[] = {
    {"route delete 0.0.0.0", Argv{"ip", "route", "flush", "exact", "0.0.0.0/0"}},
    {"route delete 0.0.0.0 10.1.2.1", Argv{"ip", "route", "del", "default", "via", "10.1.2.1"}},
    {"route add 0.0.0.0 mask 0.0.0.0 10.1.2.1 metric 1",
     Argv{"ip", "route", "add", "default", "via", "10.1.2.1", "metric", "1"}},
    {"route delete 10.1.2.0 mask 255.255.255.0",
     Argv{"ip", "route", "flush", "exact", "10.1.2.0/24", "scope", "global"}},
    {"route add 10.1.2.0 mask 255.255.255.0 10.1.2.1 metric 5",
     Argv{"ip", "route", "add", "10.1.2.0/24", "via", "10.1.2.1", "metric", "5"}},
    {"arp -d 10.0.3.1", Argv{"ip", "neigh", "flush", "to", "10.0.3.1"}},
    // refused
    {"route add 0.0.0.0 mask 0.0.0.0 1.2.3.4;rm -rf / metric 1", std::nullopt},
    {"route add 0.0.0.0 mask 0.0.0.0 10.0.0.256 metric 1", std::nullopt},
    {"route add 0.0.0.0 mask 0.0.0.0  10.0.0.1 metric 1", std::nullopt},
    {"route add 0.0.0.0 mask 0.0.0.0 10.0.0.1  metric 1", std::nullopt},
    {"route add 0.0.0.0 mask 0.0.0.0 10.0.0.1 metric 10", std::nullopt},
    {"route add 0.0.0.0 mask 0.0.0.0 10.0.0.1 metric x", std::nullopt},
    {"route add 0.0.0.0 mask 0.0.0.0 10.0.0.1", std::nullopt},
    {"route add 0.0.0.0 mask 255.255.0.0 10.0.0.1 metric 1", std::nullopt},
    {"route add 10.1.2.0 mask 0.0.0.0 10.0.0.1 metric 1", std::nullopt},
    {"route add 10.1.2.5 mask 255.255.255.0 10.1.2.1 metric 5", std::nullopt},
    {"route delete 10.1.2.5 mask 255.255.255.0", std::nullopt},
    {"route delete 10.1.2.0 mask 255.255.0.0", std::nullopt},
    {"route delete 0.0.0.0 10.0.0.256", std::nullopt},
    {"route delete 0.0.0.0 10.0.0.1 extra", std::nullopt},
    {" route delete 0.0.0.0", std::nullopt},
    {"route delete 0.0.0.0 ", std::nullopt},
    {"route delete 1.2.3.4", std::nullopt},
    {"route print", std::nullopt},
    {"route", std::nullopt},
    {"arp -d 10.0.3.1 ", std::nullopt},
    {"arp -d 10.0.3.1;reboot", std::nullopt},
    {"arp -a", std::nullopt},
    {"ROUTE delete 0.0.0.0", std::nullopt},
    {"setupc change CNCA0 PortName=COM7", std::nullopt},
    {"", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranslateCommandTest, ::testing::ValuesIn(kTranslateCases));

// Ties the builders to the translator: a change of wording on one side alone would leave a built
// command refused when it is run.
TEST(TranslateCommandTest, EveryBuiltTextTranslates) {
  const auto subnet = SetGsmSubnetRouteTexts("10.20.30.40", "10.20.30.1");
  for (const std::string& text :
       {DeleteDefaultRoutesText(), DeleteDefaultRouteText("10.0.0.1"),
        AddDefaultRouteText("10.0.0.1", 1), subnet[0], subnet[1], ClearFactoryArpText()}) {
    EXPECT_TRUE(TranslateCommand(text).has_value()) << text;
  }
}

// The -n option has to stand directly after ip, ahead of the object. An empty namespace name
// leaves the command as it was.
TEST(InNamespaceTest, PrefixesOnlyIp) {
  EXPECT_EQ(InNamespace({"ip", "route", "show"}, "t1"), (Argv{"ip", "-n", "t1", "route", "show"}));
  EXPECT_EQ(InNamespace({"ip", "route", "show"}, ""), (Argv{"ip", "route", "show"}));
  EXPECT_EQ(InNamespace({"true"}, "t1"), (Argv{"true"}));
}

// --- starting processes ---

// Waits for the child with a deadline; the exit status, or nothing on timeout
// (the child is then killed and collected).
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives 128 plus the signal number, as shells report it, so SIGKILL
    // (9) reads as 137 and can't pass for a normal exit with 0.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Reached, for example, when the child has already been collected elsewhere. This is why the
    // callers start their commands with ChildWait::Caller.
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// An empty result covers both a command that could not start and one that ran past the limit.
std::optional<int> RunAndWait(const Argv& argv) {
  const TCommandStart start = RunCommand(argv, ChildWait::Caller);
  if (!start) return std::nullopt;
  return WaitExit(start.pid);
}

// Standard output of a command, for reading `ip` listings.
std::string Capture(const Argv& argv) {
  int fds[2];
  // Both pipe ends close in the child on exec. The copy that dup2 puts on standard output does not
  // carry the flag, so it stays open for the program to write to.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  // The spawn call wants char* entries and a closing null. The pointers borrow from argv, which
  // outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the read loop, or read would never report end of file.
  close(fds[1]);
  std::string out;
  // Reading comes before waiting, because a child that fills the pipe blocks until someone drains
  // it. If the spawn failed there is no child to wait for, and the result is empty.
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    WaitExit(pid);
  }
  close(fds[0]);
  return out;
}

TEST(RunCommandTest, StartsAndReturnsThePid) {
  const TCommandStart start = RunCommand({"true"}, ChildWait::Caller);
  ASSERT_TRUE(start) << start.error;
  EXPECT_GT(start.pid, 0);
  EXPECT_EQ(WaitExit(start.pid), 0);
}

TEST(RunCommandTest, ArgumentsReachTheProgramUninterpreted) {
  // A shell would expand these; the program must see them verbatim.
  EXPECT_EQ(RunAndWait({"test", "$HOME;*", "=", "$HOME;*"}), 0);
}

TEST(RunCommandTest, MissingProgramIsReported) {
  const TCommandStart start = RunCommand({"lorvex-no-such-program-here"}, ChildWait::Caller);
  EXPECT_FALSE(start);
  EXPECT_THAT(start.error, HasSubstr("lorvex-no-such-program-here"));
  // An empty argument list names no program, so it must fail as well.
  EXPECT_FALSE(RunCommand({}));
}

TEST(RunCommandTest, DescriptorsAreNotInherited) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  // /proc/self is resolved by the program that looks, here the started test command. The path is
  // therefore missing exactly when the child did not inherit this descriptor, and "! -e" then
  // exits with 0.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(RunAndWait({"test", "!", "-e", path}), 0);
  close(fd);
}

TEST(RunCommandTest, RefusedTextStartsNothing) {
  const TCommandStart start =
      RunRouteCommand("route add 0.0.0.0 mask 0.0.0.0 1.2.3.4;rm -rf / metric 1");
  EXPECT_FALSE(start);
  // The pid stays at -1, so there is no child to collect.
  EXPECT_EQ(start.pid, -1);
  EXPECT_THAT(start.error, Not(::testing::IsEmpty()));
}

// --- route commands in a network namespace of the test's own ---

// Commands here run through RunCommand itself.
int RunToEnd(const Argv& argv) { return RunAndWait(argv).value_or(-1); }

std::string Routes(const test::ScratchNamespace& ns) {
  return Capture({"ip", "-n", ns.name(), "-4", "route", "show"});
}

// The ip tool pads its lines with trailing blanks; removing them and skipping empty lines leaves
// one entry per route.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(RouteNamespaceTest, SelectionRoutesAreCarriedOutInsideTheNamespace) {
  test::ScratchNamespace ns("lorvex-test-", RunToEnd);
  if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
  // Two links with on-link gateway candidates 10.1.2.1 and 10.2.0.1.
  ASSERT_EQ(ns.Ip({"link", "add", "lv1", "type", "veth", "peer", "name", "lv1p"}), 0);
  ASSERT_EQ(ns.Ip({"link", "add", "lv2", "type", "veth", "peer", "name", "lv2p"}), 0);
  // A veth link has carrier only while its peer is up too, so all four ends are raised.
  for (const char* link : {"lv1", "lv1p", "lv2", "lv2p"}) {
    ASSERT_EQ(ns.Ip({"link", "set", link, "up"}), 0);
  }
  // Giving a link a /24 address makes the kernel add the subnet's link route. The gateways below
  // are accepted because of it, though no host answers there.
  ASSERT_EQ(ns.Ip({"addr", "add", "10.1.2.3/24", "dev", "lv1"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", "10.2.0.2/24", "dev", "lv2"}), 0);
  // Stale default routes from an earlier choice must all go.
  ASSERT_EQ(ns.Ip({"route", "add", "default", "via", "10.2.0.1", "metric", "1"}), 0);
  // The two default routes can exist side by side because their metrics differ.
  ASSERT_EQ(ns.Ip({"route", "add", "default", "via", "10.1.2.1", "metric", "3"}), 0);

  // Every device registered over the GSM interface, whose address is
  // 10.1.2.3 with gateway 10.1.2.1; interface 2 goes via 10.2.0.1.
  test::RecordingReports reports;
  TEngineSettings settings;
  TBuffClient table{reports, settings};
  // All ten cells are in use with a 1 in the GSM register, which makes the selection settle on
  // that interface.
  for (uint16_t i = 0; i < 10; ++i) {
    table.Cell(i).setInUse(true);
    table.Cell(i).setU8(rec::kRegsPerInterface + kGsmInterface, 1);
  }
  TInterfaceManagement state;
  const TInterfaceSelection selection = SelectActiveInterface(table, state, {false, true, true});
  ASSERT_EQ(selection.chosen, std::optional<std::size_t>(kGsmInterface));

  // The array counts from zero, so the "interface 2" named above is entry 1 and the GSM gateway is
  // entry 2.
  const std::array<std::string, kInterfaceCount> gateways{"", "10.2.0.1", "10.1.2.1"};
  // Each command must finish before the next starts, since an add could collide with a route that
  // its delete has not yet removed.
  for (const TRouteAction& action : selection.actions) {
    for (const std::string& text : RouteActionTexts(action, gateways, "10.1.2.3")) {
      const TCommandStart start =
          RunRouteCommand(text, {.netns = ns.name(), .wait = ChildWait::Caller});
      ASSERT_TRUE(start) << text << ": " << start.error;
      EXPECT_EQ(WaitExit(start.pid), 0) << text;
    }
  }

  const auto routes = Lines(Routes(ns));
  std::vector<std::string> defaults;
  for (const std::string& r : routes) {
    if (r.rfind("default", 0) == 0) defaults.push_back(r);
  }
  // ElementsAre demands a single default route, so both stale ones, with metrics 1 and 3, must be
  // gone and the new one must use metric 1.
  EXPECT_THAT(defaults, ::testing::ElementsAre(HasSubstr("default via 10.1.2.1 dev lv1 metric 1")))
      << Routes(ns);
  EXPECT_THAT(routes, ::testing::Contains(HasSubstr("10.1.2.0/24 via 10.1.2.1 dev lv1 metric 5")))
      << Routes(ns);
  // The link route of the local address survives the subnet route's renewal.
  EXPECT_THAT(routes, ::testing::Contains(HasSubstr("10.1.2.0/24 dev lv1 proto kernel")))
      << Routes(ns);

  // Dropping the default route via one gateway and the factory neighbour entry.
  const TCommandStart del = RunRouteCommand(DeleteDefaultRouteText("10.1.2.1"),
                                            {.netns = ns.name(), .wait = ChildWait::Caller});
  ASSERT_TRUE(del) << del.error;
  EXPECT_EQ(WaitExit(del.pid), 0);
  // The delete text names no metric, yet it removes the route added with metric 1, the last
  // default one.
  EXPECT_THAT(Routes(ns), Not(HasSubstr("default"))) << Routes(ns);
  const TCommandStart arp = ClearFactoryArp({.netns = ns.name(), .wait = ChildWait::Caller});
  ASSERT_TRUE(arp) << arp.error;
  // No neighbour entry for the factory address was made here, and a flush that finds nothing still
  // exits with 0.
  EXPECT_EQ(WaitExit(arp.pid), 0);
}

}  // namespace
}  // namespace lorvex
