/*
 * Checks how removable FAT volumes are found on Linux and matched to their device labels. The two
 * escape decoders are tested alone, then scanLinuxVolumes runs on fake system files whose places
 * are handed over in LinuxVolumeSources. The fixture builds the device tree and the labels, but
 * each test writes the mount table itself, because its absence is one of the cases.
 */
#include "device/volumes.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::IsOk;

// An octal escape needs three octal digits: \040 is 4 * 8 = 32, a space. A hex escape needs two
// hex digits: \x2f is a slash. Whatever falls short of that, such as \09, \xzz or \x4 at the end,
// stays as written.
TEST(MountEscapes, DecodesOctalAndUdevForms) {
  EXPECT_EQ(decodeMountEscapes(R"(/media/user/GW\040SETS)"), "/media/user/GW SETS");
  EXPECT_EQ(decodeMountEscapes(R"(/a\134b\011c)"), "/a\\b\tc");
  EXPECT_EQ(decodeMountEscapes(R"(/a\09)"), R"(/a\09)");
  EXPECT_EQ(decodeMountEscapes(R"(/end\04)"), R"(/end\04)");
  EXPECT_EQ(decodeUdevEscapes(R"(GW\x20SETS)"), "GW SETS");
  EXPECT_EQ(decodeUdevEscapes(R"(a\x2fb\xzz\x4)"), R"(a/b\xzz\x4)");
}

// A fake /proc, /dev/disk/by-label and /sys/dev/block: sdb is a removable disk holding
// sdb1 (GW_SETS, vfat) and sdb2 (gw_data, vfat); sda1 is a fixed disk with a device label;
// sdc1 is removable but ext4; sdd is a removable disk formatted without partitions, its
// label escaped by udev; sde1 is mounted but its device has gone.
class LinuxScan : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path root = dir_.path();
    // The removable flag exists only in the disk's folder, so for a partition the scan has to look
    // in the folder above.
    const auto disk = [&](const std::string& name, bool removable) {
      fs::create_directories(root / "sys/devices" / name);
      test::writeFile(root / "sys/devices" / name / "removable", removable ? "1\n" : "0\n");
    };
    const auto part = [&](const std::string& diskName, const std::string& name,
                          const std::string& number) {
      fs::create_directories(root / "sys/devices" / diskName / name);
      test::writeFile(root / "sys/devices" / diskName / name / "partition", "1\n");
      fs::create_directories(root / "sys/dev/block");
      // The target is relative to the link's own folder: from sys/dev/block two steps up lead to
      // sys, then down to devices/sdb/sdb1.
      fs::create_directory_symlink("../../devices/" + diskName + "/" + name,
                                   root / "sys/dev/block" / number);
    };
    disk("sda", false);
    part("sda", "sda1", "8:1");
    disk("sdb", true);
    part("sdb", "sdb1", "8:17");
    part("sdb", "sdb2", "8:18");
    disk("sdc", true);
    part("sdc", "sdc1", "8:33");
    disk("sdd", true);
    // Without partitions the number leads straight to the disk's folder, where the removable flag
    // lies beside no partition file.
    fs::create_directory_symlink("../../devices/sdd", root / "sys/dev/block/8:48");

    fs::create_directories(root / "by-label");
    // Creating a symlink doesn't require its target, and none of these devices is created where
    // the links point. For sde1 there is no sysfs entry either.
    for (const auto& [label, device] :
         std::vector<std::pair<std::string, std::string>>{{"OARC_SET", "sda1"},
                                                          {"GW_SETS", "sdb1"},
                                                          {"gw_data", "sdb2"},
                                                          {"GW_DATA", "sdc1"},
                                                          {"OARC\\x5fDAT", "sdd"},
                                                          {"GW\\x20DATA", "sde1"}}) {
      fs::create_symlink("../../" + device, root / "by-label" / label);
    }
    // Only the path is set; the file appears when a test writes it.
    sources_.mountInfo = pathToUtf8(root / "mountinfo");
    sources_.byLabel = pathToUtf8(root / "by-label");
    sources_.sysDevBlock = pathToUtf8(root / "sys/dev/block");
  }

  test::ScratchDir dir_;
  LinuxVolumeSources sources_;
};

TEST_F(LinuxScan, KeepsRemovableFatVolumesWithDeviceLabels) {
  // The number of optional fields before the lone dash varies: two in the line of sdb1, none in
  // that of sdb2. The file system type must therefore be looked up after the dash, not at a fixed
  // column.
  test::writeFile(sources_.mountInfo,
                  "22 1 8:1 / /mnt/fixed rw,relatime shared:1 - vfat /dev/sda1 rw\n"
                  "40 22 8:17 / /media/u/GW\\040SETS rw,nosuid shared:5 master:2 - vfat /dev/sdb1 "
                  "rw,fmask=0022\n"
                  "41 22 8:18 / /media/u/data rw - msdos /dev/sdb2 rw\n"
                  "42 22 8:18 / /media/u/again rw - vfat /dev/sdb2 rw\n"
                  "43 22 8:17 /sub /media/u/bind rw - vfat /dev/sdb1 rw\n"
                  "44 22 8:33 / /media/u/ext rw - ext4 /dev/sdc1 rw\n"
                  "45 22 8:48 / /media/u/whole rw - vfat /dev/sdd rw\n"
                  "46 22 8:65 / /media/u/gone rw - vfat /dev/sde1 rw\n"
                  "garbage line\n");
  auto got = scanLinuxVolumes(sources_);
  ASSERT_THAT(got, IsOk());
  // Three of the nine lines survive, in table order. The second mount of 8:18 adds nothing, the
  // mount of /sub is left out, and \x5f in the label of sdd becomes an underscore.
  EXPECT_EQ(*got, (std::vector<volume>{{"/media/u/GW SETS", "GW_SETS"},
                                       {"/media/u/data", "gw_data"},
                                       {"/media/u/whole", "OARC_DAT"}}));
}

TEST_F(LinuxScan, UnreadableMountTableIsTheOnlyError) {
  auto got = scanLinuxVolumes(sources_);  // no mountinfo written
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("Не удалось получить список дисков ("));

  test::writeFile(sources_.mountInfo, "");
  // An empty mount table with no label folder is still a success with no volumes.
  sources_.byLabel = pathToUtf8(dir_.path() / "no-such-folder");
  auto empty = scanLinuxVolumes(sources_);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace kelvra
