// The device simulator as users run it: the real lorvex-devsim executable
// against a small scripted server on 127.0.0.1 that registers devices with
// the engine's cipher, answers them, and misbehaves on purpose where a
// scenario says so. Each run's --json summary is checked against what the
// scripted server saw.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Cipher.h"
#include "engine/ClientRec.h"
#include "engine/Crc8.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

#ifndef LORVEX_DEVSIM_PATH
#error "LORVEX_DEVSIM_PATH must name the lorvex-devsim executable"
#endif

namespace lorvex {
namespace {

using TConsole = std::array<uint8_t, 3>;

// Gives the notation of --first, such as 7/255/254, so registered numbers compare directly with
// the sets in the scenarios.
std::string ConsoleText(const TConsole& c) {
  return std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]);
}

// Two upper-case digits for a byte, high half first: 0x3C becomes "3C". The INI texts and the
// search for the key in the help text both use it.
std::string HexText(const uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string Lower(std::string s) {
  // The step through unsigned char matters: tolower is undefined for negative values other than
  // EOF, which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Installation constants other than the built-in ones, so that a simulator
// that ignores --ini or --system-key cannot register.
TCipherConstants OtherConstants() {
  return TCipherConstants{{0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0xB5, 0xB4, 0xB3, 0xB2, 0xB1}, 0x3C, 0x71};
}

// ---- the summary: a flat view of the JSON object, nested keys joined by '.' ----

class TJsonSummary {
 public:
  // Resets the cursor and the values, so one object can parse several texts. It succeeds only when
  // the text is a single object with nothing but white space after it; a log line mixed into the
  // output makes it fail.
  bool Parse(const std::string& text) {
    text_ = text;
    pos_ = 0;
    values_.clear();
    Skip();
    if (!Object("")) return false;
    Skip();
    return pos_ == text_.size();
  }
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // A missing key is recorded as a test failure and read as -1, a value that no expected count
  // has, so the test goes on instead of reading past the map.
  double operator[](const std::string& key) const {
    auto it = values_.find(key);
    EXPECT_NE(it, values_.end()) << "summary has no " << key;
    return it == values_.end() ? -1 : it->second;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Skips white space first and moves past the character only on a match. A failed call therefore
  // leaves the next token in place, which lets Object try '}' and then go on to a name.
  bool Eat(char c) {
    Skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Takes everything up to the next quote and knows no escapes, which is enough for plain names.
  // It is used for keys; a string as a value makes Value fail.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    const std::size_t end = text_.find('"', pos_);
    if (end == std::string::npos) return false;
    out = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }
  // Stores numbers and booleans under their full path: {"sent":{"echo":3}} becomes sent.echo = 3.
  // True and false become 1 and 0, which is why scenarios compare "passed" with 1. Strings, arrays
  // and null are refused.
  bool Value(const std::string& key) {
    Skip();
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '{') return Object(key + ".");
    if (text_.compare(pos_, 4, "true") == 0) {
      values_[key] = 1;
      pos_ += 4;
      return true;
    }
    if (text_.compare(pos_, 5, "false") == 0) {
      values_[key] = 0;
      pos_ += 5;
      return true;
    }
    char* end = nullptr;
    const double v = std::strtod(text_.c_str() + pos_, &end);
    // strtod leaves end at the start when it finds no number. Without this check the cursor would
    // stand still and the key would get a 0 that the text does not hold.
    if (end == text_.c_str() + pos_) return false;
    values_[key] = v;
    pos_ = static_cast<std::size_t>(end - text_.c_str());
    return true;
  }
  // Calls itself through Value for nested objects, adding to the prefix. An empty object is
  // accepted, but a comma must be followed by another name, so a trailing one fails. A repeated
  // name keeps its last value.
  bool Object(const std::string& prefix) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    do {
      std::string name;
      if (!String(name) || !Eat(':') || !Value(prefix + name)) return false;
    } while (Eat(','));
    return Eat('}');
  }

  std::string text_;
  std::size_t pos_ = 0;
  std::map<std::string, double> values_;
};

// ---- the scripted server ----

// Ways the scripted server gets one keep-alive answer wrong.
enum class TFault {
  Ignore,         // no answer
  BreakCrc,       // check byte spoilt before enciphering
  WrongSequence,  // another sequence byte
  WrongFunction,  // the event acknowledgement's code instead
  WrongConsole,   // another console number (still under the cell's key)
  Twice,          // the correct answer, sent two times
  Late,           // held back until the device's next telegram
};

// The default script is a server that answers correctly with the built-in constants; a scenario
// changes only the members it needs.
struct TFakeScript {
  TCipherConstants cipher = TCipherConstants::Defaults();
  bool longKeepAlive = false;
  std::map<int, TFault> keepAliveFaults;  // by order of arrival, from 1
  std::optional<TConsole> refuse;         // registration of this number gets no answer
};

// What the server saw, kept apart from what the simulator claims so that the two can be compared.
// The registrations include those left unanswered, while registeredNumbers is a set and holds a
// number once however often it registers.
struct TFakeCounts {
  int registrations = 0;
  int proofsRefused = 0;
  int keepAlives = 0;
  int timeRequests = 0;
  int events = 0;  // of the expected layout
  int malformed = 0;
  int echoes = 0;
  int undecipherable = 0;
  std::set<std::string> registeredNumbers;
};

// Must agree with the "--event-code 2A" that the tests pass: an event with any other code is
// counted as malformed.
constexpr uint8_t kEventCode = 0x2A;

// Plays the server on a thread of its own. Loop receives, Handle sorts the telegrams, and Register
// sets up the cells that Envelope later finds by index. The test's thread reads counts_ through
// Counts, under the mutex.
class TFakeServer {
 public:
  explicit TFakeServer(TFakeScript script) : script_(std::move(script)) {
    // The socket is bound before the thread starts, so Loop has a valid descriptor and Port() is
    // right as soon as the constructor returns.
    fd_ = test::BindLoopback(SOCK_DGRAM, port_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TFakeServer() {
    // The thread is stopped and joined before the socket is closed; otherwise Loop could poll a
    // descriptor that is closed or already reused.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  TFakeCounts Counts() {
    // Returns a copy made under the lock, so the caller's figures stay as they are while the
    // thread goes on counting.
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms bound is what lets the loop see stop_ when no telegram arrives; a poll without a
      // limit would hang the join in the destructor.
      if (::poll(&p, 1, 20) != 1) continue;
      std::array<uint8_t, 2048> buf{};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Held through the whole of Handle, so Counts does not see a telegram half counted. The
      // methods called from Handle rely on this and must not lock the mutex again, since it is not
      // recursive.
      std::lock_guard lock(mutex_);
      Handle(std::span<uint8_t>(buf.data(), static_cast<std::size_t>(n)), from);
    }
  }

  void SendTo(const sockaddr_in& to, const uint8_t* data, std::size_t n) {
    ::sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // Builds the plain answer, optionally spoils its check byte, enciphers it
  // with the cell's key and sends it.
  void Answer(TClientRec& cell, std::vector<uint8_t> plain, const sockaddr_in& to,
              bool breakCrc = false) {
    std::array<uint8_t, kMaxTelegramSize> frame{};
    std::copy(plain.begin(), plain.end(), frame.begin());
    // The plain answers carry 0 as their length until here. The length counts the bytes after
    // itself including the check byte: a plain answer of 8 bytes gets length 7 and its check byte
    // at index 8, 9 bytes in all.
    frame[1] = static_cast<uint8_t>(plain.size() - 1);
    SetFrameCrc(frame);
    // Done after SetFrameCrc and before enciphering, so the damage shows up only once the device
    // has deciphered the telegram. The scenario expects it under the reason "decrypt".
    if (breakCrc) frame[plain.size()] ^= 0x5A;
    const std::size_t n = EncryptBuff_CBC(frame, cell, script_.cipher);
    SendTo(to, frame.data(), n);
  }

  // Starts from the correct answer and spoils it only if the script names this ordinal. The
  // ordinal counts keep-alives from all devices together, not per device.
  void KeepAliveAnswer(TClientRec& cell, std::size_t index, uint8_t seq, int ordinal,
                       const sockaddr_in& to) {
    std::vector<uint8_t> answer{0xEA, 0, 0x55, 0x08, cell.n1(), cell.n2(), cell.n3(), seq};
    if (script_.longKeepAlive) answer.push_back(0x01);
    const auto fault = script_.keepAliveFaults.find(ordinal);
    if (fault == script_.keepAliveFaults.end()) return Answer(cell, answer, to);
    switch (fault->second) {
      case TFault::Ignore: return;
      case TFault::BreakCrc: return Answer(cell, answer, to, true);
      // Flipping a bit guarantees a different value whatever the device sent: sequence 3 becomes
      // 0x83. A fixed wrong value could match by chance.
      case TFault::WrongSequence: answer[7] ^= 0x80; break;
      case TFault::WrongFunction: answer[3] = 0x09; break;
      // The last part of the number changes, so 1/1/1 becomes 1/1/0. The answer still deciphers
      // with the cell's key, and the console number is left as the one thing to object to.
      case TFault::WrongConsole: answer[6] ^= 0x01; break;
      // Sends the first copy; the break leads to the common Answer below, which sends the second.
      // Each is enciphered on its own.
      case TFault::Twice: Answer(cell, answer, to); break;
      // Kept as plain text and enciphered when Envelope sends it, so it fits the cell's state at
      // that time. A cell holds one such answer; a second would replace the first.
      case TFault::Late: held_[index] = answer; return;
    }
    Answer(cell, answer, to);
  }

  void Handle(std::span<uint8_t> d, const sockaddr_in& from) {
    // Telegrams with a bad frame are dropped without being counted. A loss of this kind shows as a
    // difference between the simulator's sent figures and the server's counts.
    if (!FrameValid(d)) return;
    // A registration takes 29 bytes: header and console number up to index 6, one byte at 7, key
    // material at 8 to 17, the proof at 18 to 27 and the check byte at 28. Code 0x87 is the form
    // chosen with "--function 87".
    if (d[0] == 0xEF && d[2] == 0x55 && (d[3] == 0x07 || d[3] == 0x87) && d.size() >= 29)
      Register(d, from);
    else if (d[0] == 0xEF && d[2] == 0x55 && d[3] == 0xBC)
      ++counts_.echoes, SendTo(from, d.data(), d.size());
    else if (d[0] == 0xEA)
      Envelope(d, from);
  }

  void Register(std::span<uint8_t> d, const sockaddr_in& from) {
    // Counted before anything can refuse it, because the simulator's sent.registration includes
    // the attempts that get no answer.
    ++counts_.registrations;
    const TConsole console{d[4], d[5], d[6]};
    if (script_.refuse == console) return;
    TClientRec cell;
    cell.setConsole(console[0], console[1], console[2]);
    // Derives the device's key from the telegram's bytes 8 to 11 and 12 to 17 together with the
    // script's constants. The device must reach the same key, so different constants on the two
    // sides make the proof below fail.
    MakeDeviceKey(cell, std::span<const uint8_t, 4>(d.data() + 8, 4),
                  std::span<const uint8_t, 6>(d.data() + 12, 6), script_.cipher);
    std::array<uint8_t, 10> proof{};
    std::copy_n(d.begin() + 18, proof.size(), proof.begin());
    // Deciphering works in place, hence the copy of the ten bytes. A proof that does not open to
    // the expected header is counted and gets no answer, so the simulator sees a registration that
    // times out.
    if (!DecryptBuff_CBC(proof, cell, script_.cipher) || proof[0] != 0xE9 || proof[2] != 0x55 ||
        proof[3] != 0x04) {
      ++counts_.proofsRefused;
      return;
    }
    // A number registered before takes its old cell, as the server does.
    std::size_t index = 0;
    // Searches by console number and stops at the end when the number is new. With 1/1/1 in cell 0
    // and 1/1/2 in cell 1, 1/1/3 gets index 2, while 1/1/1 registering again gets 0 and a new key.
    while (index < cells_.size() &&
           !(cells_[index].n1() == console[0] && cells_[index].n2() == console[1] &&
             cells_[index].n3() == console[2]))
      ++index;
    if (index == cells_.size()) cells_.emplace_back();
    cells_[index] = cell;
    counts_.registeredNumbers.insert(ConsoleText(console));
    // Uses the stored cell and not the local copy, so anything that enciphering changes in it is
    // kept for later telegrams. The index goes out high byte first: 258 is sent as 1, 2. The
    // device puts it into its later envelopes.
    Answer(cells_[index],
           {0xEA, 0, 0x55, 0x07, console[0], console[1], console[2], d[7],
            static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)},
           from);
  }

  void Envelope(std::span<uint8_t> d, const sockaddr_in& from) {
    // Bytes 2 and 3 hold the index given out at registration, high byte first. An index not given
    // out yet is ignored without being counted.
    const std::size_t index = static_cast<std::size_t>(d[2] << 8 | d[3]);
    if (index >= cells_.size() || d[1] < 4) return;
    TClientRec& cell = cells_[index];
    // Filled with zeros, so fields beyond the end of a short telegram read as 0 in the comparisons
    // below.
    std::array<uint8_t, kMaxTelegramSize> inner{};
    // The length covers two index bytes, the inner telegram and the check byte, so three come off:
    // a length of 12 leaves 9 inner bytes. Lengths below 4 were turned away above, as they would
    // leave none.
    const std::size_t innerSize = d[1] - 3u;
    std::copy_n(d.begin() + 4, innerSize, inner.begin());
    if (!DecryptBuff_CBC(std::span<uint8_t>(inner.data(), innerSize), cell, script_.cipher)) {
      // Counted apart from malformed telegrams: here the cell's key did not open the contents,
      // while a malformed one opened but had an unexpected layout. ExpectSameAsServer wants both
      // at 0.
      ++counts_.undecipherable;
      return;
    }
    // An answer held back goes out just before the next one.
    if (auto held = held_.find(index); held != held_.end()) {
      Answer(cell, held->second, from);
      // Removed once sent, so it goes out a single time. This happens before the current telegram
      // is handled, so a Late answer stored further down waits for the device's next telegram,
      // whatever its kind.
      held_.erase(held);
    }
    const uint8_t n1 = cell.n1(), n2 = cell.n2(), n3 = cell.n3();
    // The console number starts at index 4 in telegrams of type 0xE9 and at index 3 in events. A
    // telegram that opens with the cell's key but carries another number ends up as malformed.
    const bool ownNumber4 = inner[4] == n1 && inner[5] == n2 && inner[6] == n3;
    const bool ownNumber3 = inner[3] == n1 && inner[4] == n2 && inner[5] == n3;
    if (inner[0] == 0xE9 && inner[2] == 0x55 && inner[3] == 0x08 && ownNumber4) {
      // The counter is raised before it is passed, so the first keep-alive has ordinal 1, matching
      // the numbering of keepAliveFaults.
      KeepAliveAnswer(cell, index, inner[7], ++counts_.keepAlives, from);
    } else if (inner[0] == 0xE9 && inner[2] == 0x55 && inner[3] == 0x80 && ownNumber4) {
      ++counts_.timeRequests;
      const std::time_t now = std::time(nullptr);
      std::tm t{};
      // Local time, through the variant that fills the caller's own structure and so shares no
      // static buffer with other threads. tm_year counts from 1900 and tm_mon from 0: a tm_year of
      // 124 is sent as 24, and January as 1.
      localtime_r(&now, &t);
      Answer(cell,
             {0xEA, 0, 0x55, 0x80, n1, n2, n3, inner[7], static_cast<uint8_t>(t.tm_year - 100),
              static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_mday),
              static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_min),
              static_cast<uint8_t>(t.tm_sec)},
             from);
    } else if (inner[0] == 0xFE && inner[1] == 0x08 && inner[2] == 0x03 && ownNumber3 &&
               inner[8] == kEventCode) {
      // Workstation event layout: n = 3, console number, group, sequence, code.
      ++counts_.events;
      // The sequence stands at index 7 in events as it does in the other two telegrams, although
      // the console number starts one byte earlier, because the group byte lies in between.
      Answer(cell, {0xEA, 0, 0x55, 0x09, n1, n2, n3, inner[7]}, from);
    } else {
      ++counts_.malformed;
    }
  }

  TFakeScript script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because the destructor sets it while Loop reads it without taking the mutex.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  TFakeCounts counts_;
  // The position in this vector is the index devices send in their envelopes, so cells are
  // replaced in place and not removed or reordered.
  std::vector<TClientRec> cells_;
  std::map<std::size_t, std::vector<uint8_t>> held_;  // by cell index
  std::thread thread_;
};

// ---- running the executable ----

struct TRun {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// `input`: written to the program's standard input, which is then closed.
TRun RunDevSim(const std::vector<std::string>& args, const std::string& input = "") {
  // The executable's path is the first entry of the list, followed by the caller's arguments. No
  // shell is involved here, so they need no quoting.
  std::vector<std::string> all{LORVEX_DEVSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  lorvex::test::TChildOptions options;
  options.input = true;
  lorvex::test::TChild child(std::move(all), std::move(options));
  // A few hundred bytes at most: they fit the pipe without waiting.
  if (!input.empty()) child.WriteInput(input);
  // Closed even when there was no input: a simulator that reads its INI with "--ini -" waits for
  // the end of the stream.
  child.CloseInput();
  TRun run;
  // No status within 60 seconds means a time-out, and exitCode is then -1. Callers check timedOut
  // first, so that a hang is not reported as a wrong exit code.
  const std::optional<int> status = child.WaitExit(std::chrono::seconds(60));
  run.timedOut = !status;
  run.exitCode = status.value_or(-1);
  run.out = child.Output();
  run.err = child.Errors();
  return run;
}

// A private directory for one test's files.
class TTempDir {
 public:
  TTempDir() {
    // Under the test run's own temporary directory, not the machine's.
    std::string pattern = (std::filesystem::temp_directory_path() / "lx-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TTempDir() { std::filesystem::remove_all(path_); }
  // Without content it returns the path and creates nothing, which is how the state test gets a
  // file that does not exist yet. With content, the temporary stream is closed at the end of the
  // statement, so the text is written out before the program starts.
  std::string File(const std::string& name, const std::string& content = {}) const {
    const std::string p = path_ + "/" + name;
    if (!content.empty()) std::ofstream(p) << content;
    return p;
  }

 private:
  std::string path_;
};

std::string CipherIni(const TCipherConstants& c) {
  // The unrelated [Form1] section comes first, so a reader has to find [Cipher] by name and not
  // take the first lines it meets.
  return "[Form1]\nLeft=1\n[Cipher]\nSystemKey=" + HexText(c.systemKey.data(), 10) +
         "\nScheduleStart=" + HexText(&c.scheduleStart, 1) +
         "\nScheduleStep=" + HexText(&c.scheduleStep, 1) + "\n";
}

// Every answer the simulator counts must match what the server saw: each
// telegram it says it sent arrived in the expected layout.
void ExpectSameAsServer(const TJsonSummary& s, const TFakeCounts& c) {
  EXPECT_EQ(s["sent.registration"], c.registrations);
  EXPECT_EQ(s["sent.keepalive"], c.keepAlives);
  EXPECT_EQ(s["sent.time"], c.timeRequests);
  EXPECT_EQ(s["sent.event"], c.events);
  EXPECT_EQ(s["sent.echo"], c.echoes);
  EXPECT_EQ(c.malformed, 0);
  EXPECT_EQ(c.undecipherable, 0);
  // Each telegram ends in exactly one of ok, missing, bad.
  EXPECT_EQ(s["sent.total"], s["ok.total"] + s["missing.total"] + s["bad.total"]);
}

// ---- scenarios against the scripted server ----

struct TExpect {
  // sameAs serves counts that depend on timing, such as how many keep-alives fit into the run;
  // value is then not looked at.
  const char* key;
  double value;
  const char* sameAs = nullptr;  // instead of value: equal to this other key
};

// One run with its server script, arguments and expected outcome. The exit code is 0 where all
// went as expected and 1 where an answer was missing, bad or unexpected. An empty set of numbers
// means they are not compared.
struct TScenario {
  const char* name;
  TFakeScript script;
  std::vector<std::string> args;  // "{ini}" is replaced by an INI with the script's constants
  int exitCode;
  std::vector<TExpect> expect;
  std::set<std::string> numbers = {};  // registered numbers, when given
};

// Only the name: a scenario holds cipher constants, which are never shown.
void PrintTo(const TScenario& scenario, std::ostream* os) { *os << scenario.name; }

std::vector<TScenario> Scenarios() {
  const TCipherConstants other = OtherConstants();
  TFakeScript otherCipher;
  otherCipher.cipher = other;
  TFakeScript longForm;
  longForm.longKeepAlive = true;
  // Spoils the third keep-alive alone, so correct answers come both before and after it. The fault
  // scenarios run a single device, which makes the server's third arrival that device's third as
  // well.
  auto fault = [](TFault f) {
    TFakeScript script;
    script.keepAliveFaults = {{3, f}};
    return script;
  };
  TFakeScript refusing;
  refusing.refuse = TConsole{1, 1, 2};

  const std::vector<std::string> light = {"--keepalive-period", "0.25", "--duration", "0.5"};
  // The fault hits the third keep-alive; the run goes on well past its
  // time-out, so that later answers (and a held-back one) arrive.
  const std::vector<std::string> faultArgs = {"--devices", "1", "--keepalive-period", "0.1",
                                              "--duration", "1.5", "--timeout", "500"};
  // Works on a copy of the light arguments, so scenarios do not affect one another.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = light;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The first scenario starts at 7/255/254 so that three devices carry into 8/0/0, and two events
  // for each make the six expected. In the refusal scenario 1/1/2 gets no answer, which leaves two
  // devices with one event each, hence 2. The mismatch scenario gives the simulator no constants,
  // so it stays with the built-in ones while the server uses others.
  return {
      {"EveryKindAnsweredAcrossNumberCarry",
       {},
       {"--devices", "3", "--first", "7/255/254", "--keepalive-period", "0.2", "--duration", "1",
        "--events", "2", "--time-requests", "--echo"},
       0,
       {{"registered", 3}, {"refused", 0}, {"sent.event", 6}, {"sent.time", 3}, {"sent.echo", 3},
        {"missing.total", 0}, {"bad.total", 0}, {"passed", 1}},
       {"7/255/254", "7/255/255", "8/0/0"}},
      // One wrong keep-alive answer among several: counted once, under its
      // reason, and the answers after it are taken again.
      {"IgnoredAnswerMissing", fault(TFault::Ignore), faultArgs, 1,
       {{"missing.keepalive", 1}, {"missing.total", 1}, {"bad.total", 0}}},
      {"BrokenCheckByteBad", fault(TFault::BreakCrc), faultArgs, 1,
       {{"bad.keepalive", 1}, {"bad.total", 1}, {"bad_reasons.decrypt", 1}, {"missing.total", 0}}},
      {"WrongSequenceBad", fault(TFault::WrongSequence), faultArgs, 1,
       {{"bad.keepalive", 1}, {"bad.total", 1}, {"bad_reasons.sequence", 1}}},
      {"WrongFunctionBad", fault(TFault::WrongFunction), faultArgs, 1,
       {{"bad.keepalive", 1}, {"bad.total", 1}, {"bad_reasons.function", 1}}},
      {"WrongConsoleBad", fault(TFault::WrongConsole), faultArgs, 1,
       {{"bad.keepalive", 1}, {"bad.total", 1}, {"bad_reasons.console", 1}}},
      {"SecondAnswerUnexpected", fault(TFault::Twice), faultArgs, 1,
       {{"unexpected", 1}, {"bad.total", 0}, {"missing.total", 0}}},
      {"LateAnswerMissingAndLate", fault(TFault::Late), faultArgs, 1,
       {{"missing.keepalive", 1}, {"late", 1}, {"bad.total", 0}, {"unexpected", 0}}},
      {"LongKeepAliveExpected",
       longForm,
       with({"--devices", "2", "--expect-long-keepalive"}),
       0,
       {{"bad.total", 0}, {"missing.total", 0}}},
      {"LongKeepAliveWhereShortExpected",
       longForm,
       with({"--devices", "2"}),
       1,
       {{"bad.keepalive", 0, "sent.keepalive"}, {"bad_reasons.form", 0, "sent.keepalive"},
        {"missing.total", 0}}},
      {"ShortKeepAliveWhereLongExpected",
       {},
       with({"--devices", "2", "--expect-long-keepalive"}),
       1,
       {{"bad.keepalive", 0, "sent.keepalive"}, {"bad_reasons.form", 0, "sent.keepalive"},
        {"missing.total", 0}}},
      {"RefusedNumberCounted",
       refusing,
       with({"--devices", "3", "--events", "1"}),
       1,
       {{"registered", 2}, {"refused", 1}, {"missing.registration", 1}, {"missing.total", 1},
        {"sent.event", 2}},
       {"1/1/1", "1/1/3"}},
      {"FunctionAndEventCodeAsGiven",
       {},
       with({"--devices", "1", "--function", "87", "--events", "3"}),
       0,
       {{"sent.event", 3}, {"ok.event", 3}}},
      {"CipherFromIni", otherCipher, with({"--devices", "2", "--ini", "{ini}"}), 0,
       {{"registered", 2}, {"passed", 1}}},
      // "-": the INI text on standard input, never the command line.
      {"CipherFromStandardInput", otherCipher, with({"--devices", "2", "--ini", "-"}), 0,
       {{"registered", 2}, {"passed", 1}}},
      {"CipherMismatchRefused", otherCipher,
       {"--devices", "2", "--register-only", "--timeout", "300"}, 1,
       {{"registered", 0}, {"refused", 2}, {"missing.registration", 2}}},
  };
}

class DevSimScenario : public ::testing::TestWithParam<TScenario> {};

// Runs the simulator against a server following the scenario's script, then checks three things:
// the exit code, the summary against the server's own counts, and the figures the scenario names.
TEST_P(DevSimScenario, SummaryMatchesWhatTheServerDid) {
  const TScenario& sc = GetParam();
  TTempDir dir;
  TFakeServer server(sc.script);
  // The INI always holds OtherConstants: scenarios that read it expect them.
  const std::string ini = dir.File("server.ini", CipherIni(OtherConstants()));
  std::vector<std::string> args{"--server", "127.0.0.1:" + std::to_string(server.Port()), "--json",
                                "--event-code", "2A"};
  bool stdinIni = false;
  for (const std::string& a : sc.args) {
    args.push_back(a == "{ini}" ? ini : a);
    // A lone "-" among the arguments is taken as the sign that the INI text must go to standard
    // input.
    stdinIni = stdinIni || a == "-";
  }

  const TRun run = RunDevSim(args, stdinIni ? CipherIni(OtherConstants()) : "");
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(run.exitCode, sc.exitCode) << run.err;
  TJsonSummary s;
  ASSERT_TRUE(s.Parse(run.out)) << run.out;
  // Taken after the simulator has exited, so it sends nothing more that could move the counts.
  const TFakeCounts counts = server.Counts();
  ExpectSameAsServer(s, counts);
  for (const TExpect& e : sc.expect) {
    if (e.sameAs)
      EXPECT_EQ(s[e.key], s[e.sameAs]) << e.key << " vs " << e.sameAs;
    else
      EXPECT_EQ(s[e.key], e.value) << e.key;
  }
  if (!sc.numbers.empty()) {
    EXPECT_EQ(counts.registeredNumbers, sc.numbers);
  }
  // With no device registered, every registration must have failed on its proof. This tells a
  // wrong key from a server that stayed silent for another reason.
  if (s["registered"] == 0) {
    EXPECT_EQ(counts.proofsRefused, counts.registrations);
  }
}

INSTANTIATE_TEST_SUITE_P(Server, DevSimScenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the state file carries devices over to a later run ----

TEST(DevSimState, LaterRunsGoOnWithoutRegisteringAgain) {
  TTempDir dir;
  // One server lives through all the runs and keeps its cells, so devices restored from the state
  // file still find their keys and indexes there.
  TFakeServer server({});
  const std::string state = dir.File("devices.state");
  const std::vector<std::string> base{"--server", "127.0.0.1:" + std::to_string(server.Port()),
                                      "--json", "--event-code", "2A", "--state", state};
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return RunDevSim(args);
  };

  const TRun first = run({"--devices", "2", "--register-only"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(server.Counts().registrations, 2);
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, leaving read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds device keys";

  // More events than the server's look-ahead: a later run only works when
  // the counters after this run were written back.
  const std::vector<std::string> traffic{"--keepalive-period", "0", "--duration", "0.3",
                                         "--events", "8"};
  // Two rounds are needed: the first goes on from the registering run, and the second works only
  // if the first also saved its counters after its traffic.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> args{"--devices", "2"};
    args.insert(args.end(), traffic.begin(), traffic.end());
    const TRun again = run(args);
    ASSERT_EQ(again.exitCode, 0) << "round " << round << ": " << again.err;
    TJsonSummary s;
    ASSERT_TRUE(s.Parse(again.out)) << again.out;
    EXPECT_EQ(s["from_state"], 2);
    EXPECT_EQ(s["sent.registration"], 0);
    // Two devices with eight events each make 16, all answered.
    EXPECT_EQ(s["ok.event"], 16);
  }
  // Still the two from the first run, so the server confirms what the summaries say: neither round
  // registered again.
  EXPECT_EQ(server.Counts().registrations, 2);

  // A larger fleet: the known two go on, only the new one registers.
  const TRun larger = run({"--devices", "3", "--keepalive-period", "0.1", "--duration", "0.3"});
  ASSERT_EQ(larger.exitCode, 0) << larger.err;
  TJsonSummary s;
  ASSERT_TRUE(s.Parse(larger.out)) << larger.out;
  EXPECT_EQ(s["from_state"], 2);
  EXPECT_EQ(s["registered"], 1);
  // The two earlier registrations plus the new device's one.
  EXPECT_EQ(server.Counts().registrations, 3);
}

// ---- command line ----

struct TBadOptions {
  const char* name;
  std::vector<std::string> args;  // "{bad-state}" / "{bad-ini}" are files the test writes
  const char* mentions;           // in the error text
};

void PrintTo(const TBadOptions& c, std::ostream* os) { *os << c.name; }

class DevSimBadOptions : public ::testing::TestWithParam<TBadOptions> {};

// No scripted server is started, since these options must be turned down before any traffic. The
// error text has to name the cause, so that a refusal for some other reason does not pass.
TEST_P(DevSimBadOptions, RefusedWithExitCodeTwo) {
  const TBadOptions& c = GetParam();
  TTempDir dir;
  const std::string badState =
      dir.File("bad.state", "# devices\n1/1/1 0 00112233445566778899 00000001 00000001 0001\n"
                            "1/1/2 zero\n");
  // The text has 20 characters, the right length for a key of 10 bytes, so its letters are what is
  // wrong with it. It also serves as a marker that the last check looks for in the error text.
  const std::string badIni = dir.File("bad.ini", "[Cipher]\nSystemKey=NOTHEXNOTHEXNOTHEXNO\n");
  std::vector<std::string> args;
  for (const std::string& a : c.args)
    args.push_back(a == "{bad-state}" ? badState : a == "{bad-ini}" ? badIni : a);

  const TRun run = RunDevSim(args);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  // Errors belong on standard error; a program that reads the summary from standard output must
  // not find half a result there.
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("NOTHEX"), std::string::npos) << "cipher texts are never shown";
}

// Several cases sit right at a limit: 256 is one more than a console part can hold, and after
// 255/255/255 there is no number left for a second device. The full-length key is refused just
// like the short one, because the command line is the wrong place for it.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, DevSimBadOptions,
    ::testing::Values(
        TBadOptions{"NoDevices", {"--devices", "0"}, "--devices"},
        TBadOptions{"TooManyDevices", {"--devices", "65536"}, "--devices"},
        TBadOptions{"ShortConsole", {"--first", "1/2"}, "--first"},
        TBadOptions{"ConsolePartTooBig", {"--first", "1/2/256"}, "--first"},
        TBadOptions{"NumbersRunOut", {"--first", "255/255/255", "--devices", "2"}, "255/255/255"},
        TBadOptions{"OtherFunction", {"--function", "05"}, "--function"},
        TBadOptions{"ShortSeed", {"--seed", "1234"}, "--seed"},
        TBadOptions{"IdNotHex", {"--id", "zz0000000000"}, "--id"},
        TBadOptions{"ShortSystemKey", {"--system-key", "0123"}, "--system-key"},
        // Any key on the command line: every user would see it in the process list.
        TBadOptions{"KeyOnTheCommandLine", {"--system-key", "00112233445566778899"}, "--system-key"},
        TBadOptions{"ScheduleOnTheCommandLine", {"--schedule-step", "9F"}, "--schedule-step"},
        TBadOptions{"HostName", {"--server", "localhost:5000"}, "--server"},
        TBadOptions{"NoPort", {"--server", "127.0.0.1"}, "--server"},
        TBadOptions{"ZeroTimeout", {"--timeout", "0"}, "--timeout"},
        TBadOptions{"ZeroRate", {"--rate", "0"}, "--rate"},
        TBadOptions{"NegativeDuration", {"--duration", "-1"}, "--duration"},
        TBadOptions{"OtherRadio", {"--radio", "ajax"}, "--radio"},
        TBadOptions{"UnknownOption", {"--bogus"}, "unknown option"},
        TBadOptions{"MissingValue", {"--devices"}, "needs a value"},
        TBadOptions{"ValueOnFlag", {"--echo=1"}, "takes no value"},
        TBadOptions{"MissingIni", {"--ini", "/nonexistent/server.ini"}, "not found"},
        TBadOptions{"MalformedIni", {"--ini", "{bad-ini}"}, "[Cipher]"},
        TBadOptions{"MalformedState", {"--state", "{bad-state}"}, "line 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevSimHelp, DescribesOptionsWithoutShowingConstants) {
  const TRun run = RunDevSim({"--help"});
  ASSERT_EQ(run.exitCode, 0);
  // "built-in defaults" is no option but a phrase: the help must say that constants are built in,
  // while the checks below make sure that it does not print the key.
  for (const char* option : {"--server", "--devices", "--first", "--state", "--rate", "--json",
                             "--expect-long-keepalive", "built-in defaults"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  const TCipherConstants def = TCipherConstants::Defaults();
  const std::string key = HexText(def.systemKey.data(), def.systemKey.size());
  // Searched in upper and in lower case, since the help could print the digits either way.
  EXPECT_EQ(run.out.find(key), std::string::npos);
  EXPECT_EQ(run.out.find(Lower(key)), std::string::npos);
}

}  // namespace
}  // namespace lorvex
