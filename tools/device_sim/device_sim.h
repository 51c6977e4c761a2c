// A simulated device for tests and the demo: its two volumes as two folders, a scanner that
// shows them under the device's labels, and the device's side of an update as separate steps
// (take UPDATE.BIN, install, report, move to other roots) that a test puts in any order.
//
// Nothing here checks that the device it lays out is valid: tests need broken devices too.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "device/discovery.h"
#include "firmware/release.h"

namespace kelvra::sim {

enum class Family { gateway, arc };

// "GW_SETS"/"GW_DATA" or "OARC_SET"/"OARC_DAT".
[[nodiscard]] std::string_view setsLabel(Family family);
[[nodiscard]] std::string_view dataLabel(Family family);
// The family whose PID range holds the PID; a PID of neither family counts as a gateway's.
[[nodiscard]] Family familyOfPID(std::string_view pid);

// Line ends and byte-order mark of a text file the device writes.
struct TextStyle {
  bool crlf = true;
  bool bom = false;
};

// What a freshly laid out device holds. The values are written as given (no case change, no
// validation), so a test can lay out a device the program must refuse.
struct DeviceSetup {
  Family family = Family::gateway;
  std::string pid;
  std::string serial;
  std::string version;
  std::string crc;                         // empty: no CRC marker
  std::vector<std::string> settingsLines;  // extra SETTINGS.TXT lines, e.g. "NTP_HOST=pool"
  TextStyle settingsStyle;
};

// SETTINGS.TXT: FW_VERSION, SERIAL_NUM, then the extra lines, each ended as the style says.
[[nodiscard]] std::string settingsBytes(const DeviceSetup& setup);

enum class ReportEncoding { utf8, utf8Bom, cp1251 };

struct ReportFormat {
  ReportEncoding encoding = ReportEncoding::utf8;
  bool crlf = true;
};

inline constexpr std::string_view resultKey = "Результат обновления";
inline constexpr std::string_view resultSuccess = "Успешно";

// Windows-1251 as the report reader decodes it, inverted: ASCII as is, А..я to 0xC0..0xFF,
// Ё to 0xA8, ё to 0xB8. Any other character, malformed UTF-8, and a text whose bytes would
// read back as UTF-8 (a letter followed by Ё or ё can form a UTF-8 sequence) are refused.
[[nodiscard]] Result<std::string> encodeCp1251(std::string_view utf8);

// The bytes of an UPDATE.TXT holding `text` (lines separated by "\n").
[[nodiscard]] Result<std::string> reportBytes(std::string_view text, const ReportFormat& format);
// "Результат обновления: <result>", one line.
[[nodiscard]] std::string resultLine(std::string_view result);

struct UpdateOptions {
  std::string result{resultSuccess};
  ReportFormat format;
  bool keepVersion = false;  // take the image but go on showing the old version
};

// One simulated device. Copies are handles on the same device: a move seen through one is
// seen through all, and through every scanner made before it.
class Device {
 public:
  // Writes both folders afresh (anything in them before is removed).
  [[nodiscard]] static Result<Device> layout(const DeviceSetup& setup, std::string setsRoot,
                                             std::string dataRoot);
  // A device whose folders already exist (laid out earlier, e.g. by another process).
  [[nodiscard]] static Device attach(Family family, std::string setsRoot, std::string dataRoot);

  [[nodiscard]] Family family() const { return family_; }
  [[nodiscard]] std::string setsRoot() const;
  [[nodiscard]] std::string dataRoot() const;

  // The two volumes under the family's labels, at the current roots; none while the device is
  // away (rebooting), though its folders stay where they are.
  [[nodiscard]] std::vector<volume> volumes() const;
  void setPresent(bool present) const;
  [[nodiscard]] bool present() const;
  // A scanner that reports the device's volumes wherever the device is when it is called.
  [[nodiscard]] scanVolumes scanner() const;

  // Reads UPDATE.BIN and checks it with the image checks and that it is built for the PID the
  // data volume names; returns the image's identity. The file stays.
  [[nodiscard]] Result<release> checkUpdate() const;
  // checkUpdate, then removes UPDATE.BIN. A refused image stays.
  [[nodiscard]] Result<release> takeUpdate() const;
  // Shows the version on both volumes: the VER marker, the values of the version keys in
  // SETTINGS.TXT (everything else byte for byte kept) and, when the device shows a CRC
  // marker, a new one with `crc` (none when it is empty; a device without one gets none).
  [[nodiscard]] Status install(std::string_view version, std::string_view crc) const;
  // Sets a SETTINGS.TXT line "KEY=VALUE": the value of every line with that key (any letter
  // case, blanks around it) is replaced, spacing and line end kept; with no such line it is
  // appended, ended as the file's lines are (CR LF when the file holds one, else LF).
  [[nodiscard]] Status setSettingsLine(std::string_view line) const;
  // Writes UPDATE.TXT (over an existing one) with the text in the format.
  [[nodiscard]] Status writeReport(std::string_view text, const ReportFormat& format) const;
  // Moves both folders to new roots (which must not exist yet).
  [[nodiscard]] Status moveTo(std::string setsRoot, std::string dataRoot) const;

  // The device's whole answer in its usual order: take UPDATE.BIN, install it unless the
  // options keep the version, report the result. A refused image changes nothing.
  [[nodiscard]] Result<release> applyUpdate(const UpdateOptions& options = {}) const;

 private:
  struct Roots;
  Device(Family family, std::shared_ptr<Roots> roots) : family_(family), roots_(std::move(roots)) {}

  Family family_ = Family::gateway;
  std::shared_ptr<Roots> roots_;
};

}  // namespace kelvra::sim
