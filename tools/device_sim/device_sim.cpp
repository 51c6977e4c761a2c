/*
 * Models a device as two ordinary folders, one for the settings volume and one for the data
 * volume, which the host finds through a scanner. Device::layout creates the folders and attach
 * wraps existing ones. The host drops UPDATE.BIN into the settings folder; applyUpdate then checks
 * and removes it, rewrites the version markers and SETTINGS.TXT, and leaves a result in
 * UPDATE.TXT. The current paths and the presence flag sit in one locked Roots object, so scanners
 * handed out earlier follow later moves and disconnections.
 */
#include "device_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "device/identity.h"
#include "firmware/image.h"
#include "model/pid.h"

namespace kelvra::sim {

// Held through a shared pointer, so the const methods of Device can change it and a copied Device
// sees the change. Read or write the fields below only with `lock` held.
struct Device::Roots {
  mutable std::mutex lock;
  std::string setsRoot;
  std::string dataRoot;
  // False makes volumes() return an empty list; the folders stay on disk and can still be read and
  // written.
  bool present = true;
};

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
// The larger family's image, so that an image built for the other family is still read whole
// and refused for its PID rather than for its size.
constexpr std::size_t largestImage = 442368;

Error fsError(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
  return Error(std::string(what) + " " + pathToUtf8(path) + ": " + ec.message());
}

// The simulator writes ordinary files: none of the guarantees of the product's own writes
// (exclusive create, flush to disk) are part of what it models.
Status writeWhole(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps Windows from turning "\n" into "\r\n", which would spoil the chosen line
  // ends.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test matters: buffered bytes may reach the file only now, and a failed
  // flush shows up in the stream state.
  out.close();
  if (!out) return fail("cannot write " + pathToUtf8(path));
  return {};
}

// A missing path counts as success, while a failed lookup is an error and is not taken for a
// missing path.
Status removeIfPresent(const std::filesystem::path& path) {
  auto kind = lookupPath(path);
  if (!kind) return fail(kind.error());
  if (*kind == PathKind::missing) return {};
  return removeTree(path);
}

Status makeFolder(const std::filesystem::path& path) {
  std::error_code ec;
  // The return value is no use as a test, since it is also false when the folder already exists;
  // `ec` tells the real failures apart.
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(fsError("cannot create", path, ec));
  return {};
}

// A value that becomes part of a marker's file name must name one file in the root.
Status checkNamePart(std::string_view what, std::string_view value) {
  if (value.empty()) return fail(std::string(what) + " is empty");
  // The explicit length 3 is needed because the set ends in a NUL, where a plain literal would be
  // cut short.
  if (value.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(std::string(what) + " \"" + std::string(value) +
                "\" cannot be part of a file name");
  }
  return {};
}

std::string lineEnd(bool crlf) { return crlf ? "\r\n" : "\n"; }

// Puts `value` in place of the value of every line whose key is one of `keys`, keeping the
// key, the spacing around the value and the line end; every other byte stays as it was.
// `replaced` tells whether any line had such a key.
std::string withValue(std::string_view bytes, std::initializer_list<std::string_view> keys,
                      std::string_view value, bool& replaced) {
  std::string out;
  replaced = false;
  // The byte order mark is copied first and cut off, otherwise it would become part of the first
  // key and that key would not match.
  if (bytes.starts_with(utf8Bom)) {
    out += utf8Bom;
    bytes.remove_prefix(utf8Bom.size());
  }
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // The line keeps its own "\n"; a last line without one runs to the end of the bytes. Removing
    // it from `bytes` is what ends the loop.
    const std::string_view whole = end == std::string_view::npos ? bytes : bytes.substr(0, end + 1);
    bytes.remove_prefix(whole.size());
    const std::size_t eq = whole.find('=');
    if (eq != std::string_view::npos) {
      // Keys in the file match in any letter case, but `keys` must be passed in upper case.
      const std::string key = asciiUpper(trimAsciiSpace(whole.substr(0, eq)));
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        const std::string_view rest = whole.substr(eq + 1);
        constexpr std::string_view spaces = " \t\v\f\r\n";
        std::size_t start = rest.find_first_not_of(spaces);
        std::size_t stop = 0;
        if (start == std::string_view::npos) {  // an empty value: the new one goes before the end
          // With the rest of the line "  \r\n" both positions become 2, so the value lands after
          // the two spaces and before the line end. Without a line end, find_first_of gives npos
          // and std::min brings it back to the size.
          start = std::min(rest.find_first_of("\r\n"), rest.size());
          stop = start;
        } else {
          // For " 1.22 \r\n" start is 1 and stop is 5, so the leading space and the trailing "
          // \r\n" survive around the new value.
          stop = rest.find_last_not_of(spaces) + 1;
        }
        out += whole.substr(0, eq + 1);
        out += rest.substr(0, start);
        out += value;
        out += rest.substr(stop);
        replaced = true;
        continue;
      }
    }
    out += whole;
  }
  return out;
}

// Both keys are updated wherever they occur. If neither is there, the bytes come back unchanged
// and that is not an error.
std::string withVersion(std::string_view bytes, std::string_view version) {
  bool replaced = false;
  return withValue(bytes, {"FW_VERSION", "MAINFW_VERSION"}, version, replaced);
}

// The file with `line` set as Device::setSettingsLine describes.
Result<std::string> withLine(std::string_view bytes, std::string_view line) {
  const std::size_t eq = line.find('=');
  // A line break inside `line` would add further lines to the file, so it is refused together with
  // a missing or blank key.
  if (eq == std::string_view::npos || trimAsciiSpace(line.substr(0, eq)).empty() ||
      line.find_first_of("\r\n") != std::string_view::npos) {
    // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string here.
    std::string message = "\"";
    message.append(line).append("\" is not one KEY=VALUE line");
    return fail(std::move(message));
  }
  const std::string key = asciiUpper(trimAsciiSpace(line.substr(0, eq)));
  bool replaced = false;
  // Everything after the first "=" is inserted as given, spaces included, and every line that
  // already has the key gets it. A line is appended only if there was none.
  std::string out = withValue(bytes, {key}, line.substr(eq + 1), replaced);
  if (replaced) return out;
  // One "\r\n" anywhere in the file is enough to choose that line end; an empty file gets "\n".
  const std::string end = lineEnd(bytes.find("\r\n") != std::string_view::npos);
  // Without this, a last line lacking its line end would run together with the appended one.
  if (!out.empty() && !out.ends_with('\n')) out += end;
  out += line;
  out += end;
  return out;
}

std::string codePoint(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", value);
  return buffer;
}

}  // namespace

std::string_view setsLabel(Family family) { return family == Family::arc ? "OARC_SET" : "GW_SETS"; }

std::string_view dataLabel(Family family) { return family == Family::arc ? "OARC_DAT" : "GW_DATA"; }

// Every PID that arcPID does not accept counts as gateway; there is no unknown family.
Family familyOfPID(std::string_view pid) {
  return arcPID(pidValue(pid)) ? Family::arc : Family::gateway;
}

std::string settingsBytes(const DeviceSetup& setup) {
  const std::string end = lineEnd(setup.settingsStyle.crlf);
  std::string out = setup.settingsStyle.bom ? std::string(utf8Bom) : std::string();
  out += "FW_VERSION=" + setup.version + end;
  out += "SERIAL_NUM=" + setup.serial + end;
  // These lines go in as they are, without the KEY=VALUE check that setSettingsLine makes, so a
  // test can lay out malformed settings.
  for (const std::string& line : setup.settingsLines) out += line + end;
  return out;
}

// Covers just ASCII and the Russian letters; any other character is an error rather than a
// substitute, so a report cannot silently lose text.
Result<std::string> encodeCp1251(std::string_view utf8) {
  auto units = utf8ToUtf16(utf8);
  if (!units) return fail(wrap("the report text is not valid UTF-8", units.error()));
  std::string out;
  out.reserve(units->size());
  bool beyondAscii = false;
  for (char16_t u : *units) {
    unsigned char byte = 0;
    if (u < 0x80) {
      byte = static_cast<unsigned char>(u);
    } else if (u >= 0x0410 && u <= 0x044F) {
      // The 64 letters from U+0410 to U+044F lie in the same order in both encodings: U+0423 is
      // 0x13 past the first, which gives 0xD3.
      byte = static_cast<unsigned char>(0xC0 + (u - 0x0410));
    } else if (u == 0x0401) {
      // This letter and its lower-case form below lie outside the contiguous block and need their
      // own bytes.
      byte = 0xA8;
    } else if (u == 0x0451) {
      byte = 0xB8;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return fail("a character beyond U+FFFF has no Windows-1251 byte");
    } else {
      return fail(codePoint(u) +
                  " has no Windows-1251 byte that the report reader maps back to it");
    }
    beyondAscii = beyondAscii || byte >= 0x80;
    out.push_back(static_cast<char>(byte));
  }
  // The reader tries UTF-8 first, so such bytes would come back as other characters.
  if (beyondAscii && isValidUtf8(out)) {
    return fail("the Windows-1251 bytes of \"" + std::string(utf8) +
                "\" are also valid UTF-8 and would be read back as UTF-8");
  }
  return out;
}

std::string resultLine(std::string_view result) {
  return std::string(resultKey) + ": " + std::string(result);
}

// Splits the text at "\n" and gives every line, the last included, the chosen line end. "a" and
// "a\n" therefore produce the same bytes, and an empty text produces no lines.
Result<std::string> reportBytes(std::string_view text, const ReportFormat& format) {
  std::string lines;
  const std::string end = lineEnd(format.crlf);
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    lines += text.substr(0, cut);
    lines += end;
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  }
  switch (format.encoding) {
    case ReportEncoding::cp1251:
      return encodeCp1251(lines);
    case ReportEncoding::utf8:
    case ReportEncoding::utf8Bom:
      // The conversion serves as a validity check; its result is dropped and the original bytes
      // are returned.
      if (auto valid = utf8ToUtf16(lines); !valid) {
        return fail(wrap("the report text is not valid UTF-8", valid.error()));
      }
      return format.encoding == ReportEncoding::utf8Bom ? std::string(utf8Bom) + lines : lines;
  }
  // Reached only if the encoding holds a value outside its enumerators.
  return fail("unknown report encoding");
}

// Deletes whatever is at both roots before building the device, so pass folders that may be lost.
// The names are checked first, and a bad PID, serial, version or CRC leaves the disk untouched.
Result<Device> Device::layout(const DeviceSetup& setup, std::string setsRoot,
                              std::string dataRoot) {
  const std::pair<const char*, const std::string*> parts[] = {
      {"the PID", &setup.pid}, {"the serial", &setup.serial}, {"the version", &setup.version}};
  for (const auto& [what, value] : parts) {
    if (auto ok = checkNamePart(what, *value); !ok) return fail(ok.error());
  }
  if (!setup.crc.empty()) {
    if (auto ok = checkNamePart("the CRC", setup.crc); !ok) return fail(ok.error());
  }
  const auto sets = pathFromUtf8(setsRoot);
  const auto data = pathFromUtf8(dataRoot);
  for (const auto& folder : {sets, data}) {
    if (auto ok = removeIfPresent(folder); !ok) return fail(ok.error());
    if (auto ok = makeFolder(folder); !ok) return fail(ok.error());
  }
  if (auto ok = writeWhole(sets / "SETTINGS.TXT", settingsBytes(setup)); !ok) {
    return fail(ok.error());
  }
  // The markers are empty files whose names carry the data, such as "PID 0801" and "VER 1.23"; the
  // serial stands without a prefix.
  std::vector<std::string> markers = {"PID " + setup.pid, "VER " + setup.version, setup.serial};
  if (!setup.crc.empty()) markers.push_back("CRC32 " + setup.crc);
  for (const std::string& name : markers) {
    if (auto ok = writeWhole(data / pathFromUtf8(name), ""); !ok) return fail(ok.error());
  }
  return attach(setup.family, std::move(setsRoot), std::move(dataRoot));
}

// Does not touch the disk or check that the folders exist; a wrong path shows up in the first
// method that reads it.
Device Device::attach(Family family, std::string setsRoot, std::string dataRoot) {
  auto roots = std::make_shared<Roots>();
  roots->setsRoot = std::move(setsRoot);
  roots->dataRoot = std::move(dataRoot);
  return Device(family, std::move(roots));
}

std::string Device::setsRoot() const {
  std::lock_guard guard(roots_->lock);
  return roots_->setsRoot;
}

std::string Device::dataRoot() const {
  std::lock_guard guard(roots_->lock);
  return roots_->dataRoot;
}

std::vector<volume> Device::volumes() const {
  // Both paths are read under one lock, so a scan gets the pair from before a move or from after
  // it, not one of each.
  std::lock_guard guard(roots_->lock);
  if (!roots_->present) return {};
  return {{roots_->setsRoot, std::string(setsLabel(family_))},
          {roots_->dataRoot, std::string(dataLabel(family_))}};
}

void Device::setPresent(bool present) const {
  std::lock_guard guard(roots_->lock);
  roots_->present = present;
}

bool Device::present() const {
  std::lock_guard guard(roots_->lock);
  return roots_->present;
}

scanVolumes Device::scanner() const {
  // The lambda holds a copy of the Device, which keeps the shared Roots alive even after the
  // original is gone.
  return [device = *this]() -> Result<std::vector<volume>> { return device.volumes(); };
}

// Changes nothing on disk. The device's PID comes from the markers on the data volume, not from
// the setup. The installed version is not compared, so an older image for the right PID passes.
Result<release> Device::checkUpdate() const {
  auto image = readSmallFile(rootFile(setsRoot(), "UPDATE.BIN"), largestImage);
  if (!image) return fail(wrap("the device cannot read UPDATE.BIN", image.error()));
  auto identity = inspectBIN(*image);
  if (!identity) return fail(wrap("the device refuses UPDATE.BIN", identity.error()));
  auto markers = readMarkers(dataRoot());
  if (!markers) return fail(wrap("the device does not know its own PID", markers.error()));
  if (identity->pid != markers->pid) {
    return fail("the device refuses UPDATE.BIN: the image is for PID " + identity->pid +
                ", the device is PID " + markers->pid);
  }
  return *identity;
}

// UPDATE.BIN is removed only once it has been accepted; a refused image stays where it is.
Result<release> Device::takeUpdate() const {
  auto identity = checkUpdate();
  if (!identity) return identity;
  const auto path = rootFile(setsRoot(), "UPDATE.BIN");
  if (auto removed = removeTree(path); !removed) {
    return fail(wrap("the device cannot remove UPDATE.BIN", removed.error()));
  }
  return *identity;
}

// Replaces the version and CRC markers, then the version in SETTINGS.TXT. The names are checked
// before the first deletion, but a later failure can leave the device partly updated, for instance
// without a VER marker.
Status Device::install(std::string_view version, std::string_view crc) const {
  if (auto ok = checkNamePart("the version", version); !ok) return ok;
  if (!crc.empty()) {
    if (auto ok = checkNamePart("the CRC", crc); !ok) return ok;
  }
  const auto data = pathFromUtf8(dataRoot());
  auto entries = listDirectory(data);
  if (!entries) return fail(entries.error());
  bool hadCRC = false;
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.regularFile) continue;
    // Upper case and trimming are for the comparison only; the removal below needs the name as the
    // directory gives it.
    const std::string name = asciiUpper(trimAsciiSpace(entry.name));
    // Both prefixes are tested because "CRC32 " has a digit where "CRC " has its space, so neither
    // covers the other.
    const bool crcMarker = name.starts_with("CRC ") || name.starts_with("CRC32 ");
    if (!crcMarker && !name.starts_with("VER ")) continue;
    hadCRC = hadCRC || crcMarker;
    if (auto removed = removeTree(data / pathFromUtf8(entry.name)); !removed) return removed;
  }
  if (auto ok = writeWhole(data / pathFromUtf8("VER " + std::string(version)), ""); !ok) {
    return ok;
  }
  // A device that showed no CRC before the update shows none after it, even if the image has one.
  if (hadCRC && !crc.empty()) {
    if (auto ok = writeWhole(data / pathFromUtf8("CRC32 " + std::string(crc)), ""); !ok) {
      return ok;
    }
  }
  const auto settings = rootFile(setsRoot(), "SETTINGS.TXT");
  // Far above the product's limit: an oversized SETTINGS.TXT a test laid out stays oversized.
  auto bytes = readSmallFile(settings, 16 * settingsFileLimit);
  if (!bytes) return fail(bytes.error());
  return writeWhole(settings, withVersion(*bytes, version));
}

Status Device::setSettingsLine(std::string_view line) const {
  const auto settings = rootFile(setsRoot(), "SETTINGS.TXT");
  auto bytes = readSmallFile(settings, 16 * settingsFileLimit);
  if (!bytes) return fail(bytes.error());
  // The new content is complete before the file is opened for writing, so a refused line leaves
  // SETTINGS.TXT as it was.
  auto changed = withLine(*bytes, line);
  if (!changed) return fail(changed.error());
  return writeWhole(settings, *changed);
}

Status Device::writeReport(std::string_view text, const ReportFormat& format) const {
  // Encoding comes first, so a text that cannot be encoded leaves an earlier UPDATE.TXT in place.
  auto bytes = reportBytes(text, format);
  if (!bytes) return fail(bytes.error());
  return writeWhole(rootFile(setsRoot(), "UPDATE.TXT"), *bytes);
}

namespace {

// On Windows a folder that a scan or read of the host has open cannot be renamed; such a hold
// lasts a moment, so the move is tried again for a while before it counts as failed.
Status renameSoon(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    Status moved = renamePath(from, to);
    if (moved || std::chrono::steady_clock::now() > until) return moved;
    const auto source = lookupPath(from);
    const auto target = lookupPath(to);
    // Waiting cannot help when the source is gone, the target has appeared or either lookup fails,
    // so the rename error is returned at once.
    if (!source || *source == PathKind::missing || !target || *target != PathKind::missing) {
      return moved;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Moves both folders or, if the second rename fails, tries to undo the first. Neither target may
// exist; missing parent folders are created.
Status Device::moveTo(std::string setsRoot, std::string dataRoot) const {
  // `this->` is needed because the parameters hide the methods of the same name. Those methods
  // take the lock themselves, and std::mutex is not recursive, so the guard below must not move up
  // here.
  const auto fromSets = pathFromUtf8(this->setsRoot());
  const auto fromData = pathFromUtf8(this->dataRoot());
  const auto toSets = pathFromUtf8(setsRoot);
  const auto toData = pathFromUtf8(dataRoot);
  for (const auto& target : {toSets, toData}) {
    auto kind = lookupPath(target);
    if (!kind) return fail(kind.error());
    if (*kind != PathKind::missing) return fail(pathToUtf8(target) + " exists already");
    if (auto ok = makeFolder(target.parent_path()); !ok) return ok;
  }
  if (auto moved = renameSoon(fromSets, toSets); !moved) return moved;
  if (auto moved = renameSoon(fromData, toData); !moved) {
    // Half a move would leave a device no scan can find; put the settings volume back.
    if (auto back = renameSoon(toSets, fromSets); !back) {
      return fail(
          wrap(moved.error().message() + "; moving the settings folder back failed", back.error()));
    }
    return moved;
  }
  // The lock is not held during the renames, which may wait for seconds. Until here other callers
  // still get the old paths, then both new ones together.
  std::lock_guard guard(roots_->lock);
  roots_->setsRoot = std::move(setsRoot);
  roots_->dataRoot = std::move(dataRoot);
  return {};
}

// Plays the whole update. The result text does not steer it: a failure text still installs the new
// version unless keepVersion is set. With keepVersion the image is used up and the report written,
// but the old version remains.
Result<release> Device::applyUpdate(const UpdateOptions& options) const {
  // The report is checked first, so that a text the encoding cannot hold changes nothing.
  if (auto bytes = reportBytes(resultLine(options.result), options.format); !bytes) {
    return fail(bytes.error());
  }
  auto image = takeUpdate();
  if (!image) return image;
  if (!options.keepVersion) {
    if (auto installed = install(image->version, image->crc); !installed) {
      return fail(installed.error());
    }
  }
  // The report comes last, so a host that sees it finds the version markers and settings already
  // changed.
  if (auto written = writeReport(resultLine(options.result), options.format); !written) {
    return fail(written.error());
  }
  return image;
}

}  // namespace kelvra::sim
