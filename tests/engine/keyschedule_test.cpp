// The key schedule kept from the last call must never answer for another
// key or other constants.
#include "engine/Cipher.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lorvex {
namespace {

TEST(KeySchedule, KeptScheduleAnswersOnlyForTheSameKeyAndConstants) {
  TCipherConstants a = TCipherConstants::Defaults();
  TCipherConstants startChanged = a;
  startChanged.scheduleStart = static_cast<uint8_t>(a.scheduleStart + 1);
  TCipherConstants stepChanged = a;
  stepChanged.scheduleStep = static_cast<uint8_t>(a.scheduleStep + 3);
  std::array<uint8_t, kCipherKeySize> k1{}, k2{}, k3{};
  for (std::size_t i = 0; i < kCipherKeySize; ++i) {
    k1[i] = static_cast<uint8_t>(i * 17 + 1);
    k2[i] = k1[i];
    k3[i] = k1[i];
  }
  k2[kCipherKeySize - 1] ^= 0x80;  // differs in the last byte only
  k3[0] ^= 0x01;                   // and in the first
  const struct {
    const std::array<uint8_t, kCipherKeySize>* key;
    const TCipherConstants* constants;
  } order[] = {{&k1, &a}, {&k1, &a}, {&k2, &a}, {&k1, &a}, {&k3, &a},
               {&k1, &startChanged}, {&k1, &stepChanged}, {&k1, &a}, {&k2, &stepChanged}};
  // Each reference is made on a thread of its own, with nothing kept yet.
  std::vector<TRoundKeys> fresh;
  for (const auto& o : order)
    std::thread([&] { fresh.push_back(Rc6KeySchedule(*o.key, *o.constants)); }).join();
  EXPECT_NE(fresh[0], fresh[2]);
  EXPECT_NE(fresh[0], fresh[4]);
  EXPECT_NE(fresh[0], fresh[5]);
  EXPECT_NE(fresh[0], fresh[6]);
  for (std::size_t i = 0; i < std::size(order); ++i)
    EXPECT_EQ(Rc6KeySchedule(*order[i].key, *order[i].constants), fresh[i]) << i;
}

}  // namespace
}  // namespace lorvex
