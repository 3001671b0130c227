#include "fields/times.h"

#include <optional>

#include "fields/text_field.h"
#include "tormeld.h"

namespace tormeld::fields {

// A time that does not exist (hours above 23, minutes or seconds above 59)
// leaves -1 in dest; text that is not a time leaves dest unchanged.
int16_t carrToTime(int32_t* dest, const char* src) {
  const FieldText field(src, kTimeTextLength);
  const std::string_view text = field.trimmed();
  if (text.empty()) {
    *dest = 0;
    return kOk;
  }
  if (text.size() < kTimeTextLength || text[2] != ':' || text[5] != ':') return kFailed;
  const std::optional<uint16_t> hours = readUnsignedPart(text.substr(0, 2));
  const std::optional<uint16_t> minutes = readUnsignedPart(text.substr(3, 2));
  const std::optional<uint16_t> seconds = readUnsignedPart(text.substr(6, 2));
  if (!hours || !minutes || !seconds) return kFailed;
  if (*hours > 23 || *minutes > 59 || *seconds > 59) {
    *dest = -1;
    return kFailed;
  }
  *dest = *hours * 3600 + *minutes * 60 + *seconds;
  return kOk;
}

// A value outside 0..86399 fails and leaves dest unchanged.
int16_t timeToCarr(char* dest, int32_t time) {
  if (time < 0 || time >= kSecondsPerDay) return kFailed;
  Formatted text;
  text.length = formatNumber(
      text.text.data(), kWorkSize, "%02hu:%02hu:%02hu", static_cast<unsigned short>(time / 3600),
      static_cast<unsigned short>(time % 3600 / 60), static_cast<unsigned short>(time % 60));
  if (text.length < 0 || text.length >= static_cast<int>(kWorkSize)) return kFailed;
  placeText(dest, kTimeTextLength, {text.text.data(), static_cast<std::size_t>(text.length)});
  return kOk;
}

}  // namespace tormeld::fields
