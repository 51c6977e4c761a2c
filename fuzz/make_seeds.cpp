// Writes the seed corpus of the fuzz targets: make_seeds <corpus folder>. The files are made by
// the product's own writers, so they stay valid when the formats change; signatures are
// deterministic, so an unchanged format rewrites the same bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/time.h"
#include "device/identity.h"
#include "firmware/image.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "model/pid.h"

namespace {

using namespace kelvra;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, where text mode on Windows would turn LF into CRLF.
// Truncation lets a rerun replace an older, longer file.
bool write(const fs::path& folder, const char* name, std::string_view bytes) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The 12 trailer bytes in image order, each word low byte first: version 0x2005 starts them with
// 05 20 00 00.
std::string words(std::uint32_t version, std::uint32_t pid, std::uint32_t crc) {
  std::string out;
  for (std::uint32_t word : {version, pid, crc}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  return out;
}

// The trailer that makes a zero-filled image of the PID's size pass, as the image target
// builds it.
std::string validTrailer(std::uint32_t version, std::uint32_t pid) {
  std::string image(imageSizeForPID(pid), '\0');
  // The zero in the CRC's place does not affect the result, because the sum below stops before the
  // last four bytes.
  image.replace(image.size() - 12, 12, words(version, pid, 0));
  const std::uint32_t crc = firmwareCRC(std::string_view(image).substr(0, image.size() - 4));
  return words(version, pid, crc);
}

// The digest is taken from a label and the CRC is a fixed text, so the entry has the form of a
// catalog record without describing a real image.
release gatewayEntry() {
  release e;
  e.pid = "0801";
  e.version = "1.23";
  e.size = 442368;
  e.sha256 = sha256Hex("gateway image");
  e.file = e.sha256 + ".bin";
  e.crc = "89A1897F";
  return e;
}

release arcEntry() {
  release e;
  e.pid = "0401";
  e.version = "2.05";
  e.size = 237568;
  e.sha256 = sha256Hex("arc image");
  e.file = e.sha256 + ".bin";
  e.crc = "0000ABCD";
  return e;
}

release sensorEntry(const char* model, const char* revision, const char* version) {
  release e;
  e.model = model;
  e.hardwareRevision = revision;
  e.version = version;
  e.size = 65536;
  // The digest covers model and revision together, so two revisions of one model get different
  // file names.
  e.sha256 = sha256Hex(std::string(model) + revision);
  e.file = e.sha256 + ".bin";
  return e;
}

signedCatalog signedFor(std::string_view family, const char* channel,
                        std::vector<release> entries) {
  signedCatalog c;
  c.schema = 2;
  c.releases = std::move(entries);
  c.family = std::string(family);
  c.channel = channel;
  // With its offset and fraction this is half a second after 2030-01-01T00:00:00Z, well past the
  // 2026 time that main signs at.
  c.expiresAt = *parseRfc3339("2030-01-01T03:00:00.5+03:00");
  return c;
}

// The first bytes of an executable: a DOS header naming the PE header at `offset`, the
// signature and a file header for `machine`, cut to `length`.
std::string peStart(std::uint32_t offset, std::uint16_t machine, std::size_t length) {
  // At least 64 bytes, so the offset field at 0x3C fits even when the PE header lies inside the
  // DOS header: offset 0x10 needs only 40 bytes, while 0x80 needs 152.
  std::string bytes(offset + 24 > 64 ? offset + 24 : 64, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
  if (offset + 6 <= bytes.size()) {
    // The explicit length keeps the two zero bytes, which a plain C string would lose.
    bytes.replace(offset, 4, std::string_view("PE\0\0", 4));
    bytes[offset + 4] = static_cast<char>(machine & 0xFF);
    bytes[offset + 5] = static_cast<char>(machine >> 8);
  }
  // Cutting comes last, so a short length can end the file inside a header already written.
  bytes.resize(length);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path json = root / "json_catalog_fuzz";
  const fs::path bin = root / "image_check_fuzz";
  const fs::path pe = root / "pe_header_fuzz";
  fs::create_directories(json);
  fs::create_directories(bin);
  fs::create_directories(pe);

  const TimePoint now = *toTimePoint(*parseRfc3339("2026-01-01T00:00:00Z"));
  // The seed and the time above must match fuzzKey and fuzzNow in json_catalog_fuzz.cpp, and the
  // family and channel below what it verifies against. Otherwise the signed envelope would be
  // refused there before its payload is reached.
  const Ed25519KeyPair key = ed25519FromSeed(std::string(32, 'k'));
  const signedCatalog gateways = signedFor(familyGateways, "test", {gatewayEntry()});
  auto envelope = signCatalog(gateways, key.privateKey, now);
  if (!envelope) {
    std::fprintf(stderr, "signCatalog: %s\n", envelope.error().message().c_str());
    return 1;
  }
  std::string badSignature = *envelope;
  // An A becomes B and anything else becomes A, so the text always differs from the signed one
  // while its length stays the same.
  badSignature[badSignature.size() - 10] =
      badSignature[badSignature.size() - 10] == 'A' ? 'B' : 'A';

  catalog local;
  local.schema = 1;
  local.releases = std::vector<release>{gatewayEntry(), arcEntry()};

  // The chain stops at the first failed write, and ok carries that through the two groups below,
  // so no later file is attempted.
  bool ok =
      write(json, "signed_envelope.json", *envelope) &&
      write(json, "signed_envelope_bad_signature.json", badSignature) &&
      write(json, "signed_envelope_truncated.json",
            std::string_view(*envelope).substr(0, envelope->size() / 2)) &&
      write(json, "payload_gateways.json", signedCatalogJSON(gateways)) &&
      write(json, "payload_arc.json",
            signedCatalogJSON(signedFor(familyArc, "production", {arcEntry()}))) &&
      write(json, "payload_sensors.json",
            signedCatalogJSON(signedFor(familySensors, "test",
                                        {sensorEntry("Orvell-QS-T1", "A", "1.2.3"),
                                         sensorEntry("Orvell-QS-T1", "B", "1.2.4.5")}))) &&
      write(json, "catalog.json", catalogJSON(local)) &&
      write(json, "catalog_bom_key_case.json",
            "\xEF\xBB\xBF{\"Schema\":1,\"RELEASES\":null}\r\n") &&
      write(json, "trailing_data.json", "{\"schema\":1,\"releases\":[]} {}") &&
      write(json, "wrong_types.json", "{\"schema\":\"1\",\"releases\":{\"size\":1.5}}") &&
      write(json, "unknown_key.json", "{\"schema\":2,\"releases\":[{\"pid\":\"0801\",\"x\":1}]}") &&
      write(json, "envelope_not_base64.json", "{\"payload\":\"e30=!\",\"signature\":\"\"}");

  // These are trailers of 12 bytes, which the image target places at the end of its zero-filled
  // image of 237568 bytes. The last two seeds use words directly, so their CRC is a literal and
  // not computed.
  ok = ok && write(bin, "arc_valid.bin", validTrailer(0x2005, 0x0401)) &&
       write(bin, "arc_high_version.bin", validTrailer(0x9999099, 0x07FF)) &&
       write(bin, "gateway_pid.bin", validTrailer(0x1023, 0x0801)) &&
       write(bin, "zero_version.bin", words(0, 0x0401, 0)) &&
       write(bin, "hex_minor.bin", words(0x10A0, 0x0401, 0x12345678));
  // The first two are 0x98 bytes long, exactly the 0x80 offset plus the 24 bytes of signature and
  // file header. The last stops at 0x90, after the machine word but 8 bytes short of the header's
  // end.
  ok = ok && write(pe, "x64.exe", peStart(0x80, 0x8664, 0x98)) &&
       write(pe, "x86.exe", peStart(0x80, 0x014C, 0x98)) &&
       write(pe, "header_in_dos_header.exe", peStart(0x10, 0x8664, 64)) &&
       write(pe, "cut_in_file_header.exe", peStart(0x80, 0x8664, 0x90));
  if (!ok) {
    std::fprintf(stderr, "cannot write the corpus under %s\n", root.string().c_str());
    return 1;
  }
  return 0;
}
