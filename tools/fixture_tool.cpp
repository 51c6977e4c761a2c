// Makes test fixtures from the command line: firmware images with a chosen trailer and
// catalogs signed with a throwaway key. Integration tests of the real executables use it.
//
//   fixture_tool image PID VERSION_WORD OUT           e.g. image 0801 0x1023 gw.bin
//   fixture_tool public-key SEED_HEX                  prints the public key (64 hex digits)
//   fixture_tool entry BIN                            prints the catalog entry of an image
//   fixture_tool pe-machine EXE                       prints the PE machine, e.g. 8664
//   fixture_tool sign-payload SEED_HEX IN OUT        the signed envelope of IN's bytes, as they
//                                                     are (an update manifest, say)
//   fixture_tool sign SEED_HEX FAMILY CHANNEL EXPIRES IN OUT
//        IN: {"schema":2,"releases":[...]}; EXPIRES: RFC 3339; OUT: the envelope
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/json_write.h"
#include "base/pe_header.h"
#include "base/read.h"
#include "firmware/image.h"
#include "firmware/release_json.h"
#include "firmware/signed_catalog.h"
#include "model/pid.h"
#include "support/firmware.h"

namespace {

using namespace kelvra;

int usage() {
  std::fputs(
      "usage: fixture_tool image PID VERSION_WORD OUT | public-key SEED_HEX | entry BIN |\n"
      "       pe-machine EXE | sign-payload SEED_HEX IN OUT |\n"
      "       sign SEED_HEX FAMILY CHANNEL EXPIRES IN OUT\n",
      stderr);
  return 2;
}

int failed(const Error& e) {
  std::fprintf(stderr, "fixture_tool: %s\n", e.message().c_str());
  return 1;
}

bool writeAll(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Result<Ed25519KeyPair> keyFromSeed(const std::string& hex) {
  auto seed = hexDecode(hex);
  if (!seed || seed->size() != 32) return fail("the seed must be 64 hex digits");
  return ed25519FromSeed(*seed);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "image") {
    const auto pid = static_cast<std::uint32_t>(std::stoul(a[1], nullptr, 16));
    const auto version = static_cast<std::uint32_t>(std::stoul(a[2], nullptr, 0));
    // A PID of no family still gets a gateway-sized image, for refusal tests.
    const std::string image = test::makeImage(pid, version, imageSizeForPID(pid) != 0 ? 0 : 442368);
    return writeAll(a[3], image) ? 0 : 1;
  }
  if (a.size() == 2 && a[0] == "public-key") {
    auto key = keyFromSeed(a[1]);
    if (!key) return failed(key.error());
    std::printf("%s\n", hexEncode(key->publicKey).c_str());
    return 0;
  }
  if (a.size() == 2 && a[0] == "entry") {
    auto bytes = readSmallFile(pathFromUtf8(a[1]), 16 * 1024 * 1024);
    if (!bytes) return failed(bytes.error());
    auto entry = inspectBIN(*bytes);
    if (!entry) return failed(entry.error());
    entry->file = entry->sha256 + ".bin";
    JsonWriter json;
    writeJson(json, *entry);
    std::printf("%s\n", json.text().c_str());
    return 0;
  }
  if (a.size() == 2 && a[0] == "pe-machine") {
    auto bytes = readSmallFile(pathFromUtf8(a[1]), 64 * 1024 * 1024);
    if (!bytes) return failed(bytes.error());
    auto header = readPEHeader(*bytes);
    if (!header) return failed(header.error());
    std::printf("%04x\n", header->machine);
    return 0;
  }
  if (a.size() == 4 && a[0] == "sign-payload") {
    auto key = keyFromSeed(a[1]);
    if (!key) return failed(key.error());
    auto payload = readSmallFile(pathFromUtf8(a[2]), signedCatalogLimit);
    if (!payload) return failed(payload.error());
    return writeAll(a[3], signedEnvelope(*payload, key->privateKey)) ? 0 : 1;
  }
  if (a.size() == 7 && a[0] == "sign") {
    auto key = keyFromSeed(a[1]);
    if (!key) return failed(key.error());
    auto in = readSmallFile(pathFromUtf8(a[5]), signedCatalogLimit);
    if (!in) return failed(in.error());
    signedCatalog c;
    if (auto decoded = decodeJSON(*in, c); !decoded) return failed(decoded.error());
    c.family = a[2];
    c.channel = a[3];
    auto expires = parseRfc3339(a[4]);
    if (!expires) return failed(Error("EXPIRES must be RFC 3339"));
    c.expiresAt = *expires;
    // Signed as of just before the expiry, so expired catalogs can be made on purpose.
    const auto expiry = toTimePoint(*expires);
    if (!expiry) return failed(Error("EXPIRES is out of range"));
    auto envelope = signCatalog(c, key->privateKey, *expiry - std::chrono::seconds(1));
    if (!envelope) return failed(envelope.error());
    return writeAll(a[6], *envelope) ? 0 : 1;
  }
  return usage();
}
