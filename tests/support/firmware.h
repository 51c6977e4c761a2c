// Firmware fixtures: images with a valid or broken trailer, catalog entries, throwaway keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/time.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"

namespace kelvra::test {

// An image of `size` bytes (0: the family's size) with the trailer words; the CRC word is the
// image's true CRC unless `crcWord` is given.
std::string makeImage(std::uint32_t pidWord, std::uint32_t versionWord, std::size_t size = 0);
void setWord(std::string& image, std::size_t pos, std::uint32_t word);
void fixCRC(std::string& image);

// The entry a publisher would write for the image: digest name, upper-case PID and CRC.
release entryFor(const std::string& image);

// `length` bytes that begin as a Windows executable: a DOS header pointing at `offset`, the
// signature there (when it fits) and a file header naming `machine`.
std::string peBytes(std::uint32_t offset, std::uint16_t machine, std::size_t length,
                    std::string_view signature = std::string_view("PE\0\0", 4));

// A throwaway key made from a fixed seed, so failures reproduce.
Ed25519KeyPair testKey(char fill = 'k');

TimePoint at(const char* rfc3339);

signedCatalog gatewayCatalog(std::vector<release> entries,
                             const char* expiresAt = "2030-01-01T00:00:00Z");

}  // namespace kelvra::test
