#include "fields/comp.h"

#include <bit>

#include "fields/extended_format.h"

namespace tormeld::fields {
namespace {

namespace xf = extended_format;

// The quiet non-number: integer bit and top fraction bit set. A zero
// mantissa under exponent 0x7FFF would be a pseudo-infinity, which the 80-bit
// arithmetic rejects as an invalid operand.
constexpr uint64_t kQuietNaNMantissa = xf::kIntegerBit | (xf::kIntegerBit >> 1);

}  // namespace

std::optional<int64_t> extendedToComp(const KWExtended& value) {
  const xf::Parts parts = xf::split(value);
  const int e = parts.exponent - xf::kBias;
  if (e < 0) return 0;
  if (e >= 63) return std::nullopt;
  const uint64_t magnitude = parts.mantissa >> (63 - e);
  const int64_t result = static_cast<int64_t>(magnitude);
  return parts.negative ? -result : result;
}

KWExtended compToExtended(int64_t value) {
  if (value == kUndefinedComp)
    return xf::join(xf::Parts{false, xf::kMaxExponent, kQuietNaNMantissa});
  if (value == 0) return KWExtended{};
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int shifts = std::countl_zero(magnitude);
  return xf::join(
      xf::Parts{negative, static_cast<uint16_t>(xf::kBias + 63 - shifts), magnitude << shifts});
}

}  // namespace tormeld::fields
