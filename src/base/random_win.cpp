#include "base/crypto.h"
#include "base/system_error.h"
#include "base/windows_include.h"
// RtlGenRandom is advapi32's SystemFunction036; its declaration needs the headers above.
#include <ntsecapi.h>

#include <algorithm>

namespace kelvra {

// Straight from the system, so that a failing source is an error to report: libsodium's own
// random calls end the process instead.
Status randomBytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(size, 1 << 20));
    if (!::RtlGenRandom(out, piece)) {
      return fail(wrap(std::string(textNoRandom), win32Error(::GetLastError(), "RtlGenRandom")));
    }
    out += piece;
    size -= piece;
  }
  return {};
}

}  // namespace kelvra
