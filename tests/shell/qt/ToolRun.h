// Runs one of our simulators to its end and returns what it printed, and
// reads numbers out of their one-line JSON summaries.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace lorvex::test {

// Runs a simulator as a child process with its standard output on a pipe, gathers the text until
// the pipe closes, then reaps the child and hands back its exit code. The text then goes to Count,
// for a number inside a named object, or to Top, for a number right behind its key. Their patterns
// take digits only, so -1 cannot be mistaken for a count.
inline std::string RunTool(const std::string& tool, const std::vector<std::string>& args,
                           int& status) {
  std::string exe = std::string(LORVEX_BIN_DIR) + "/" + tool;
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--json");
  all.push_back("--quiet");
  int out[2];
  // Close-on-exec keeps both pipe ends out of the new program; the dup2 copy on descriptor 1 does
  // not carry the flag and survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, &status, 0);
  // 127 means the exec itself failed; a child ended by a signal gives -1.
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// "key":{..."field":N...} -> N, or -1.
inline long Count(const std::string& json, const std::string& key, const std::string& field) {
  std::smatch m;
  // [^}]* cannot cross a closing brace, so the field has to stand in the key's own object:
  // "ok":{"event":6} gives 6 for ok and event.
  std::regex re("\"" + key + "\":\\{[^}]*\"" + field + "\":([0-9]+)");
  if (!std::regex_search(json, m, re)) return -1;
  return std::stol(m[1]);
}

// "key":N -> N, or -1.
inline long Top(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) return -1;
  return std::stol(m[1]);
}

}  // namespace lorvex::test
