#include "device/volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// A fake /proc, /sys/dev/block, /run/udev/data and /dev: sdb is a removable disk holding
// sdb1 (GW_SETS, vfat) and sdb2 (gw_data, vfat); sda1 is a fixed disk with a device label;
// sdc1 is removable but ext4; sdd is a removable disk formatted without partitions, its
// label escaped by udev; sde1 is mounted but its device has gone.
class LinuxScan : public ::testing::Test {
 protected:
  void SetUp() override {
    disk("sda", false);
    part("sda", "sda1", "8:1");
    disk("sdb", true);
    part("sdb", "sdb1", "8:17");
    part("sdb", "sdb2", "8:18");
    disk("sdc", true);
    part("sdc", "sdc1", "8:33");
    disk("sdd", true);
    std::filesystem::create_directory_symlink("../../devices/sdd", root() / "sys/dev/block/8:48");
    udevLabel("8:1", "OARC_SET", "OARC_SET");
    udevLabel("8:17", "GW_SETS", "GW_SETS");
    udevLabel("8:18", "gw_data", "gw_data");
    udevLabel("8:33", "GW_DATA", "GW_DATA");
    udevLabel("8:48", "OARC_DAT", "OARC\\x5fDAT");
    udevLabel("8:65", "GW_DATA", "GW\\x20DATA");
    std::filesystem::create_directories(root() / "dev");
    sources_.mountInfo = pathToUtf8(root() / "mountinfo");
    sources_.sysDevBlock = pathToUtf8(root() / "sys/dev/block");
    sources_.udevData = pathToUtf8(root() / "udev");
    sources_.devices = pathToUtf8(root() / "dev");
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  void disk(const std::string& name, bool removable) {
    std::filesystem::create_directories(root() / "sys/devices" / name);
    test::writeFile(root() / "sys/devices" / name / "removable", removable ? "1\n" : "0\n");
  }

  void part(const std::string& diskName, const std::string& name, const std::string& number) {
    std::filesystem::create_directories(root() / "sys/devices" / diskName / name);
    test::writeFile(root() / "sys/devices" / diskName / name / "partition", "1\n");
    std::filesystem::create_directories(root() / "sys/dev/block");
    std::filesystem::create_directory_symlink("../../devices/" + diskName + "/" + name,
                                              root() / "sys/dev/block" / number);
  }

  // udev's record of a labelled FAT volume, as its probe writes it.
  void udevLabel(const std::string& number, const std::string& label, const std::string& encoded) {
    udevRecord(number, "S:disk/by-label/" + encoded + "\nE:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=" +
                           label + "\nE:ID_FS_LABEL_ENC=" + encoded + "\nG:systemd\n");
  }

  void udevRecord(const std::string& number, const std::string& text) {
    std::filesystem::create_directories(root() / "udev");
    test::writeFile(root() / "udev" / ("b" + number), text);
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

// Every device of a family carries the same two labels, and udev's /dev/disk/by-label keeps
// one link per label, to the volume that came last: two gateways and two ARC devices plugged
// in at once must still give four devices.
TEST_F(LinuxScan, FindsEveryDeviceOfAFamily) {
  namespace fs = std::filesystem;
  struct Plugged {
    const char* disk;
    const char* setsNumber;
    const char* dataNumber;
    const char* setsLabel;
    const char* dataLabel;
    test::SimulatedDevice roots;
  };
  const test::ScratchDir volumes;
  Plugged plugged[] = {
      {"sdf", "8:81", "8:82", "GW_SETS", "GW_DATA",
       test::makeDevice(volumes, "gw1", "0801", "1234567890", "1.23")},
      {"sdg", "8:97", "8:98", "GW_SETS", "GW_DATA",
       test::makeDevice(volumes, "gw2", "0802", "2345678901", "1.24")},
      {"sdh", "8:113", "8:114", "OARC_SET", "OARC_DAT",
       test::makeDevice(volumes, "arc1", "0401", "3456789012", "2.0")},
      {"sdi", "8:129", "8:130", "OARC_SET", "OARC_DAT",
       test::makeDevice(volumes, "arc2", "0402", "4567890123", "2.1")},
  };
  std::string mountInfo;
  int mountId = 50;
  fs::create_directories(root() / "dev/disk/by-label");
  for (const Plugged& p : plugged) {
    disk(p.disk, true);
    const std::string sets = std::string(p.disk) + "1";
    const std::string data = std::string(p.disk) + "2";
    part(p.disk, sets, p.setsNumber);
    part(p.disk, data, p.dataNumber);
    udevLabel(p.setsNumber, p.setsLabel, p.setsLabel);
    udevLabel(p.dataNumber, p.dataLabel, p.dataLabel);
    // As udev leaves them: the later device's volume takes the link over.
    for (const auto& [label, node] : {std::pair{p.setsLabel, sets}, std::pair{p.dataLabel, data}}) {
      fs::remove(root() / "dev/disk/by-label" / label);
      fs::create_symlink("../../" + node, root() / "dev/disk/by-label" / label);
    }
    mountInfo += std::to_string(mountId++) + " 22 " + p.setsNumber + " / " + p.roots.setsRoot +
                 " rw - vfat /dev/" + sets + " rw\n";
    mountInfo += std::to_string(mountId++) + " 22 " + p.dataNumber + " / " + p.roots.dataRoot +
                 " rw - vfat /dev/" + data + " rw\n";
  }
  test::writeFile(sources_.mountInfo, mountInfo);

  auto got = scanLinuxVolumes(sources_);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->size(), 8u);
  std::vector<std::string> found;
  for (const device& dev : findDevices(*got)) found.push_back(deviceIdentity(dev));
  EXPECT_EQ(found, (std::vector<std::string>{"1234567890/0801", "2345678901/0802",
                                             "3456789012/0401", "4567890123/0402"}));
}

// Where the label of one mounted volume comes from: udev's record first, the FAT boot sector
// of its device node where udev has no label for it, and nothing (the volume is skipped) where
// neither gives one.
TEST_F(LinuxScan, LabelFromUdevOrBootSector) {
  // Debian installs it in /usr/sbin, which a user's PATH often leaves out.
  const std::string mkfs = "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.fat";
  if (std::system((mkfs + " --help >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "mkfs.fat (dosfstools) is not installed";
  }
  struct Case {
    const char* name;
    const char* udevRecord;   // nullptr: udev has no record of the device
    const char* mkfsOptions;  // the node is a FAT image made so, of `blocks` KiB
    int blocks;
    const char* rawNode;  // or it holds these bytes; neither: there is no node
    const char* label;    // nullptr: the volume is skipped
  } cases[] = {
      {"udev's label before the boot sector's",
       "E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=GW_SETS\nE:ID_FS_LABEL_ENC=GW_SETS\n", "-n OARC_SET", 1440,
       nullptr, "GW_SETS"},
      // The plain form has the space replaced: "GW SETS" is no device label.
      {"udev's encoded label is the label",
       "E:ID_FS_LABEL=GW_SETS\nE:ID_FS_LABEL_ENC=GW\\x20SETS\n", nullptr, 0, nullptr, nullptr},
      {"udev's plain label where no encoded one is recorded", "E:ID_FS_LABEL=gw_data\n", nullptr, 0,
       nullptr, "gw_data"},
      {"FAT12 boot sector without a udev record", nullptr, "-n GW_SETS", 1440, nullptr, "GW_SETS"},
      {"FAT32 boot sector without a udev record", nullptr, "-F 32 -n OARC_DAT", 40000, nullptr,
       "OARC_DAT"},
      {"udev record without a label", "E:ID_FS_TYPE=vfat\n", "-n GW_DATA", 1440, nullptr,
       "GW_DATA"},
      {"device node shorter than a boot sector", nullptr, nullptr, 0,
       "\xEB\x3C\x90"
       "mkfs.fat",
       nullptr},
      {"neither a udev record nor a device node", nullptr, nullptr, 0, nullptr, nullptr},
  };
  test::writeFile(sources_.mountInfo, "40 22 8:17 / /media/u/vol rw - vfat /dev/sdb1 rw\n");
  const std::filesystem::path record = root() / "udev/b8:17";
  const std::filesystem::path node = root() / "dev/sdb1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    std::filesystem::remove(node);
    if (c.udevRecord) udevRecord("8:17", c.udevRecord);
    if (c.mkfsOptions) {
      const std::string command = mkfs + " " + c.mkfsOptions + " -C '" + pathToUtf8(node) + "' " +
                                  std::to_string(c.blocks) + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    if (c.rawNode) test::writeFile(node, c.rawNode);
    auto got = scanLinuxVolumes(sources_);
    ASSERT_THAT(got, IsOk());
    if (c.label) {
      EXPECT_EQ(*got, (std::vector<volume>{{"/media/u/vol", c.label}}));
    } else {
      EXPECT_EQ(*got, std::vector<volume>{});
    }
  }
}

TEST_F(LinuxScan, UnreadableMountTableIsTheOnlyError) {
  auto got = scanLinuxVolumes(sources_);  // no mountinfo written
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("Не удалось получить список дисков ("));

  test::writeFile(sources_.mountInfo, "");
  sources_.udevData = pathToUtf8(dir_.path() / "no-such-folder");
  sources_.devices = pathToUtf8(dir_.path() / "no-such-folder");
  auto empty = scanLinuxVolumes(sources_);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace kelvra
