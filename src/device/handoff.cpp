#include "device/handoff.h"

#include <filesystem>
#include <string>
#include <utility>

#include "base/read.h"
#include "base/text.h"
#include "model/version.h"

namespace kelvra {

const ErrorIdentity errDeviceChanged{"Прибор изменился после записи BIN"};
const ErrorIdentity errBINExists{
    "На диске настроек уже есть UPDATE.BIN. Проверьте результат предыдущего обновления"};
const ErrorIdentity errBINDiffers{"Записанный UPDATE.BIN отличается от исходного файла"};
const ErrorIdentity errSettingsForeign{
    "SETTINGS.TXT принадлежит другому прибору или другой версии"};
const ErrorIdentity errSettingsTooLarge{"Файл настроек превышает допустимый размер"};
const ErrorIdentity errSetsFull{"На диске настроек не хватает места для UPDATE.BIN"};
const ErrorIdentity errSetsWriteProtected{"Диск настроек доступен только для чтения"};
const ErrorIdentity errSetsGone{"Диск настроек отключился во время записи"};

namespace {

constexpr std::string_view binName = "UPDATE.BIN";
constexpr std::string_view reportName = "UPDATE.TXT";
constexpr std::string_view settingsName = "SETTINGS.TXT";
constexpr std::string_view resultKey = "Результат обновления";

constexpr std::string_view textBINCreate = "Не удалось создать UPDATE.BIN";
constexpr std::string_view textBINWrite =
    "Не удалось полностью записать UPDATE.BIN на диск настроек";
constexpr std::string_view textBINReadBack = "Не удалось прочитать записанный UPDATE.BIN";

// What a staging that failed after creating UPDATE.BIN left of it, told after the failure:
// the program never removes the file, so the user has to know what is there.
constexpr std::string_view noteBINPartial = ". На диске настроек остался неполный UPDATE.BIN (";
constexpr std::string_view noteBINPartialOf = " из ";
constexpr std::string_view noteBINPartialEnd = " байт). Удалите его перед новой попыткой";
constexpr std::string_view noteBINUnconfirmed =
    ". UPDATE.BIN остался на диске настроек, но его запись не подтверждена. Удалите его перед "
    "новой попыткой";
constexpr std::string_view noteBINGone = ". Файла UPDATE.BIN на диске настроек нет";
constexpr std::string_view noteBINUnseen =
    ". Проверьте UPDATE.BIN на диске настроек, когда прибор снова будет подключён";
constexpr std::string_view noteBINUnreadable =
    ". Проверить, что осталось от UPDATE.BIN, не удалось";

bool reportPadding(char c) { return c == '\0' || c == ' ' || c == '\r' || c == '\n'; }

struct BINLeft {
  bool volumeGone = false;
  std::string note;
};

BINLeft binLeft(std::string_view setsRoot, const std::filesystem::path& path,
                std::uint64_t imageSize) {
  // A volume that went away shows its files as missing too: the root tells the two apart. (A
  // drive's root may be shown as a mount point rather than a plain folder.)
  const auto root = lookupPath(pathFromUtf8(setsRoot));
  if (!root || *root == PathKind::missing) return {true, std::string(noteBINUnseen)};
  const auto kind = lookupPath(path);
  if (!kind) return {false, std::string(noteBINUnreadable)};
  if (*kind == PathKind::missing) return {false, std::string(noteBINGone)};
  auto file = InputFile::open(path);
  if (!file) return {false, std::string(noteBINUnreadable)};
  const auto size = file->size();
  if (!size) return {false, std::string(noteBINUnreadable)};
  if (*size >= imageSize) return {false, std::string(noteBINUnconfirmed)};
  std::string note(noteBINPartial);
  note += std::to_string(*size);
  note += noteBINPartialOf;
  note += std::to_string(imageSize);
  note += noteBINPartialEnd;
  return {false, std::move(note)};
}

// The system's error, or the plain reason when the volume's state explains it. A volume that
// refuses to create a file in its root is one that takes no writes: write-protected, mounted
// read-only, or barred by a policy for removable disks.
Error stagingCause(Error error, bool creating, bool volumeGone = false) {
  if (volumeGone) return summarised(errSetsGone, std::move(error));
  if (isVolumeFull(error)) return summarised(errSetsFull, std::move(error));
  if (creating && isWriteProtected(error)) {
    return summarised(errSetsWriteProtected, std::move(error));
  }
  return error;
}

// A failure after UPDATE.BIN was created: `text` with its cause, then what is left of the file.
Error afterCreation(std::string_view text, Error cause, std::string_view setsRoot,
                    const std::filesystem::path& path, std::uint64_t imageSize) {
  BINLeft left = binLeft(setsRoot, path, imageSize);
  return withNote(
      wrap(std::string(text), stagingCause(std::move(cause), /*creating=*/false, left.volumeGone)),
      std::move(left.note));
}

}  // namespace

Status stageBIN(std::string_view setsRoot, std::string_view image, const WriteProgress& progress) {
  const auto path = rootFile(setsRoot, binName);
  auto file = OutputFile::createNew(path);
  if (!file) {
    if (is(file.error(), errFileExists)) return fail(errBINExists);
    return fail(wrap(std::string(textBINCreate), stagingCause(file.error(), /*creating=*/true)));
  }
  // From here on the file stays whatever happens: removing a half-written image could race
  // with a device that has already started to take it.
  if (auto written = writeAndSync(std::move(*file), image, progress); !written) {
    return fail(afterCreation(textBINWrite, written.error(), setsRoot, path, image.size()));
  }
  auto back = readSmallFile(path, image.size());
  if (!back)
    return fail(afterCreation(textBINReadBack, back.error(), setsRoot, path, image.size()));
  if (*back != image) return fail(errBINDiffers);
  return {};
}

Result<bool> binPresent(std::string_view setsRoot) {
  auto kind = lookupPath(rootFile(setsRoot, binName));
  if (!kind) return fail(kind.error());
  return *kind != PathKind::missing;
}

Result<updateReport> readReport(std::string_view setsRoot) {
  const auto path = rootFile(setsRoot, reportName);
  // The time is read before the contents. If the file changes in between, new text is paired with
  // the old time, and a later reading can still show a different time; the other order could pair
  // old text with the new time and hide the change.
  auto time = modificationTime(path);
  if (!time) return fail(time.error());
  if (!*time) return updateReport{};
  auto bytes = readSmallFile(path, reportFileLimit);
  if (!bytes) return fail(bytes.error());
  return updateReport{decodeReport(*bytes), *time};
}

std::string decodeReport(std::string_view bytes) {
  while (!bytes.empty() && reportPadding(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && reportPadding(bytes.back())) bytes.remove_suffix(1);
  // UTF-8 has to be tried first: nearly any bytes can be read as Windows-1251, so the other order
  // would garble UTF-8 reports.
  if (isValidUtf8(bytes)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return windows1251ToUtf8(bytes);
}

std::string result(const updateReport& report) {
  std::string_view text = report.reportText;
  while (!text.empty()) {
    const std::string_view line = takeLine(text);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equalsIgnoreCase(collapseSpace(line.substr(0, colon)), resultKey)) {
      return collapseSpace(line.substr(colon + 1));
    }
  }
  return {};
}

Status rewriteSettings(const scanVolumes& scanner, const device& expected,
                       const SettingsTransform& transform) {
  auto found = deviceBySerial(scanner, expected.serial, expected.pid);
  if (!found || *found != expected) return fail(errDeviceChanged);

  auto file = OutputFile::openExisting(rootFile(found->setsRoot, settingsName));
  if (!file) return fail(file.error());
  // Every early return below closes the file through its destructor.
  auto bytes = readLimited(file->source(), settingsFileLimit);
  if (!bytes) return fail(bytes.error());

  auto identity = settingsIdentity(*bytes, found->setsRoot);
  if (!identity || identity->serial != expected.serial ||
      compareVersions(identity->version, expected.version) != 0) {
    return fail(errSettingsForeign);
  }

  std::string newBytes = *bytes;
  if (transform) {
    auto transformed = transform(*bytes);
    if (!transformed) return fail(transformed.error());
    newBytes = std::move(*transformed);
    if (newBytes.size() > settingsFileLimit) return fail(errSettingsTooLarge);
  }
  // The device reads this very file: it is written over, never replaced, and never cut
  // before the new content is on the disk.
  return rewriteInPlace(std::move(*file), newBytes);
}

}  // namespace kelvra
