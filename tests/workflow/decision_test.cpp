/*
 * Pins down how an update is chosen and then allowed: a catalog entry is picked by PID, its
 * version is set against the device's, and the image must agree with both. Entries are derived
 * from generated images, so PID, version, size, CRC and digest match until a row alters one of
 * them. Two of the tests walk tables of inputs and exact messages, while the lookup test calls its
 * function directly. The device is a plain value and the question about a leftover UPDATE.BIN is a
 * lambda, so no drive has to be set up.
 */
#include "workflow/decision.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasMessage;
using test::IsOk;
using test::makeImage;

// A catalog entry for a gateway image of this PID and version word (0x1023 is "1.23").
release entryOf(std::uint32_t pid, std::uint32_t versionWord) {
  release e = test::entryFor(test::makeImage(pid, versionWord));
  // Built from the entry's own texts: 0x0801 with 0x1023 gives "0801-1.23.bin".
  e.file = e.pid + "-" + e.version + ".bin";
  return e;
}

TEST(UpdateDecision, EveryOutcomeOfTheDecision) {
  using Entries = std::vector<release>;
  struct Case {
    const char* name;
    std::string devicePID;
    std::string deviceVersion;
    // Both nullopt (no release list at all) and an empty list must end as unavailable, with the
    // same message.
    std::optional<std::vector<release>> entries;
    bool leftoverBIN;
    const char* phase;
    std::string message;
    // Set for current and older too, not just for ready and pending: whenever the PID has an
    // entry, that entry is returned even if it is no update.
    const char* target;  // the target's version; nullptr: none
    // True just in the rows where the catalog is newer. With the same, an older or no version the
    // drive must not be asked, even if a leftover is there.
    bool lookedForBIN;   // whether the decision asked about UPDATE.BIN
  } cases[] = {
      {"newer in the catalog", "0801", "1.22", Entries{entryOf(0x0801, 0x1023)}, false, "ready",
       "Оставьте прибор подключённым по USB до подтверждения обновления", "1.23", true},
      {"newer beside a leftover UPDATE.BIN", "0801", "1.22", Entries{entryOf(0x0801, 0x1023)}, true,
       "pending",
       "На диске настроек остался UPDATE.BIN. Проверьте результат предыдущего обновления", "1.23",
       true},
      {"1.10 is above 1.9", "0801", "1.9", Entries{entryOf(0x0801, 0x1010)}, false, "ready",
       "Оставьте прибор подключённым по USB до подтверждения обновления", "1.10", true},
      {"the same version", "0801", "1.23", Entries{entryOf(0x0801, 0x1023)}, false, "current",
       "На приборе уже установлена версия 1.23", "1.23", false},
      {"the same version in the device's own writing", "0801", "1.023",
       Entries{entryOf(0x0801, 0x1023)}, false, "current",
       "На приборе уже установлена версия 1.023", "1.23", false},
      // A leftover only stands in the way of a new update.
      {"the same version beside a leftover UPDATE.BIN", "0801", "1.23",
       Entries{entryOf(0x0801, 0x1023)}, true, "current", "На приборе уже установлена версия 1.23",
       "1.23", false},
      {"the device is newer than the catalog", "0801", "1.24", Entries{entryOf(0x0801, 0x1023)},
       true, "older", "В\u00A0каталоге пока более ранняя версия", "1.23", false},
      {"no entry for the PID", "0801", "1.23", Entries{entryOf(0x0802, 0x1024)}, false,
       "unavailable", "В каталоге нет прошивки для PID 0801", nullptr, false},
      {"the PID compares as text, not as a number", "801", "1.23", Entries{entryOf(0x0801, 0x1024)},
       false, "unavailable", "В каталоге нет прошивки для PID 801", nullptr, false},
      {"an empty catalog", "0801", "1.23", Entries{}, false, "unavailable",
       "В каталоге нет прошивки для PID 0801", nullptr, false},
      {"a catalog without releases", "0801", "1.23", std::nullopt, true, "unavailable",
       "В каталоге нет прошивки для PID 0801", nullptr, false},
      {"the first entry of the PID decides", "0801", "1.23",
       Entries{entryOf(0x0802, 0x1030), entryOf(0x0801, 0x1022), entryOf(0x0801, 0x1025)}, false,
       "older", "В\u00A0каталоге пока более ранняя версия", "1.22", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device dev{c.devicePID, "1234567890", c.deviceVersion, "", "E:\\", "F:\\"};
    // Records the call itself, since the answer alone cannot show whether the question was put: a
    // false answer and no question both lead to ready.
    bool asked = false;
    const UpdateDecision got = decideUpdate(dev, catalog{2, c.entries}, [&] {
      asked = true;
      return c.leftoverBIN;
    });
    EXPECT_EQ(phaseName(got.phase), c.phase);
    EXPECT_EQ(got.message, c.message);
    // ASSERT rather than EXPECT, because the lines below read through the optional; a wrong
    // presence ends the whole test here, later rows included.
    ASSERT_EQ(got.target.has_value(), c.target != nullptr);
    if (c.target) {
      // The catalog's writing of the version, so a device at 1.023 still gets a target of "1.23".
      EXPECT_EQ(got.target->version, c.target);
      EXPECT_EQ(got.target->pid, dev.pid);
    }
    EXPECT_EQ(asked, c.lookedForBIN);
  }
}

TEST(CatalogEntryFor, TheFirstEntryOfTheSamePid) {
  const release first = entryOf(0x0801, 0x1022);
  const release second = entryOf(0x0801, 0x1025);
  // Another PID stands first and a higher version of the wanted PID last, so neither taking the
  // front entry nor taking the newest would pass.
  const catalog c{2, std::vector<release>{entryOf(0x0802, 0x1030), first, second}};
  const release* got = catalogEntryFor(c, "0801");
  ASSERT_NE(got, nullptr);
  // Compares the whole entry, as PID alone would not tell first from second.
  EXPECT_EQ(*got, first);
  EXPECT_EQ(catalogEntryFor(c, "0803"), nullptr);
  EXPECT_EQ(catalogEntryFor(c, "801"), nullptr);  // the same text, not the same number
  EXPECT_EQ(catalogEntryFor(catalog{2, std::nullopt}, "0801"), nullptr);
}

// Starts from a device, entry and image that agree and breaks one thing per row, so the message
// points at that one check. The device's version must parse and lie below the image's 1.23: empty
// and 1.2.3 are refused like a higher one, while 0.0 passes as lower than the image.
TEST(ValidateUpgrade, DeviceEntryAndImageMustAgree) {
  const std::string image = makeImage(0x0801, 0x1023);
  const release entry = test::entryFor(image);
  // The device's CRC is empty throughout and does not stop an upgrade; an empty CRC in the entry
  // does.
  const device dev{"0801", "1234567890", "1.22", "", "E:\\", "F:\\"};
  struct Case {
    const char* name;
    // Plain function pointers are enough because the lambdas in the rows capture nothing; an empty
    // body leaves that side unchanged.
    void (*changeDevice)(device&);
    void (*changeEntry)(release&);
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"upgrade", [](device&) {}, [](release&) {}, nullptr},
      {"entry hex in other letter cases", [](device&) {},
       [](release& e) {
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF, which a signed char can hold.
         for (char& ch : e.sha256)
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         for (char& ch : e.crc)
           ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
       },
       nullptr},
      {"entry version equal by number", [](device&) {}, [](release& e) { e.version = "1.023"; },
       nullptr},
      {"device of another PID", [](device& d) { d.pid = "0802"; }, [](release&) {},
       "PID файла 0801 не совпадает с PID прибора 0802"},
      {"entry of another PID", [](device&) {}, [](release& e) { e.pid = "0802"; },
       "PID файла 0801 не совпадает с PID прибора 0801"},
      {"entry of another version", [](device&) {}, [](release& e) { e.version = "1.24"; },
       "BIN не совпадает с данными каталога"},
      {"entry of another size", [](device&) {}, [](release& e) { e.size = 1; },
       "BIN не совпадает с данными каталога"},
      {"entry of another CRC", [](device&) {}, [](release& e) { e.crc = "00000000"; },
       "BIN не совпадает с данными каталога"},
      {"entry without CRC", [](device&) {}, [](release& e) { e.crc.clear(); },
       "BIN не совпадает с данными каталога"},
      {"entry of another digest", [](device&) {},
       [](release& e) { e.sha256[0] = e.sha256[0] == 'a' ? 'b' : 'a'; },
       "BIN не совпадает с данными каталога"},
      {"same version", [](device& d) { d.version = "1.23"; }, [](release&) {},
       "Для обновления нужна версия выше 1.23"},
      {"same version written otherwise", [](device& d) { d.version = "1.023"; }, [](release&) {},
       "Для обновления нужна версия выше 1.023"},
      {"higher device version", [](device& d) { d.version = "2.0"; }, [](release&) {},
       "Для обновления нужна версия выше 2.0"},
      {"empty device version", [](device& d) { d.version = ""; }, [](release&) {},
       "Для обновления нужна версия выше "},
      {"malformed device version", [](device& d) { d.version = "1.2.3"; }, [](release&) {},
       "Для обновления нужна версия выше 1.2.3"},
      {"offline check against 0.0", [](device& d) { d.version = "0.0"; }, [](release&) {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each row; changing dev or entry directly would carry one row's damage into
    // the next.
    device d = dev;
    release e = entry;
    c.changeDevice(d);
    c.changeEntry(e);
    const Status got = validateUpgrade(d, e, image);
    // Null must be tested before the message is used, as it marks the rows where validation has to
    // succeed.
    if (c.message == nullptr) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, HasMessage(c.message));
    }
  }
  // 0801 has no hex letters, so letter case could not show there; 080A has one. Device version 1.0
  // is below 1.23, which leaves the PID as the reason for refusal.
  const std::string upperImage = makeImage(0x080A, 0x1023);
  release upperEntry = test::entryFor(upperImage);
  upperEntry.pid = "080a";
  // A lower-case entry PID never matches: the image's PID text is upper case.
  EXPECT_THAT(validateUpgrade(device{"080A", "1", "1.0", "", "", ""}, upperEntry, upperImage),
              HasMessage("PID файла 080A не совпадает с PID прибора 080A"));
  // Dropping the first byte also makes the image disagree with the entry's size and digest, yet
  // the size message is expected: the length is judged before the comparison with the catalog.
  EXPECT_THAT(validateUpgrade(dev, entry, image.substr(1)),
              HasMessage("Неверный размер BIN для прибора КЕЛВРА (442367 байт)"));
}

}  // namespace
}  // namespace kelvra
