#include "net/SurGardTcpTransport.h"

#include <poll.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace lorvex {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using asio::ip::tcp;

// Longest stretch of a blocking step between two looks at the abort check.
constexpr milliseconds kHeartbeat{50};

enum class TRun { kDone, kTimedOut, kAborted };

TSurGardTransportError ErrorOf(const std::error_code& ec) { return {ec.value(), ec.message()}; }

TSurGardTransportError ErrorOf(TRun run) {
  int code = run == TRun::kAborted ? ECANCELED : ETIMEDOUT;
  return {code, std::generic_category().message(code)};
}

}  // namespace

struct TSurGardTcpTransport::Impl {
  Impl(TSurGardTcpSettings s, milliseconds w, TSurGardAbortCheck a)
      : socket(io), resolver(io), settings(std::move(s)), writeTimeout(w), abort(std::move(a)) {}

  bool Aborted() const { return abort && abort(); }

  // Runs the started operation until its handler has set `done`, the
  // deadline has passed or the abort check holds; in the last two cases
  // `cancel` is called and the handler is still waited for, so that nothing
  // refers to this frame's locals afterwards.
  template <class Cancel>
  TRun Run(const bool& done, Clock::time_point end, Cancel cancel) {
    while (!done) {
      const bool aborted = Aborted();
      const auto now = Clock::now();
      if (aborted || now >= end) {
        cancel();
        while (!done) {
          io.restart();
          io.run_one();
        }
        return aborted ? TRun::kAborted : TRun::kTimedOut;
      }
      io.restart();
      io.run_one_for(std::min<Clock::duration>(kHeartbeat, end - now));
    }
    return TRun::kDone;
  }

  void CloseSocket() {
    std::error_code ignored;
    socket.close(ignored);
  }

  asio::io_context io;
  tcp::socket socket;
  tcp::resolver resolver;
  TSurGardTcpSettings settings;
  milliseconds writeTimeout;
  TSurGardAbortCheck abort;
};

TSurGardTcpTransport::TSurGardTcpTransport(TSurGardTcpSettings settings,
                                           milliseconds writeTimeout, TSurGardAbortCheck abort)
    : impl_(std::make_unique<Impl>(std::move(settings), writeTimeout, std::move(abort))) {}

TSurGardTcpTransport::~TSurGardTcpTransport() { Close(); }

bool TSurGardTcpTransport::Open(milliseconds timeout) {
  Close();
  Impl& m = *impl_;
  const auto end = Clock::now() + timeout;

  std::vector<tcp::endpoint> endpoints;
  std::error_code ec;
  asio::ip::address address = asio::ip::make_address(m.settings.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, m.settings.port);
  } else {
    // A host name. The lookup itself cannot be cut short once it has
    // started; the usual setting is an address and needs none.
    bool done = false;
    std::error_code resolveError;
    tcp::resolver::results_type results;
    m.resolver.async_resolve(m.settings.host, std::to_string(m.settings.port),
                             [&](const std::error_code& e, tcp::resolver::results_type r) {
                               resolveError = e;
                               results = std::move(r);
                               done = true;
                             });
    TRun run = m.Run(done, end, [&] { m.resolver.cancel(); });
    if (run != TRun::kDone || resolveError) {
      error_ = run != TRun::kDone ? ErrorOf(run) : ErrorOf(resolveError);
      return false;
    }
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  bool done = false;
  std::error_code connectError;
  asio::async_connect(m.socket, endpoints, [&](const std::error_code& e, const tcp::endpoint&) {
    connectError = e;
    done = true;
  });
  // Closing the socket is what stops a connect to a list of endpoints.
  TRun run = m.Run(done, end, [&] { m.CloseSocket(); });
  if (run != TRun::kDone || connectError) {
    error_ = run != TRun::kDone ? ErrorOf(run) : ErrorOf(connectError);
    m.CloseSocket();
    return false;
  }
  std::error_code ignored;
  m.socket.set_option(tcp::no_delay(true), ignored);  // a text is one short segment
  fd_.store(m.socket.native_handle());
  error_ = {};
  return true;
}

bool TSurGardTcpTransport::Connected() const {
  const int fd = fd_.load();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return false;
  if (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return false;
  return (p.revents & POLLOUT) != 0;
}

bool TSurGardTcpTransport::Write(std::string_view bytes) {
  Impl& m = *impl_;
  if (fd_.load() < 0) {
    error_ = ErrorOf(std::make_error_code(std::errc::not_connected));
    return false;
  }
  bool done = false;
  std::error_code writeError;
  std::size_t written = 0;
  asio::async_write(m.socket, asio::buffer(bytes.data(), bytes.size()),
                    [&](const std::error_code& e, std::size_t n) {
                      writeError = e;
                      written = n;
                      done = true;
                    });
  TRun run = m.Run(done, Clock::now() + m.writeTimeout, [&] {
    std::error_code ignored;
    m.socket.cancel(ignored);
  });
  // The bytes usually leave while the write is being started; a write that
  // was complete when the wait was given up still counts.
  if (!writeError && written == bytes.size()) return true;
  error_ = run != TRun::kDone ? ErrorOf(run) : ErrorOf(writeError);
  return false;
}

std::optional<uint8_t> TSurGardTcpTransport::ReadByte(milliseconds timeout) {
  Impl& m = *impl_;
  if (fd_.load() < 0) {
    error_ = ErrorOf(std::make_error_code(std::errc::not_connected));
    return std::nullopt;
  }
  uint8_t byte = 0;
  bool done = false;
  std::error_code readError;
  std::size_t got = 0;
  m.socket.async_read_some(asio::buffer(&byte, 1), [&](const std::error_code& e, std::size_t n) {
    readError = e;
    got = n;
    done = true;
  });
  TRun run = m.Run(done, Clock::now() + timeout, [&] {
    std::error_code ignored;
    m.socket.cancel(ignored);
  });
  // A byte that came just as the wait was given up still counts.
  if (got == 1) return byte;
  error_ = run != TRun::kDone ? ErrorOf(run) : ErrorOf(readError);
  return std::nullopt;
}

void TSurGardTcpTransport::Close() {
  fd_.store(-1);
  impl_->resolver.cancel();
  impl_->CloseSocket();
}

}  // namespace lorvex
