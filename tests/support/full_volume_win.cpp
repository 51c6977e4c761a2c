#include "support/full_volume.h"

namespace kelvra::test {

// Windows mounts no file system for one process; the tests there use the script's full drive.
bool mountSmallVolume(const std::filesystem::path&, unsigned) { return false; }
bool smallVolumesAvailable() { return false; }

}  // namespace kelvra::test
