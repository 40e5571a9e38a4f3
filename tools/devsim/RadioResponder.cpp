#include "tools/devsim/RadioResponder.h"

#include <algorithm>

#include "engine/Crc8.h"

namespace lorvex::devsim {

namespace {

constexpr uint8_t kRequestType = 0xFE;
constexpr uint8_t kReplyType = 0xEF;
constexpr uint8_t kMarker = 0x55;
constexpr int kSlots = 32;

bool RadioCode(uint8_t code) {
  switch (code) {
    case 0x15: case 0xF1: case 0xF5: case 0xF9: case 0xF6: case 0xF2: case 0xEE: case 0xF0: case 0xF4:
      return true;
    default:
      return false;
  }
}

}  // namespace

TRadioResponder::TRadioResponder(TKind kind) : kind_(kind) {
  // A few detectors bound from the start, in sections 1 and 2.
  if (kind_ == TKind::Rielta) {
    const uint8_t devices[][2] = {{0x41, 0x11}, {0x11, 0x14}, {0x30, 0x31}};  // type, class
    for (int s = 0; s < 3; ++s) {
      a_[1 + 3 * s] = devices[s][0];
      a_[2 + 3 * s] = devices[s][1];
      a_[3 + 3 * s] = static_cast<uint8_t>(s + 1);
    }
    a_[97] = 5;                     // network number
    a_[98] = 2 | 0x10;              // letter 2, new protocol
    a_[99] = static_cast<uint8_t>(2 | 3 << 4);  // " 30 сек.", 3 missed
  } else {
    const uint8_t types[] = {2, 1, 21};
    for (int s = 0; s < 3; ++s) {
      a_[1 + 3 * s] = types[s];
      a_[3 + 3 * s] = static_cast<uint8_t>(s + 1);
    }
    a_[98] = 1;   // letter
    a_[99] = 18;  // 180 s
  }
  for (int s = 0; s < 3; ++s) {
    b_[1 + 3 * s] = static_cast<uint8_t>(s % 2 + 1);
    b_[2 + 3 * s] = static_cast<uint8_t>(s + 5);
    b_[3 + 3 * s] = 0x28;
  }
  c_[3] = 7;  // owner of the panic button in slot 2
}

int TRadioResponder::BoundCount() const {
  int n = 0;
  for (int s = 0; s < kSlots; ++s)
    if (a_[1 + 3 * s] != 0 || (kind_ == TKind::Rielta && a_[2 + 3 * s] != 0)) ++n;
  return n;
}

bool TRadioResponder::IsRequest(std::span<const uint8_t> d) {
  if (d.size() < 5 || d[0] != kRequestType || d[2] != kMarker || !RadioCode(d[3])) return false;
  const std::size_t n = static_cast<std::size_t>(d[1]) + 2;
  return n <= d.size() && Crc8(d.data(), n) == 0;
}

std::vector<uint8_t> TRadioResponder::Reply(uint8_t code, std::span<const uint8_t> data) const {
  std::vector<uint8_t> f(data.size() + 5, 0);
  f[0] = kReplyType;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = kMarker;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  f.back() = Crc8(f.data(), f.size() - 1);
  return f;
}

void TRadioResponder::ClearSlot(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  for (int k = 1; k <= 3; ++k) {
    a_[3 * slot + k] = 0;
    b_[3 * slot + k] = 0;
  }
  c_[1 + slot] = 0;
}

void TRadioResponder::BindNext(uint8_t mode) {
  for (int s = 0; s < kSlots; ++s) {
    const bool used = a_[1 + 3 * s] != 0 || (kind_ == TKind::Rielta && a_[2 + 3 * s] != 0);
    if (used) continue;
    if (kind_ == TKind::Rielta) {
      // A detector, or a keypad for the interface devices.
      a_[1 + 3 * s] = mode == 67 ? 0x37 : 0x10;
      a_[2 + 3 * s] = mode == 67 ? 0x33 : 0x15;
    } else {
      a_[1 + 3 * s] = 3;
    }
    a_[3 + 3 * s] = static_cast<uint8_t>(s + 1);
    return;
  }
}

TRadioResponder::TDatagrams TRadioResponder::Answer(std::span<const uint8_t> request) {
  if (!IsRequest(request)) return {};
  ++requests_;
  if (silentLeft_ > 0) {
    --silentLeft_;
    return {};
  }
  const uint8_t code = request[3];
  if (silentCodeLeft_ > 0 && code == silentCode_) {
    --silentCodeLeft_;
    return {};
  }
  const std::size_t n = static_cast<std::size_t>(request[1]) + 2;
  std::span<const uint8_t> data = request.subspan(4, n - 5);
  TDatagrams out;
  bool changed = false;
  switch (code) {
    case 0x15: {
      // The long form: versions with minors, main controller 4620.
      const uint8_t v[6] = {ethernet_, main_, 1, 2, 0, 0};
      out.push_back(Reply(code, v));
      break;
    }
    case 0xF1:
      out.push_back(Reply(code, a_));
      break;
    case 0xF5:
      out.push_back(Reply(code, b_));
      break;
    case 0xF9:
      out.push_back(Reply(code, c_));
      break;
    case 0xF6:
      if (data.size() == b_.size()) {
        std::copy(data.begin(), data.end(), b_.begin());
        ++writesB_;
      }
      out.push_back(Reply(code));
      break;
    case 0xF2:
      if (data.size() == c_.size()) std::copy(data.begin(), data.end(), c_.begin());
      out.push_back(Reply(code));
      break;
    case 0xF4: {
      std::array<uint8_t, 96> states{};
      for (int s = 0; s < kSlots; ++s) {
        if (a_[1 + 3 * s] == 0 && a_[2 + 3 * s] == 0) continue;
        states[3 * s] = static_cast<uint8_t>(s);          // triggers
        states[3 * s + 1] = 0x48;                          // flags
        states[3 * s + 2] = static_cast<uint8_t>(50 + s);  // signal
      }
      out.push_back(Reply(code, states));
      break;
    }
    case 0xEE:
      if (data.size() == 3) {
        if (kind_ == TKind::Rielta) {
          a_[97] = data[0];
          a_[98] = data[1];
          a_[99] = data[2];
        } else {
          a_[98] = data[0];
          a_[99] = data[1];
        }
        changed = true;
      }
      break;
    case 0xF0:
      if (data.size() == 2 && data[0] == 0 && data[1] == 4) {
        ++endBindings_;
      } else if (data.size() == 2 && data[0] == 0) {
        BindNext(data[1]);
        changed = true;
      } else if (data.size() == 2 && data[0] == 0x9A && data[1] == 0xFF) {
        for (int s = 0; s < kSlots; ++s) ClearSlot(s);
        changed = true;
      } else if (data.size() == 1) {
        // Rielta numbers slots from 0, Astra from 1.
        ClearSlot(kind_ == TKind::Rielta ? data[0] : data[0] - 1);
        changed = true;
      }
      break;
    default:
      break;
  }
  if (shortFor_ != 0 && code == shortFor_ && !out.empty()) {
    shortFor_ = 0;
    out.front() = Reply(code);
  }
  if (changed) {
    if (heldNotices_ > 0)
      --heldNotices_;
    else
      out.push_back(Reply(0xF0));
  }
  return out;
}

}  // namespace lorvex::devsim
