// What the fuzz targets share: how a broken property ends the run, and the key and the moment
// that the seed corpora's signed inputs were made with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/crypto.h"
#include "base/time.h"

namespace kelvra {

// Ends the run as a crash, so that libFuzzer keeps the input that broke the property.
[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// The seed corpora are signed with this key, so their envelopes reach the payload.
inline const Ed25519KeyPair& fuzzKey() {
  static const Ed25519KeyPair key = ed25519FromSeed(std::string(32, 'k'));
  return key;
}

inline TimePoint fuzzNow() {
  static const TimePoint now = *toTimePoint(*parseRfc3339("2026-01-01T00:00:00Z"));
  return now;
}

}  // namespace kelvra
