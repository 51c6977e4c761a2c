// Answers of the firmware API service: the "check" answer that carries a signed catalog, the
// "ticket" answer, and the Content-Type that comes with either. Each input is tried as all
// three. An envelope taken out of a check answer must read back the same and, when its
// signature holds, lead to a catalog that validates; a ticket must be what a download may
// carry; a media type is trimmed, lower case and the same when read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/time.h"
#include "firmware/firmware_api.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "fuzz_support.h"
#include "model/patterns.h"

namespace {

using namespace kelvra;

void checkAnswer(std::string_view input) {
  auto envelope = checkAnswerEnvelope(input);
  if (!envelope) return;
  catalogEnvelope read;
  if (!decodeJSON(*envelope, read)) violated("the envelope does not decode");
  JsonWriter again;
  again.beginObject();
  again.key("payload").value(read.payload);
  again.key("signature").value(read.signature);
  again.endObject();
  if (again.text() != *envelope) violated("the envelope changed when read back");
  for (std::string_view family : {familyGateways, familyArc}) {
    auto verified = verifyCatalog(*envelope, fuzzKey().publicKey, family, "test", fuzzNow());
    if (verified && !validate(*verified, family, "test", fuzzNow())) {
      violated("a verified catalog does not validate");
    }
  }
}

void ticketAnswer(std::string_view input) {
  auto ticket = ticketFromAnswer(input);
  if (!ticket) return;
  if (!matches(patterns().hex64Pattern, *ticket) || ticket->size() != 64) {
    violated("a ticket that is not 64 hex digits");
  }
}

void contentType(std::string_view input) {
  const std::string type = mediaType(input);
  if (type.find(';') != std::string::npos) violated("a parameter in the media type");
  if (trimSpace(type) != type) violated("white space around the media type");
  if (asciiLower(type) != type) violated("upper case in the media type");
  if (mediaType(type) != type) violated("the media type changed when read again");
  if (mediaType(asciiUpper(input)) != type) violated("the letter case of the header mattered");
  if (validMediaType(type) && type.find('/') == std::string::npos) violated("a type without '/'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkAnswer(input);
  ticketAnswer(input);
  contentType(input);
  return 0;
}
