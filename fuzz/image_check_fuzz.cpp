// Firmware images from disk or the network. Inputs of any other length stop at the size check,
// so the first 4108 bytes of the input also end a zero-filled image of the ARC size, where the
// trailer words and the CRC are read. An image that passes inspectBIN must describe itself
// consistently and be accepted by validateUpgrade only when the device and entry agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "device/identity.h"
#include "firmware/image.h"
#include "firmware/release.h"
#include "fuzz_support.h"
#include "model/pid.h"
#include "workflow/decision.h"

namespace {

using namespace kelvra;

constexpr std::size_t tailLimit = trailerSize + 4096;  // the trailer and the bytes before it

void checkImage(std::string_view image) {
  auto identity = inspectBIN(image);
  if (!identity) return;

  // The identity is a valid catalog entry for the image's family.
  release entry = *identity;
  entry.file = entry.sha256 + ".bin";
  if (static_cast<std::size_t>(entry.size) != image.size()) violated("identity size");
  if (entry.sha256 != sha256Hex(image)) violated("identity digest");
  const bool gateway = gatewayPID(pidValue(entry.pid));
  if (!(gateway ? validGatewayRelease(entry) : validArcRelease(entry))) {
    violated("identity is not a valid catalog entry");
  }

  // Every version that parses is above 0.0, since the version word is not zero.
  const device older{.pid = entry.pid,
                     .serial = "0123456789",
                     .version = "0.0",
                     .crc = {},
                     .setsRoot = {},
                     .dataRoot = {}};
  if (!validateUpgrade(older, entry, image)) violated("a matching upgrade was refused");

  release lowerCase = entry;
  for (char& c : lowerCase.crc) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  if (!validateUpgrade(older, lowerCase, image)) violated("the CRC's letter case mattered");

  device same = older;
  same.version = entry.version;
  if (validateUpgrade(same, entry, image)) violated("an upgrade to the same version passed");

  device otherPid = older;
  otherPid.pid = entry.pid == "0801" ? "0802" : "0801";
  if (validateUpgrade(otherPid, entry, image)) violated("an upgrade to another PID passed");

  release noCrc = entry;
  noCrc.crc.clear();
  if (validateUpgrade(older, noCrc, image)) violated("an entry without a CRC passed");

  release otherSize = entry;
  otherSize.size += 1;
  if (validateUpgrade(older, otherSize, image)) violated("an entry of another size passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkImage(input);

  std::string image(arcImageSize, '\0');
  const std::size_t tail = std::min(size, tailLimit);
  std::copy_n(input.data(), tail, image.data() + (image.size() - tail));
  checkImage(image);
  return 0;
}
