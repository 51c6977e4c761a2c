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
#include "selfupdate/manifest.h"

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

// A software manifest of the channel with both executables.
softwareManifest manifest(const char* channel) {
  softwareManifest m;
  m.schema = 1;
  m.kind = std::string(manifestKind);
  m.channel = channel;
  m.version = "2.4.1";
  m.expiresAt = *parseRfc3339("2030-01-01T00:00:00Z");
  m.releases = std::vector<softwareRelease>{
      {std::string(archAmd64), std::string(executableName(archAmd64)), 4194304, sha256Hex("amd64")},
      {std::string(archI386), std::string(executableName(archI386)), 3145728, sha256Hex("386")}};
  return m;
}

// An SNTP answer of a server to the request whose transmit bytes it echoes, after the
// selector byte and the round trip in milliseconds that the NTP target reads first.
std::string ntpAnswer(unsigned char selector, unsigned char first, unsigned char stratum,
                      std::uint32_t seconds, std::uint32_t fraction) {
  std::string out = {static_cast<char>(selector), 0, 40};
  std::string packet(48, '\0');
  packet[0] = static_cast<char>(first);
  packet[1] = static_cast<char>(stratum);
  for (int i = 0; i < 8; ++i) packet[24 + i] = static_cast<char>(0xA0 + i);
  for (int i = 0; i < 4; ++i) {
    packet[40 + i] = static_cast<char>((seconds >> (24 - 8 * i)) & 0xFF);
    packet[44 + i] = static_cast<char>((fraction >> (24 - 8 * i)) & 0xFF);
  }
  return out + packet;
}

// A string literal with any NUL bytes in it.
template <std::size_t N>
std::string_view literal(const char (&text)[N]) {
  return {text, N - 1};
}

std::string args(std::initializer_list<std::string_view> list) {
  std::string out;
  for (std::string_view a : list) {
    if (!out.empty()) out.push_back('\0');
    out += a;
  }
  return out;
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
  const fs::path api = root / "firmware_api_fuzz";
  const fs::path app = root / "manifest_fuzz";
  const fs::path config = root / "config_fuzz";
  const fs::path settings = root / "settings_fuzz";
  const fs::path report = root / "update_report_fuzz";
  const fs::path url = root / "url_fuzz";
  const fs::path options = root / "options_fuzz";
  const fs::path ntp = root / "ntp_reply_fuzz";
  for (const fs::path& p : {json, bin, pe, api, app, config, settings, report, url, options, ntp}) {
    fs::create_directories(p);
  }

  const TimePoint now = *toTimePoint(*parseRfc3339("2026-01-01T00:00:00Z"));
  const Ed25519KeyPair key = ed25519FromSeed(std::string(32, 'k'));
  const signedCatalog gateways = signedFor(familyGateways, "test", {gatewayEntry()});
  auto envelope = signCatalog(gateways, key.privateKey, now);
  if (!envelope) {
    std::fprintf(stderr, "signCatalog: %s\n", envelope.error().message().c_str());
    return 1;
  }
  std::string badSignature = *envelope;
  badSignature[badSignature.size() - 10] =
      badSignature[badSignature.size() - 10] == 'A' ? 'B' : 'A';

  catalog local;
  local.schema = 1;
  local.releases = std::vector<release>{gatewayEntry(), arcEntry()};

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

  ok = ok && write(bin, "arc_valid.bin", validTrailer(0x2005, 0x0401)) &&
       write(bin, "arc_high_version.bin", validTrailer(0x9999099, 0x07FF)) &&
       write(bin, "gateway_pid.bin", validTrailer(0x1023, 0x0801)) &&
       write(bin, "zero_version.bin", words(0, 0x0401, 0)) &&
       write(bin, "hex_minor.bin", words(0x10A0, 0x0401, 0x12345678));
  ok = ok && write(pe, "x64.exe", peStart(0x80, 0x8664, 0x98)) &&
       write(pe, "x86.exe", peStart(0x80, 0x014C, 0x98)) &&
       write(pe, "header_in_dos_header.exe", peStart(0x10, 0x8664, 64)) &&
       write(pe, "cut_in_file_header.exe", peStart(0x80, 0x8664, 0x90));

  const std::string keyHex = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
  ok = ok && write(api, "check_answer.json", "{\"schema\":1,\"catalog\":" + *envelope + "}") &&
       write(api, "check_answer_bad_signature.json",
             "{\"schema\":1,\"catalog\":" + badSignature + "}") &&
       write(api, "check_answer_schema_2.json", "{\"schema\":2,\"catalog\":" + *envelope + "}") &&
       write(api, "ticket_answer.json",
             "{\"schema\":1,\"ticket\":\"" + sha256Hex("ticket") +
                 "\",\"expires_at\":\"2026-01-01T00:10:00Z\"}") &&
       write(api, "ticket_zero_expiry.json",
             "{\"schema\":1,\"ticket\":\"" + sha256Hex("ticket") +
                 "\",\"expires_at\":\"0001-01-01T00:00:00Z\"}") &&
       write(api, "content_type.txt", "Application/JSON ; charset=utf-8") &&
       write(api, "content_type_octets.txt", " application/octet-stream\t");

  const softwareManifest test = manifest("test");
  const std::string signedManifest = signedEnvelope(softwareManifestJSON(test), key.privateKey);
  ok = ok && write(app, "signed_manifest.json", signedManifest) &&
       write(app, "signed_manifest_production.json",
             signedEnvelope(softwareManifestJSON(manifest("production")), key.privateKey)) &&
       write(app, "manifest.json", softwareManifestJSON(test)) &&
       write(app, "manifest_same_arch_twice.json",
             "{\"schema\":1,\"kind\":\"kelvra-updater\",\"channel\":\"test\",\"version\":\"3.0\","
             "\"expires_at\":\"2030-01-01T00:00:00Z\",\"releases\":[{\"arch\":\"386\"},"
             "{\"arch\":\"386\"}]}") &&
       write(app, "manifest_null_releases.json",
             "{\"schema\":1,\"kind\":\"kelvra-updater\",\"releases\":null}");

  ok = ok &&
       write(config, "https.json",
             "{\"catalog\":\"https://updates.example/catalog.json\",\"catalog_channel\":\"test\","
             "\"catalog_public_key\":\"" +
                 keyHex + "\"}") &&
       write(config, "https_credentials.json",
             args({"{\"catalog\":\"https://updates.example/c.json\",\"catalog_channel\":"
                   "\"production\",\"catalog_public_key\":\"" +
                       keyHex + "\",\"catalog_credentials_file\":\"credentials.json\"}",
                   "{\"username\":\"client\",\"password\":\"secret\"}"})) &&
       write(config, "api.json",
             "{\"catalog\":\"https://api.example/v1\",\"catalog_channel\":\"test\","
             "\"catalog_public_key\":\"" +
                 keyHex + "\",\"catalog_protocol\":\"api-v1\"}") &&
       write(config, "local_path.json", "\xEF\xBB\xBF{\"Catalog\":\"catalog/catalog.json\"}\r\n") &&
       write(config, "unknown_protocol.json",
             "{\"catalog\":\"https://h/\",\"catalog_protocol\":\"v2\"}");

  ok = ok &&
       write(settings, "gateway.txt",
             "FW_VERSION=1.23\r\nSERIAL_NUM=12345.67890\r\nNTP_HOST=pool.example\r\n"
             "NTP_TZHOUR=3\r\nNTP_TZMIN=30\r\nDATETIME=1767236400\r\n") &&
       write(settings, "bom_no_datetime.txt",
             "\xEF\xBB\xBF"
             "FW_VERSION=2.05\nSERIAL_NUM=1234567890") &&
       write(settings, "two_datetime_lines.txt",
             " datetime\t= 1\nMAINFW_VERSION = 1.0 \nSERIAL_NUM=01234567890\nDateTime=\n") &&
       write(settings, "negative_zone.txt", "NTP_TZHOUR=-0\nNTP_TZMIN=45\nNTP_HOST=[::1]\n") &&
       write(settings, "conflicting.txt", "FW_VERSION=1.0\nfw_version=1.1\nNTP_TZHOUR=15\n");

  ok = ok && write(report, "success_utf8.txt", "Результат обновления: Успешно\r\n") &&
       write(report, "success_bom.txt", "\xEF\xBB\xBF Результат  обновления :  успешно \n") &&
       write(report, "failure_1251.txt",
             literal("\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xEE\xE1\xED\xEE\xE2\xEB"
                     "\xE5\xED\xE8\xFF: \xCE\xF8\xE8\xE1\xEA\xE0\0\0")) &&
       write(report, "padded.txt", literal("\0\0 \r\nVersion: 1.23\n\0"));

  ok = ok && write(url, "https.txt", "https://updates.example:8443/catalog/catalog.json?v=1#top") &&
       write(url, "ipv6.txt", "HTTPS://[::1]:443/a%20b/") &&
       write(url, "proxy_credentials.txt", "http://us%3Aer:pa%40ss@proxy.example:3128") &&
       write(url, "no_path.txt", "http://h") &&
       write(url, "cyrillic_path.txt", "https://h/Прошивки/1.bin");

  ok = ok && write(options, "catalog.txt", args({"-catalog", "https://h/c.json", "-probe"})) &&
       write(options, "equals_and_rest.txt",
             args({"--config=u.json", "-version=false", "-update-parent=+42", "--", "-x"})) &&
       write(options, "unknown.txt", args({"-nope=1"})) &&
       write(options, "missing_value.txt", args({"-config"})) &&
       write(options, "help.txt", args({"-h"})) &&
       write(options, "bad_number.txt", args({"-update-parent", "9223372036854775808"}));

  // 2026-01-01 in NTP seconds, a server of NTP version 4 and one of version 3.
  ok = ok && write(ntp, "server_v4.bin", ntpAnswer(0, 0x24, 2, 3976214400u, 0x80000000u)) &&
       write(ntp, "server_v3_era_change.bin", ntpAnswer(1, 0x1C, 1, 10u, 1u)) &&
       write(ntp, "kiss_of_death.bin", ntpAnswer(0, 0x24, 0, 0, 0)) &&
       write(ntp, "other_request.bin", ntpAnswer(0x80, 0x24, 2, 3976214400u, 0));
  if (!ok) {
    std::fprintf(stderr, "cannot write the corpus under %s\n", root.string().c_str());
    return 1;
  }
  return 0;
}
