// Catalog bytes from the network or from disk: the envelope check, and the payload decoding
// and validation that a valid signature leads to (a mutated input almost never carries one).
// Besides crashes and sanitizer reports, a decoded record must survive writing and reading
// back, and a catalog that validates must survive signing and verification unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/json_read.h"
#include "base/time.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "fuzz_support.h"

namespace {

using namespace kelvra;

bool sameSigned(const signedCatalog& a, const signedCatalog& b) {
  return a.schema == b.schema && a.releases == b.releases && a.family == b.family &&
         a.channel == b.channel && a.expiresAt == b.expiresAt;
}

void checkUnsigned(std::string_view input) {
  catalog c;
  if (!decodeJSON(input, c)) return;
  catalog again;
  if (!decodeJSON(catalogJSON(c), again)) violated("catalogJSON output does not decode");
  if (again.schema != c.schema || again.releases != c.releases) {
    violated("catalog changed through catalogJSON and decodeJSON");
  }
}

void checkSigned(std::string_view input) {
  signedCatalog c;
  if (!decodeJSON(input, c)) return;
  signedCatalog again;
  if (!decodeJSON(signedCatalogJSON(c), again)) {
    violated("signedCatalogJSON output does not decode");
  }
  if (!sameSigned(c, again)) violated("signed catalog changed through its JSON");

  for (std::string_view family : {familyGateways, familyArc, familySensors}) {
    for (std::string_view channel : {"test", "production"}) {
      if (!validate(c, family, channel, fuzzNow())) continue;
      // Whatever validates must also sign and come back out of verification as it went in.
      auto envelope = signCatalog(c, fuzzKey().privateKey, fuzzNow());
      if (!envelope) {
        if (signedCatalogJSON(c).size() < signedCatalogLimit / 2) {
          violated("signCatalog refused a small catalog that validates");
        }
        continue;
      }
      if (envelope->size() > signedCatalogLimit) violated("signCatalog exceeded the size limit");
      auto verified = verifyCatalog(*envelope, fuzzKey().publicKey, family, channel, fuzzNow());
      if (!verified) violated("verifyCatalog refused what signCatalog made");
      if (!sameSigned(c, *verified)) violated("catalog changed through signing");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto verified = verifyCatalog(input, fuzzKey().publicKey, familyGateways, "test", fuzzNow());
  if (verified && !validate(*verified, familyGateways, "test", fuzzNow())) {
    violated("verifyCatalog returned a catalog that does not validate");
  }

  checkSigned(input);
  checkUnsigned(input);
  return 0;
}
