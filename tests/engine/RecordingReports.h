// An IReports that keeps every line, for tests that check what the operator sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Reports.h"

namespace lorvex::test {

class RecordingReports final : public IReports {
 public:
  void ReportTraffic(std::string_view text) override { traffic.emplace_back(text); }
  void ReportEvent(std::string_view text) override { events.emplace_back(text); }
  void ReportDebug(std::string_view text) override { debug.emplace_back(text); }
  void RefreshDeviceRow(uint16_t cell, const DeviceRow& row) override {
    rows.emplace_back(cell, row);
  }

  std::vector<std::string> traffic;
  std::vector<std::string> events;
  std::vector<std::string> debug;
  std::vector<std::pair<uint16_t, DeviceRow>> rows;
};

}  // namespace lorvex::test
