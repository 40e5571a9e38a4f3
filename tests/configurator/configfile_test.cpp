/*
 * Checks how a device configuration is turned into a file and back, on disk and in memory. The
 * save and load tests work in a temporary folder that the fixture makes and removes, while the
 * build and parse tests pass byte vectors directly. A file is a 100-byte header followed by the
 * image, whose length depends on the type: 256 bytes for types 250 and 252, 2048 for 251. Refusal
 * cases also look at the caller's image afterwards, because a refused file must not change it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "configurator/ConfigFile.h"

namespace lorvex::configurator {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own, so a test may count directory entries without seeing
// leftovers of another one.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/cfgXXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the
    // string; dir_ is set only once the folder exists.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }
  // A file that cannot be opened gives an empty vector, so a caller notices it by the size.
  std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Puts raw bytes on disk without SaveConfigFile, for contents that function would not produce.
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static TBuffConfig Pattern() {
    TBuffConfig img;
    // The multiplier 13 is odd, so 256 neighbouring offsets hold 256 different values and a
    // shifted copy shows up. Offset 0 holds 1, offset 1 holds 14, and offset 20 wraps from 261 to
    // 5.
    for (std::size_t i = 0; i < kBuffConfigSize; ++i) img.Set(i, static_cast<uint8_t>(i * 13 + 1));
    return img;
  }
  std::string dir_;
};

TEST_F(ConfigFileTest, Type250FileIs356BytesWithItsNameInWindows1251) {
  std::string folder;
  ASSERT_EQ(EnsureConfigFolder(dir_, 250, folder), "");
  EXPECT_EQ(folder, dir_ + "/DriltF");
  ASSERT_TRUE(fs::is_directory(folder));
  const std::string path = folder + "/" + DefaultConfigFileName(250);
  EXPECT_EQ(DefaultConfigFileName(250), "Driltf.dat");
  const TBuffConfig img = Pattern();
  ASSERT_EQ(SaveConfigFile(path, 250, img), "");

  const auto bytes = Read(path);
  ASSERT_EQ(bytes.size(), 356u);
  // Header length, type and version take bytes 0 to 2; the seven name bytes take 3 to 9, which is
  // why the zero padding is checked from byte 10.
  const std::vector<uint8_t> head = {100, 250, 1, 0xC4, 0xF0, 0xE8, 0xEB, 0xF2, 0x2D, 0xD4};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + 10, bytes.begin() + 100, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(bytes.begin() + 100, bytes.end(), img.Bytes().begin()));

  // Read back into another window of the same type: the same 256 bytes.
  TBuffConfig back;
  const TLoadResult r = LoadConfigFile(path, 250, back);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.type, 250);
  EXPECT_TRUE(std::equal(back.Image().begin(), back.Image().end(), img.Image().begin()));
  // The buffer is larger than this type's image, so the load must put nothing past its 256 bytes.
  EXPECT_TRUE(std::all_of(back.Bytes().begin() + 256, back.Bytes().end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ConfigFileTest, FileSizesAndNamesByType) {
  // Type 0 stands for no device type: it has no names, and its file is a header of 100 zero bytes
  // with no image behind it.
  struct {
    uint8_t type;
    std::size_t size;
    std::vector<uint8_t> name;
    const char* folder;
    const char* file;
  } cases[] = {
      {251, 2148, {0xC4, 0xF0, 0xE8, 0xEB, 0xF2, 0x2D, 'G', 'S', 'M'}, "DriltGSM", "DriltGSM.dat"},
      {252, 356, {0xC4, 0xF0, 0xE8, 0xEB, 0xF2, 0x2D, 0xD4}, "DriltF2AT", "Driltf2AT.dat"},
      {0, 100, {}, "", ""},
  };
  const TBuffConfig img = Pattern();
  for (const auto& c : cases) {
    const auto file = BuildConfigFile(c.type, img);
    // Has to stop the test on a wrong size, since the lines below index into the file.
    ASSERT_EQ(file.size(), c.size) << int(c.type);
    EXPECT_EQ(ConfigFolderName(c.type), c.folder);
    EXPECT_EQ(DefaultConfigFileName(c.type), c.file);
    if (c.name.empty()) {
      EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](uint8_t b) { return b == 0; }));
      continue;
    }
    EXPECT_EQ(file[0], 100);
    EXPECT_EQ(file[1], c.type);
    EXPECT_TRUE(std::equal(c.name.begin(), c.name.end(), file.begin() + 3));
    TBuffConfig back;
    ASSERT_EQ(ParseConfigFile(file, c.type, back), c.type);
    EXPECT_TRUE(std::equal(file.begin() + 100, file.end(), back.Bytes().begin()));
  }
}

// Each case spoils one thing in a valid file, so a refusal can be traced to that one check.
TEST_F(ConfigFileTest, MalformedFilesAreRefusedAndTheImageStays) {
  const auto good = BuildConfigFile(250, Pattern());
  // Works on a copy, so changes do not add up from case to case.
  auto with = [&](auto change) {
    auto f = good;
    change(f);
    return f;
  };
  // The unknown type is tried with expected type 0, which accepts any known type; the refusal then
  // comes from the type itself and not from a mismatch with the window.
  struct {
    const char* name;
    std::vector<uint8_t> file;
    uint8_t expected;
  } cases[] = {
      {"empty", {}, 250},
      {"headerOnly", std::vector<uint8_t>(good.begin(), good.begin() + 100), 250},
      {"short", std::vector<uint8_t>(good.begin(), good.end() - 1), 250},
      {"long", with([](auto& f) { f.push_back(0); }), 250},
      {"headerLength", with([](auto& f) { f[0] = 99; }), 250},
      {"hugeHeader", with([](auto& f) { f[0] = 201; }), 250},
      {"unknownType", with([](auto& f) { f[1] = 253; }), 0},
      {"version", with([](auto& f) { f[2] = 2; }), 250},
      {"name", with([](auto& f) { f[5] = 'x'; }), 250},
      {"padding", with([](auto& f) { f[50] = 1; }), 250},
      {"otherType", with([](auto& f) { f[1] = 252; }), 250},
  };
  for (const auto& c : cases) {
    TBuffConfig img;
    img.Set(0, 0x42);
    // Offset 300 lies beyond the 256 bytes of type 250, so clearing the rest of the buffer before
    // a refusal would be noticed too.
    img.Set(300, 0x43);
    EXPECT_FALSE(ParseConfigFile(c.file, c.expected, img)) << c.name;
    EXPECT_EQ(img.At(0), 0x42) << c.name;
    EXPECT_EQ(img.At(300), 0x43) << c.name;
    // The valid file holds 14 at this offset, so a partly copied image would not leave 0 here.
    EXPECT_EQ(img.At(1), 0) << c.name;
  }
  // Any known type is taken when the window has none.
  TBuffConfig img;
  EXPECT_EQ(ParseConfigFile(with([](auto& f) { f[1] = 252; }), 0, img), 252);
}

TEST_F(ConfigFileTest, LoadingFromDiskRefusesAndReports) {
  TBuffConfig img;
  img.Set(7, 0x77);
  const TLoadResult missing = LoadConfigFile(dir_ + "/none.dat", 250, img);
  EXPECT_FALSE(missing.ok);
  // A file that cannot be read carries an error text, while one with a wrong format, as below,
  // fails with an empty text. Callers can tell the two apart by this.
  EXPECT_FALSE(missing.error.empty());
  EXPECT_EQ(img.At(7), 0x77);

  const std::string big = dir_ + "/big.dat";
  std::vector<uint8_t> huge = BuildConfigFile(251, Pattern());
  // Makes 7148 bytes with an intact header and expected type 0, so only the length is left to
  // refuse.
  huge.resize(huge.size() + 5000, 0);
  Write(big, huge);
  const TLoadResult r = LoadConfigFile(big, 0, img);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(img.At(7), 0x77);
}

TEST_F(ConfigFileTest, SavingIntoAMissingFolderFailsAndWritesNothing) {
  const std::string path = dir_ + "/no/such/Driltf.dat";
  EXPECT_NE(SaveConfigFile(path, 250, Pattern()), "");
  EXPECT_FALSE(fs::exists(path));
  // Over an existing file: whole, and no temporary left beside it.
  const std::string over = dir_ + "/over.dat";
  Write(over, {1, 2, 3});
  ASSERT_EQ(SaveConfigFile(over, 250, Pattern()), "");
  EXPECT_EQ(Read(over).size(), 356u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  // One entry also proves that the failed save above did not create the missing folders.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace lorvex::configurator
