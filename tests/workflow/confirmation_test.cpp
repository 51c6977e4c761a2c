/*
 * Checks the verdict on an install, reached by comparing the device and its report from before the
 * flash with what is seen afterwards. Every table row shares one earlier device and one target,
 * and varies the device now and the two reports. Identity comes first, then a report that has
 * changed, then its result line, and on success the version and CRC.
 */
#include "workflow/confirmation.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra {
namespace {

TEST(ConfirmInstall, DecidesOnlyOnAFreshReport) {
  const device before{"0801", "1234567890", "1.23", "11111111", "E:\\", "F:\\"};
  // Same PID and serial as before but other drive letters, as after a reboot; the rows expecting
  // ok show that letters play no part in identity.
  const device updated{"0801", "1234567890", "1.24", "89A1897F", "G:\\", "H:\\"};
  release target;
  target.pid = "0801";
  target.version = "1.24";
  target.crc = "89A1897F";
  const updateReport none{};
  // Differs from the later success in the case of the last word too; both spellings count as
  // success.
  const updateReport oldSuccess{"Результат обновления: Успешно", FileTime{1700000000, 0}};
  const updateReport success{"Результат обновления: успешно", FileTime{1800000000, 5}};
  const updateReport refused{"Результат обновления: Ошибка", FileTime{1800000000, 5}};
  const updateReport silent{"Идёт обновление", FileTime{1800000000, 5}};
  // Takes the device by value, so the shared one stays as it is for the other rows.
  auto with = [](device d, std::string version, std::string crc) {
    d.version = std::move(version);
    d.crc = std::move(crc);
    return d;
  };
  device otherSerial = updated;
  otherSerial.serial = "1234567891";
  // Paired with a refusal below, yet the verdict is pending: another device's report cannot fail
  // this install.
  device otherPID = updated;
  otherPID.pid = "0802";

  struct Case {
    const char* name;
    device now;
    updateReport reportBefore;
    updateReport reportNow;
    InstallConfirmation decision;
  } cases[] = {
      {"new version with the target CRC over an earlier report", updated, oldSuccess, success,
       InstallConfirmation::ok},
      {"report absent before, present now", updated, none, success, InstallConfirmation::ok},
      {"CRC in lower case still matches", with(updated, "1.24", "89a1897f"), none, success, InstallConfirmation::ok},
      {"device reports no CRC", with(updated, "1.24", ""), none, success, InstallConfirmation::ok},
      {"1.240 is minor 240, not the target 1.24", with(updated, "1.240", ""), none, success, InstallConfirmation::pending},
      // Versions compare as numbers, never as text.
      {"version written differently but numerically equal", with(updated, "1.024", ""), none,
       success, InstallConfirmation::ok},
      {"another CRC", with(updated, "1.24", "89A18970"), none, success, InstallConfirmation::mismatch},
      {"earlier success left unchanged", updated, oldSuccess, oldSuccess, InstallConfirmation::pending},
      {"same words, later time", updated, oldSuccess,
       updateReport{oldSuccess.reportText, FileTime{1700000000, 1}}, InstallConfirmation::ok},
      {"success while the old version still shows", with(updated, "1.23", "11111111"), none,
       success, InstallConfirmation::pending},
      {"refusal even with the new version", updated, none, refused, InstallConfirmation::failed},
      {"refusal while the old version shows", with(updated, "1.23", ""), none, refused, InstallConfirmation::failed},
      {"report without a result line", updated, none, silent, InstallConfirmation::pending},
      {"another serial", otherSerial, none, success, InstallConfirmation::pending},
      {"another PID", otherPID, none, refused, InstallConfirmation::pending},
  };
  // The trace adds the row's name to a failure, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(confirmInstall(before, c.now, target, c.reportBefore, c.reportNow), c.decision);
  }
}

}  // namespace
}  // namespace kelvra
