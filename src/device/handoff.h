// The files through which an image reaches a device and its outcome comes back: UPDATE.BIN
// written by us, UPDATE.TXT written by the device, and SETTINGS.TXT rewritten in place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "device/discovery.h"
#include "device/identity.h"

namespace kelvra {

inline constexpr std::size_t reportFileLimit = 65536;

// One reading of UPDATE.TXT. A missing file has empty text and no time, which never equals
// the time of a file that exists.
struct updateReport {
  std::string reportText;
  std::optional<FileTime> reportTime;
  friend bool operator==(const updateReport&, const updateReport&) = default;
};

// Creates UPDATE.BIN in the settings root (never over an existing one), writes the image to
// the disk and reads it back for comparison. A failure after the file was created leaves it
// as far as it was written: the device, or the user, removes it, and the message ends with
// what is left of it. A full or write-protected volume is named as the cause.
[[nodiscard]] Status stageBIN(std::string_view setsRoot, std::string_view image,
                              const WriteProgress& progress = {});

// Whether UPDATE.BIN (a file or anything else of that name) is in the settings root, or why the
// lookup could not tell. Each caller decides which side a failed lookup falls on.
[[nodiscard]] Result<bool> binPresent(std::string_view setsRoot);

[[nodiscard]] Result<updateReport> readReport(std::string_view setsRoot);

// The text of UPDATE.TXT: outer NUL, space, CR and LF removed, then UTF-8 (its byte-order
// mark dropped) or else Windows-1251.
[[nodiscard]] std::string decodeReport(std::string_view bytes);

// The result value by which a device reports a successful update, in any letter case.
inline constexpr std::string_view reportSuccess = "Успешно";

// The value of the first "Результат обновления" line, spacing collapsed; empty when none.
[[nodiscard]] std::string result(const updateReport& report);

extern const ErrorIdentity errDeviceChanged;  // "Прибор изменился после записи BIN"
extern const ErrorIdentity errBINExists;         // UPDATE.BIN was already on the settings volume
extern const ErrorIdentity errBINDiffers;        // UPDATE.BIN read back other than written
extern const ErrorIdentity errSettingsForeign;   // SETTINGS.TXT names another serial or version
extern const ErrorIdentity errSettingsTooLarge;  // SETTINGS.TXT, or what it would become, too long
extern const ErrorIdentity errSetsFull;          // no room for UPDATE.BIN on the settings volume
extern const ErrorIdentity errSetsWriteProtected;  // the settings volume cannot be written
extern const ErrorIdentity errSetsGone;  // the settings volume went away while it was written

// Takes the current bytes of SETTINGS.TXT and gives the new ones.
using SettingsTransform = std::function<Result<std::string>(std::string_view bytes)>;

// Re-identifies the device, checks that its SETTINGS.TXT still belongs to it, and writes the
// transformed bytes (or, without a transform, the same bytes) back into the same file, flushed
// to the disk before returning. A transform error leaves the file as it was.
[[nodiscard]] Status rewriteSettings(const scanVolumes& scanner, const device& expected,
                                     const SettingsTransform& transform = {});

}  // namespace kelvra
