// The control socket "control.sock" in the data directory: one request and
// its answer per connection, from peers of this process's own user id only.
// Requests are read on the server's own thread and handed, parsed, to the
// executor (the thread that runs the windows' procedures).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "shell/core/ControlProtocol.h"

namespace lorvex::control {

// The answer side of one connection; closed when the last owner lets go.
class TControlConnection {
 public:
  explicit TControlConnection(int fd);
  ~TControlConnection();
  TControlConnection(const TControlConnection&) = delete;
  TControlConnection& operator=(const TControlConnection&) = delete;

  // False once the peer has gone; nothing more is written then.
  bool Message(std::string_view text);
  bool Data(std::string_view text);
  // The last line; later writes are dropped.
  void Finish(TExit status, std::string_view text = {});
  bool Finished() const { return finished_; }
  // The peer closed its end (lorvex-ctl stopped).
  bool PeerGone();

 private:
  bool WriteLine(const std::string& line);
  int fd_;
  bool broken_ = false;
  bool finished_ = false;
};

class IControlExecutor {
 public:
  virtual ~IControlExecutor() = default;
  // Runs `work` later on the executor's thread.
  virtual void Post(std::function<void()> work) = 0;
};

using TControlHandler =
    std::function<void(const TControlRequest&, const std::shared_ptr<TControlConnection>&)>;

class TControlServer {
 public:
  TControlServer(std::string dataDir, IControlExecutor& executor, TControlHandler handler);
  ~TControlServer();
  TControlServer(const TControlServer&) = delete;
  TControlServer& operator=(const TControlServer&) = delete;

  // Binds the socket (mode 0600; a stale one of a dead server replaced) and
  // starts accepting. An empty string on success, else why not.
  std::string Start();
  // Stops accepting and removes the socket. Commands already handed to the
  // executor still run.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Run();
  void Serve(int fd);

  std::string dataDir_;
  IControlExecutor& executor_;
  TControlHandler handler_;
  int dirFd_ = -1;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  std::thread thread_;
};

// "/proc/self/fd/N/name": a short path to a name in an open directory, so
// that a data directory of any length works with a Unix socket.
std::string PathInDirFd(int dirFd, const char* name);

}  // namespace lorvex::control
