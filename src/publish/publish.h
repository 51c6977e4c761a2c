// Publication folders: approved images collected into a signed catalog beside copies of the
// images named by their digest, and the check a publisher runs on such a folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_jobs.h"
#include "base/time.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "model/pid.h"

namespace kelvra {

// The larger of the two image sizes: no gateway or ARC image is longer.
inline constexpr std::size_t deviceImageLimit = gatewayImageSize;
inline constexpr std::size_t sensorListLimit = 262144;
inline constexpr std::size_t sensorImageLimit = 16777216;

// Called for every collected image with its entry, which it may change, and the image bytes;
// for several images at once, on the readers' threads. Its failure is reported in file order.
using ImageAction = std::function<Status(release& entry, std::string_view image)>;

// Every gateway or ARC image (*.bin, any letter case) in the folder, in byte order of names.
// The images are read, inspected and handed to the action on `workers` threads; a repeated PID
// is reported before the action's failure for the same image.
[[nodiscard]] Result<catalog> collectDeviceBINs(const std::filesystem::path& dir,
                                                const ImageAction& action = {},
                                                std::size_t workers = fileWorkers());
// The images named by a sensor list file (a JSON array of model, hardware_revision, version
// and file, the file relative to the list's folder), read and hashed as collectDeviceBINs
// does.
[[nodiscard]] Result<std::vector<release>> collectSensorBINs(const std::filesystem::path& list,
                                                             const ImageAction& action,
                                                             std::size_t workers = fileWorkers());

// Builds the publication folder `out`, which must not exist; on failure nothing is left.
// Trailing path separators of `out` are ignored.
[[nodiscard]] Status buildRelease(std::string_view family, std::string_view channel,
                                  const std::filesystem::path& source,
                                  const std::filesystem::path& out, std::string_view privateKey,
                                  TimePoint issued, TimePoint expires,
                                  std::size_t workers = fileWorkers());

// Makes the publication folder `out`, which must not exist (trailing path separators ignored):
// `fill` writes the files into a new owner-only folder beside it, which then becomes `out` in
// one step. On failure nothing is left.
[[nodiscard]] Status makePublicationFolder(
    const std::filesystem::path& out,
    const std::function<Status(const std::filesystem::path& folder)>& fill);

// The last step of makePublicationFolder: the finished folder `prepared` becomes `out` in one step
// that never replaces anything, so whatever appeared at `out` after the first check (an empty
// folder included) is left alone and reported as the check reports it. `prepared` stays on failure.
[[nodiscard]] Status movePublicationIntoPlace(const std::filesystem::path& prepared,
                                              const std::filesystem::path& out);

// Refuses a folder that holds anything but the regular files named in `allowed`, naming the
// first other entry in byte order of names.
[[nodiscard]] Status refuseOtherFiles(const std::filesystem::path& dir,
                                      const std::set<std::string>& allowed);

// Checks a publication folder as a device-side reader would, and every image in it (on
// `workers` threads, the first failure in catalog order reported).
[[nodiscard]] Status verifyBundle(const std::filesystem::path& dir, std::string_view family,
                                  std::string_view channel, std::string_view publicKey,
                                  std::size_t workers = fileWorkers());

}  // namespace kelvra
