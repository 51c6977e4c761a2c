/*
 * Runs confirmUpdate over a table of device states and report pairs, with the earlier device and
 * the target release held fixed. The rows pin an order of precedence: another serial or PID, or an
 * unchanged report, leaves the verdict pending whatever else matches. After that a fresh refusal
 * fails even on the target version, while a fresh success still needs that version and, where the
 * device gives a CRC, a matching one.
 */
#include "workflow/verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra {
namespace {

TEST(ConfirmUpdate, DecidesOnlyOnAFreshReport) {
  const device before{"0801", "1234567890", "1.23", "11111111", "E:\\", "F:\\"};
  // The roots differ from those in `before`, so the ok rows also show that a change of drive
  // letters doesn't make it another device.
  const device updated{"0801", "1234567890", "1.24", "89A1897F", "G:\\", "H:\\"};
  release target;
  target.pid = "0801";
  target.version = "1.24";
  target.crc = "89A1897F";
  const updateReport none{};
  // Capitalised here and lower case in `success`; rows expecting ok use both spellings.
  const updateReport oldSuccess{"Результат обновления: Успешно", FileTime{1700000000, 0}};
  const updateReport success{"Результат обновления: успешно", FileTime{1800000000, 5}};
  const updateReport refused{"Результат обновления: Ошибка", FileTime{1800000000, 5}};
  const updateReport silent{"Идёт обновление", FileTime{1800000000, 5}};
  // Takes the device by value, so each row alters its own copy and `updated` stays intact.
  auto with = [](device d, std::string version, std::string crc) {
    d.version = std::move(version);
    d.crc = std::move(crc);
    return d;
  };
  // Differs from `updated` in the last serial digit only, so nothing but identity can hold the
  // verdict at pending.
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
    // Both reports have one type, so swapping them would still compile; the earlier one goes
    // first.
    EXPECT_EQ(confirmUpdate(before, c.now, target, c.reportBefore, c.reportNow), c.decision);
  }
}

}  // namespace
}  // namespace kelvra
