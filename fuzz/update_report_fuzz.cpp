// UPDATE.TXT as a device writes it: any bytes, UTF-8 or Windows-1251, padded with NUL, space,
// CR and LF. The text is always valid UTF-8 without the padding, no byte of a Windows-1251 file
// is lost, and the result line comes back with its spacing collapsed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "device/handoff.h"
#include "fuzz_support.h"

namespace {

using namespace kelvra;

bool padding(char c) { return c == '\0' || c == ' ' || c == '\r' || c == '\n'; }

std::size_t codePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decodeReport(bytes);
  if (!isValidUtf8(text)) violated("the text is not UTF-8");

  while (!bytes.empty() && padding(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && padding(bytes.back())) bytes.remove_suffix(1);
  if (isValidUtf8(bytes)) {
    const std::string_view expected = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    if (text != expected) violated("a UTF-8 report changed");
  } else if (codePoints(text) != bytes.size()) {
    violated("a Windows-1251 byte was lost or doubled");
  }

  const std::string value = result(updateReport{text, std::nullopt});
  if (collapseSpace(value) != value) violated("the result is not collapsed");
  if (!isValidUtf8(value)) violated("the result is not UTF-8");
  if (!value.empty() && text.find(':') == std::string::npos) violated("a result without a colon");
  return 0;
}
