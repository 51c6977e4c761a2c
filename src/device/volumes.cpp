/*
 * Supplies the common wrapper for drive list errors and two decoders that turn escaped names back
 * into bytes. Both decoders copy an incomplete or malformed escape unchanged.
 */
#include "device/volumes.h"

#include "base/text.h"

namespace kelvra {

Error driveListError(Error cause) {
  return wrap("Не удалось получить список дисков", std::move(cause));
}

std::string decodeMountEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.size() - i >= 4) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      // A first digit of at most 3 keeps the value within one byte: \040 gives 4 * 8 = 32, a
      // space, and \377 gives 255.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        // The loop's own increment steps over the fourth character.
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string decodeUdevEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] == 'x') {
      const int hi = hexDigitValue(text[i + 2]);
      const int lo = hexDigitValue(text[i + 3]);
      // A negative digit value marks a character that is not hexadecimal. \x20 gives 2 * 16 + 0 =
      // 32, a space.
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kelvra
