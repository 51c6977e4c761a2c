/*
 * Table tests for the two decisions around a firmware upgrade: validateUpgrade, which judges
 * device, catalogue entry and image before it, and confirmUpdate, which judges the device and its
 * report after it. Each table row starts from a matching set of data and changes what its name
 * says, so a failing row points at one rule. The expected Russian messages are compared as text,
 * so rewording one in the product means changing it here too.
 */
#include "workflow/verdict.h"

#include <gtest/gtest.h>

#include <string>

#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasMessage;
using test::IsOk;
using test::makeImage;

// The base data is an accepted upgrade: version word 0x1023 reads as 1.23 and the device has 1.22.
// The PID message names the image's PID and the device's, not the entry's. That is why the row
// with a wrong entry PID expects 0801 on both sides.
TEST(ValidateUpgrade, DeviceEntryAndImageMustAgree) {
  const std::string image = makeImage(0x0801, 0x1023);
  const release entry = test::entryFor(image);
  const device dev{"0801", "1234567890", "1.22", "", "E:\\", "F:\\"};
  struct Case {
    const char* name;
    // Plain function pointers, so the lambdas in the rows must not capture anything; each may
    // change only the object it is handed.
    void (*changeDevice)(device&);
    void (*changeEntry)(release&);
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"upgrade", [](device&) {}, [](release&) {}, nullptr},
      {"entry hex in other letter cases", [](device&) {},
       [](release& e) {
         // The cast to unsigned char is needed because std::toupper is undefined for negative char
         // values.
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
    // Fresh copies for each row keep one row's change from leaking into the next.
    device d = dev;
    release e = entry;
    c.changeDevice(d);
    c.changeEntry(e);
    const Status got = validateUpgrade(d, e, image);
    if (c.message == nullptr) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, HasMessage(c.message));
    }
  }
  // This PID contains a letter, so unlike 0801 it can show whether letter case matters.
  const std::string upperImage = makeImage(0x080A, 0x1023);
  release upperEntry = test::entryFor(upperImage);
  upperEntry.pid = "080a";
  // A lower-case entry PID never matches: the image's PID text is upper case.
  EXPECT_THAT(validateUpgrade(device{"080A", "1", "1.0", "", "", ""}, upperEntry, upperImage),
              HasMessage("PID файла 080A не совпадает с PID прибора 080A"));
  // Dropping one byte leaves 442367 of 442368. The digest and the leading bytes change as well,
  // yet the size message is the one expected.
  EXPECT_THAT(validateUpgrade(dev, entry, image.substr(1)),
              HasMessage("Неверный размер BIN для прибора КЕЛВРА (442367 байт)"));
}

// A verdict needs the same PID and serial, and a report that differs from the one read before the
// update. A fresh refusal gives failed whatever version shows. A fresh success gives ok only with
// the target version, and mismatch if the device then shows a different CRC.
TEST(ConfirmUpdate, DecidesOnlyOnAFreshReport) {
  const device before{"0801", "1234567890", "1.23", "11111111", "E:\\", "F:\\"};
  // The roots differ from those in `before` on purpose: the device may come back under other drive
  // letters and still count as the same one.
  const device updated{"0801", "1234567890", "1.24", "89A1897F", "G:\\", "H:\\"};
  release target;
  target.pid = "0801";
  target.version = "1.24";
  target.crc = "89A1897F";
  const updateReport none{};
  const updateReport oldSuccess{"Результат обновления: Успешно", FileTime{1700000000, 0}};
  // The result word is in lower case here and capitalised in oldSuccess; rows expect ok for both
  // spellings.
  const updateReport success{"Результат обновления: успешно", FileTime{1800000000, 5}};
  const updateReport refused{"Результат обновления: Ошибка", FileTime{1800000000, 5}};
  const updateReport silent{"Идёт обновление", FileTime{1800000000, 5}};
  // Takes the device by value, so `updated` itself stays unchanged for the other rows.
  auto with = [](device d, std::string version, std::string crc) {
    d.version = std::move(version);
    d.crc = std::move(crc);
    return d;
  };
  device otherSerial = updated;
  otherSerial.serial = "1234567891";
  device otherPID = updated;
  otherPID.pid = "0802";

  struct Case {
    const char* name;
    device now;
    updateReport reportBefore;
    updateReport reportNow;
    UpdateVerdict decision;
  } cases[] = {
      {"new version with the target CRC over an earlier report", updated, oldSuccess, success,
       UpdateVerdict::ok},
      {"report absent before, present now", updated, none, success, UpdateVerdict::ok},
      {"CRC in lower case still matches", with(updated, "1.24", "89a1897f"), none, success, UpdateVerdict::ok},
      {"device reports no CRC", with(updated, "1.24", ""), none, success, UpdateVerdict::ok},
      {"1.240 is minor 240, not the target 1.24", with(updated, "1.240", ""), none, success, UpdateVerdict::pending},
      // Versions compare as numbers, never as text.
      {"version written differently but numerically equal", with(updated, "1.024", ""), none,
       success, UpdateVerdict::ok},
      {"another CRC", with(updated, "1.24", "89A18970"), none, success, UpdateVerdict::mismatch},
      {"earlier success left unchanged", updated, oldSuccess, oldSuccess, UpdateVerdict::pending},
      {"same words, later time", updated, oldSuccess,
       updateReport{oldSuccess.reportText, FileTime{1700000000, 1}}, UpdateVerdict::ok},
      {"success while the old version still shows", with(updated, "1.23", "11111111"), none,
       success, UpdateVerdict::pending},
      {"refusal even with the new version", updated, none, refused, UpdateVerdict::failed},
      {"refusal while the old version shows", with(updated, "1.23", ""), none, refused, UpdateVerdict::failed},
      {"report without a result line", updated, none, silent, UpdateVerdict::pending},
      {"another serial", otherSerial, none, success, UpdateVerdict::pending},
      {"another PID", otherPID, none, refused, UpdateVerdict::pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `before` and `target` are the same for all rows; only the current device and the two reports
    // vary.
    EXPECT_EQ(confirmUpdate(before, c.now, target, c.reportBefore, c.reportNow), c.decision);
  }
}

}  // namespace
}  // namespace kelvra
