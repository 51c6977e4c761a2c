/*
 * Cuts settings text into key and value pairs, taking one line after another off the front of the
 * view.
 */
#include "model/settings_text.h"

#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::vector<SettingsLine> settingsLines(std::string_view bytes) {
  if (bytes.starts_with(utf8Bom)) bytes.remove_prefix(utf8Bom.size());
  std::vector<SettingsLine> lines;
  while (!bytes.empty()) {
    const std::string_view line = takeLine(bytes);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first "=" divides the line: "a=b=c" gives the key "A" and the value "b=c".
    lines.push_back({asciiUpper(trimSpace(line.substr(0, eq))), trimSpace(line.substr(eq + 1))});
  }
  return lines;
}

}  // namespace kelvra
