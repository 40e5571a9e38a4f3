// Reports from any thread to the main window. Implementations queue the
// report and return at once: a sender may hold Lock and must never wait for
// the window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lorvex {

// The device grid row of one cell: peer address, peer port, console number,
// cell index, "1" when disabled. Only cells in use have rows.
struct DeviceRow {
  bool inUse = false;
  std::array<std::string, 5> cols;
};

class IReports {
 public:
  virtual ~IReports() = default;
  // Traffic view line, as built by the caller (callers check the trace switches).
  virtual void ReportTraffic(std::string_view text) = 0;
  // Event pane line, time-stamped; hidden while the pane is stopped.
  virtual void ReportEvent(std::string_view text) = 0;
  // Event pane line shown while registration is enabled, or in debug mode
  // while the pane is not stopped.
  virtual void ReportDebug(std::string_view text) = 0;
  // Rewrite one device's grid row; the row is taken by the caller under Lock.
  virtual void RefreshDeviceRow(uint16_t cell, const DeviceRow& row) = 0;
};

// Collects nothing: for code paths and tests that do not look at reports.
class NullReports final : public IReports {
 public:
  void ReportTraffic(std::string_view) override {}
  void ReportEvent(std::string_view) override {}
  void ReportDebug(std::string_view) override {}
  void RefreshDeviceRow(uint16_t, const DeviceRow&) override {}
};

}  // namespace lorvex
