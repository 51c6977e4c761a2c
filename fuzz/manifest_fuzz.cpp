// The signed manifest of the program's own updates, from the network. The envelope's
// signature is checked with the key the seed corpus is signed with, so seeds reach the
// manifest within; the input is also read as a bare manifest. A manifest that decodes must
// survive writing and reading back, and one that validates must survive signing and
// verification unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/json_read.h"
#include "base/time.h"
#include "firmware/catalog_source.h"
#include "firmware/signed_catalog.h"
#include "fuzz_support.h"
#include "selfupdate/manifest.h"

namespace {

using namespace kelvra;

bool same(const softwareManifest& a, const softwareManifest& b) {
  const std::vector<softwareRelease> none;
  return a.schema == b.schema && a.kind == b.kind && a.channel == b.channel &&
         a.version == b.version && a.expiresAt == b.expiresAt &&
         a.releases.value_or(none) == b.releases.value_or(none);
}

ApplicationSource sourceFor(std::string_view channel) {
  ApplicationSource source;
  source.address = "https://updates.example/kelvra-updater.json";
  source.channel = std::string(channel);
  source.publicKey = fuzzKey().publicKey;
  return source;
}

void checkBare(std::string_view input) {
  softwareManifest m;
  if (!decodeJSON(input, m)) return;
  softwareManifest again;
  if (!decodeJSON(softwareManifestJSON(m), again)) violated("softwareManifestJSON does not decode");
  if (!same(m, again)) violated("the manifest changed through its JSON");

  for (std::string_view channel : {"test", "production"}) {
    if (!validateSoftwareManifest(m, channel, fuzzNow())) continue;
    for (const softwareRelease& r : *m.releases) {
      if (executableName(r.arch) != r.file) violated("an entry under another file name");
    }
    const std::string envelope = signedEnvelope(softwareManifestJSON(m), fuzzKey().privateKey);
    auto verified = verifySoftwareManifest(envelope, sourceFor(channel), fuzzNow());
    if (!verified) violated("verifySoftwareManifest refused what was signed");
    if (!same(m, *verified)) violated("the manifest changed through signing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view channel : {"test", "production"}) {
    auto verified = verifySoftwareManifest(input, sourceFor(channel), fuzzNow());
    if (verified && !validateSoftwareManifest(*verified, channel, fuzzNow())) {
      violated("a verified manifest does not validate");
    }
  }
  checkBare(input);
  return 0;
}
