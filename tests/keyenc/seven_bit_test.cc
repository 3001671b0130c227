// Seven-bit spreading and gathering against a bit-string model, and the
// unsigned long layout.
#include "keyenc/seven_bit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "key_model.h"

namespace keyenc_test {
namespace {

using namespace tormeld::keyenc;

// The model: the value bytes as one bit string, most significant bit first,
// cut into groups of seven, the last padded with zero bits.
Bytes spreadModel(const Bytes& value) {
  std::vector<bool> bits;
  for (uint8_t b : value) {
    for (int i = 7; i >= 0; --i) bits.push_back(((b >> i) & 1) != 0);
  }
  while (bits.size() % 7 != 0) bits.push_back(false);
  Bytes out;
  for (std::size_t g = 0; g < bits.size(); g += 7) {
    uint8_t byte = 0x80;
    for (int i = 0; i < 7; ++i) byte |= static_cast<uint8_t>(bits[g + i] << (6 - i));
    out.push_back(byte);
  }
  return out;
}

TEST(SevenBit, LengthsOfTheTypes) {
  const struct {
    std::size_t n, expected;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {4, 5}, {6, 7}, {7, 8}, {8, 10}, {10, 12}, {223, 255}};
  for (auto c : cases) EXPECT_EQ(sevenBitLength(c.n), c.expected) << c.n;
}

TEST(SevenBit, SpreadAndGatherAgreeWithTheModel) {
  auto random = seededRandom(0x5EED0003, "SevenBit");
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int round = 0; round < 200; ++round) {
      Bytes value(n);
      for (auto& b : value) b = static_cast<uint8_t>(byte(random));
      const Bytes expected = spreadModel(value);
      Bytes spread(sevenBitLength(n));
      ASSERT_EQ(spreadSevenBit(value, spread.data()), expected.size());
      ASSERT_EQ(spread, expected) << "n = " << n;
      Bytes gathered(n, 0xCC);
      gatherSevenBit(spread, gathered);
      ASSERT_EQ(gathered, value) << "n = " << n;
    }
  }
}

TEST(SevenBit, GatherReadsMissingBytesAsZeroBits) {
  // 0xFF 0xFF carried in FF FF E0; with only the first byte present the
  // value is 1111111 followed by zero bits.
  Bytes value(2);
  gatherSevenBit(Bytes{0xFF}, value);
  EXPECT_EQ(value, (Bytes{0xFE, 0x00}));
  gatherSevenBit(Bytes{}, value);
  EXPECT_EQ(value, (Bytes{0x00, 0x00}));
  // Bit 7 of the input does not matter.
  gatherSevenBit(Bytes{0x7F, 0x7F, 0x60}, value);
  EXPECT_EQ(value, (Bytes{0xFF, 0xFF}));
}

TEST(SevenBit, ULongLayout) {
  const struct {
    uint32_t value;
    Bytes layout;
  } cases[] = {
      {0x00000000, {0x01, 0x80, 0x80, 0x80, 0x80}}, {0xFFFFFFFF, {0xF1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x80000000, {0x81, 0x80, 0x80, 0x80, 0x80}}, {0x0FFFFFFF, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x00000080, {0x01, 0x80, 0x80, 0x81, 0x80}},
  };
  for (const auto& c : cases) {
    Bytes layout(5);
    storeULongLayout(c.value, layout.data());
    EXPECT_EQ(layout, c.layout) << std::hex << c.value;
    EXPECT_EQ(loadULongLayout(layout), c.value);
  }
  auto random = seededRandom(0x5EED0004, "ULongLayout");
  std::uniform_int_distribution<uint32_t> any;
  uint32_t previousValue = 0;
  Bytes previous(5);
  storeULongLayout(0, previous.data());
  for (int i = 0; i < 20000; ++i) {
    const uint32_t v = any(random);
    Bytes layout(5);
    storeULongLayout(v, layout.data());
    for (uint8_t b : layout) ASSERT_NE(b, 0);
    ASSERT_EQ(loadULongLayout(layout), v);
    ASSERT_EQ(layout < previous, v < previousValue) << v << " " << previousValue;
    previous = layout;
    previousValue = v;
  }
}

}  // namespace
}  // namespace keyenc_test
