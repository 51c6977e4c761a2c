/*
 * Checks how one view becomes the desktopContent a window draws, and the phase table that supplies
 * names and titles. The first test passes filled-in views to desktopView and compares texts,
 * buttons and progress with literals. The second pins the table and its two lookups, so the last
 * test can take its expected status from phaseTitle. That last test varies phase, device and busy
 * flag to check the badge, closing and the success layout.
 */
#include "workflow/view.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace kelvra {
namespace {

TEST(DesktopView, TextsButtonsAndProgress) {
  // The fields are given by position: PID, serial number and installed version come first, and the
  // rows below expect these three back as pid, serial and installed.
  const auto gateway =
      std::make_shared<const device>(device{"0801", "1234567890", "1.22", "", "E:\\", "F:\\"});
  auto target = std::make_shared<release>();
  target->pid = "0801";
  target->version = "1.23";
  // Together with the 65536 bytes of the writing case this fixes the rounding: 65536 * 100 /
  // 442368 is about 14.8 and the case expects 14, so the fraction is dropped. Changing either
  // number changes that expectation.
  target->size = 442368;
  const std::shared_ptr<const release> sized = target;
  // Has a version but size 0, so the available version must still show while the percentage, which
  // would divide by the size, must stay at -1.
  const auto unsized =
      std::make_shared<const release>(release{"0801", "", "", "1.23", "", 0, "", ""});
  struct Case {
    const char* name;
    view v;
    // Rows fill this by position and stop after progress. Members not listed, such as connected,
    // canClose and success, are not compared in this test; the last test covers them.
    desktopContent expected;
  } cases[] = {
      // clang-format off
      {"the initial view: defaults, checking allowed", view{},
       {"\u2014", "\u2014", "Ожидаем USB", "\u2014", "\u2014", "", "", true, false, false,
        {0, -1}}},
      {"searching is busy", view{1, phaseSearching, "", nullptr, nullptr, true, 0},
       {"\u2014", "\u2014", "Ожидаем USB", "\u2014", "\u2014", "Ищем прибор по USB\u2026", "",
        false, false, true, {0, -1}}},
      {"ready lets the update start",
       view{3, phaseReady, "Оставьте", gateway, sized, false, 0},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23", "Доступно обновление", "Оставьте",
        true, true, false, {0, -1}}},
      {"pending does not", view{3, phasePending, "", gateway, sized, false, 0},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23",
        "Предыдущее обновление ожидает проверки", "", true, false, false, {0, -1}}},
      {"verifying is step 1", view{4, phaseVerifying, "", gateway, sized, true, 0},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23", "Готовим файл прошивки", "", false,
        false, true, {1, -1}}},
      {"writing 65,536 of 442,368 bytes is 14 %",
       view{5, phaseWriting, "", gateway, sized, true, 65536},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23", "Записываем файл на прибор", "",
        false, false, true, {2, 14}}},
      {"syncing shows no percentage", view{6, phaseSyncing, "", gateway, sized, true, 442368},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23", "Проверяем запись файла", "", false,
        false, true, {2, -1}}},
      {"writing without a target shows no percentage",
       view{5, phaseWriting, "", gateway, nullptr, true, 65536},
       {"1234567890", "0801", "USB подключён", "1.22", "\u2014", "Записываем файл на прибор", "",
        false, false, true, {2, -1}}},
      {"writing towards a target of size 0 shows no percentage",
       view{5, phaseWriting, "", gateway, unsized, true, 65536},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23", "Записываем файл на прибор", "",
        false, false, true, {2, -1}}},
      {"the clock phases are step 3", view{7, phaseClockNtp, "", gateway, sized, true, 0},
       {"1234567890", "0801", "USB подключён", "1.22", "1.23", "Время синхронизировано", "", false,
        false, true, {3, -1}}},
      {"a view before the first phase has no title",
       view{8, phaseNone, "x", nullptr, nullptr, false, 0},
       {"\u2014", "\u2014", "Ожидаем USB", "\u2014", "\u2014", "", "x", true, false, false,
        {0, -1}}},
      // clang-format on
  };
  // EXPECT lets a failing row report every field that differs and the later rows still run; the
  // trace adds the row's name to each failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const desktopContent got = desktopView(c.v);
    EXPECT_EQ(got.serial, c.expected.serial);
    EXPECT_EQ(got.pid, c.expected.pid);
    EXPECT_EQ(got.connection, c.expected.connection);
    EXPECT_EQ(got.installed, c.expected.installed);
    EXPECT_EQ(got.available, c.expected.available);
    EXPECT_EQ(got.status, c.expected.status);
    EXPECT_EQ(got.detail, c.expected.detail);
    EXPECT_EQ(got.canCheck, c.expected.canCheck);
    // True only in the ready row. The pending row has the same device and target, so having both
    // is not enough: the phase decides.
    EXPECT_EQ(got.canUpdate, c.expected.canUpdate);
    EXPECT_EQ(got.busy, c.expected.busy);
    // Step 0 means no update is running; verifying is 1, writing and syncing share 2, and the
    // clock phase is 3.
    EXPECT_EQ(got.progress.step, c.expected.progress.step);
    // -1 stands for no percentage. Syncing expects it even with all 442368 bytes written, not 100.
    EXPECT_EQ(got.progress.percent, c.expected.progress.percent);
  }
}

// Every wire name and title byte for byte, in workflow order: -flash writes the names into its
// JSON events and the window shows the titles as they are.
TEST(PhaseTitles, EighteenPhasesEachWithItsTitle) {
  const struct {
    std::string_view name;
    std::string_view title;
  } expected[18] = {
      {"searching", "Ищем прибор по USB\u2026"},
      {"no-device", "Ожидаем прибор"},
      {"checking", "Проверяем каталог\u2026"},
      {"ready", "Доступно обновление"},
      {"current", "Прошивка актуальна"},
      {"older", "Обновление не требуется"},
      {"unavailable", "Версия для этого прибора недоступна"},
      {"catalog-error", "Каталог недоступен"},
      {"pending", "Предыдущее обновление ожидает проверки"},
      {"verifying", "Готовим файл прошивки"},
      {"writing", "Записываем файл на прибор"},
      {"syncing", "Проверяем запись файла"},
      {"waiting", "Ждём подтверждения от прибора"},
      {"clock-sync", "Настраиваем дату и время"},
      {"clock-ntp", "Время синхронизировано"},
      {"clock-pc", "Время установлено по часам ПК"},
      {"success", "Прошивка успешно обновлена"},
      {"error", "Операция остановлена"},
  };
  const auto table = phaseTitles();
  // Must be an ASSERT: the loop indexes the table up to the expected count, so a shorter table
  // would be read past its end.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].title, expected[i].title);
    // Looks the name up through the row's own phase. Two rows sharing a phase would fail, as one
    // phase cannot return two different names.
    EXPECT_EQ(phaseName(table[i].phase), expected[i].name);
    EXPECT_EQ(phaseTitle(table[i].phase), expected[i].title);
  }
  // phaseNone has no row in the table and yields empty text, which is why the first test expects
  // an empty status for it.
  EXPECT_EQ(phaseName(phaseNone), "");
  EXPECT_EQ(phaseTitle(phaseNone), "");
}

// The badge, the buttons and the success layout of each phase, with and without a device: all
// from the one view, so a window drawing one desktopContent cannot show a settled device beside
// the badge of the view before it.
TEST(DesktopView, TheBadgeAndTheStatusComeFromTheSameView) {
  const auto gateway =
      std::make_shared<const device>(device{"0801", "1234567890", "1.22", "", "E:\\", "F:\\"});
  struct Case {
    const char* name;
    Phase phase;
    bool withDevice;
    bool busy;
    const char* connection;
    // Kept apart from the device record: a waiting row that has a device still expects false here.
    bool connected;
    bool canClose;
    bool success;
  } cases[] = {
      {"no device: waiting for USB", phaseNoDevice, false, false, "Ожидаем USB", false, true,
       false},
      {"a settled device is attached", phaseCurrent, true, false, "USB подключён", true, true,
       false},
      {"searching after a switch forgets the device", phaseSearching, false, true, "Ожидаем USB",
       false, false, false},
      {"checking shows the device it checks", phaseChecking, true, true, "USB подключён", true,
       false, false},
      {"writing cannot be closed", phaseWriting, true, true, "USB подключён", true, false, false},
      {"a restarting device is not shown as attached", phaseWaiting, true, true, "Ожидаем прибор",
       false, false, false},
      {"waiting awaits the device even without its record", phaseWaiting, false, true,
       "Ожидаем прибор", false, false, false},
      {"success has its own layout", phaseSuccess, true, false, "USB подключён", true, true, true},
      {"an error is no success", phaseError, true, false, "USB подключён", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view v;
    v.revision = 9;
    v.phase = c.phase;
    v.busy = c.busy;
    // Without a device the pointer keeps its default, and the target is left unset in every row,
    // so no expectation here may depend on a target.
    if (c.withDevice) v.dev = gateway;
    const desktopContent got = desktopView(v);
    EXPECT_EQ(got.connection, c.connection);
    EXPECT_EQ(got.connected, c.connected);
    EXPECT_EQ(got.status, phaseTitle(c.phase));
    // Follows the device record alone: waiting with a device still shows the serial number,
    // although the badge no longer counts it as attached.
    EXPECT_EQ(got.serial, c.withDevice ? "1234567890" : "\u2014");
    EXPECT_EQ(got.canClose, c.canClose);
    EXPECT_EQ(got.success, c.success);
  }
}

}  // namespace
}  // namespace kelvra
