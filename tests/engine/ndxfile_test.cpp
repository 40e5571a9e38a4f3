#include "engine/NdxFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/BuffClient.h"
#include "tests/engine/PassingRecord.h"
#include "tests/engine/RecordingReports.h"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::size_t kRec = TClientRec::kSize;

// Random records whose stored lengths and indexes pass the load checks
// (a partial last record is left as it is).
std::vector<uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  for (std::size_t off = 0; off + kRec <= n; off += kRec) test::MakeRecordPass(v.data() + off);
  return v;
}

// Returns void because a failing ASSERT_TRUE expands to a plain return. Such a failure leaves this
// helper only; the calling test goes on.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << p;
}

// A missing file and an empty one both give an empty vector, so tests that care about the
// difference ask fs::exists as well.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Half-open range: kRegsPerInterface is inside, kSubstitutionPermitted is the first offset after
// it. This relies on the per-interface fields lying next to each other in the record.
bool IsPerInterfaceOffset(std::size_t off) {
  return off >= rec::kRegsPerInterface && off < rec::kSubstitutionPermitted;
}

class NdxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six X at the end and overwrites them in place, hence a writable string
    // whose data() is passed, and dir taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "ndxfile_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    dir = tmpl;
    // Only the path is formed here. The file does not exist until a test writes it, which the
    // missing-file tests depend on.
    ndx = (dir / "lorvex-server.ndx").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string ndx;
  test::RecordingReports reports;
  TEngineSettings settings;
};

// All kRec bytes of each record must match the file, per-interface fields included. The clearing
// of those fields seen in the round-trip test therefore happens after LoadNdx.
TEST_F(NdxFileTest, ThreeRecordsGiveThreeCells) {
  std::vector<uint8_t> bytes = RandomBytes(3 * kRec, 1);
  WriteFile(ndx, bytes);

  NdxLoadResult r = LoadNdx(ndx);

  EXPECT_EQ(r.status, NdxLoadStatus::Loaded);
  EXPECT_THAT(r.message, IsEmpty());
  EXPECT_FALSE(r.damaged);
  ASSERT_EQ(r.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(r.records[i].data(), bytes.data() + i * kRec, kRec), 0) << i;
  }
  TBuffClient table(reports, settings);
  table.Replace(std::move(r.records));
  EXPECT_EQ(table.Count(), 3u);
}

// Load, Replace, Snapshot and SaveNdx in a row. The saved file must equal the snapshot byte for
// byte, and differ from the original only where the per-interface fields were zeroed.
TEST_F(NdxFileTest, RoundTripChangesOnlyPerInterfaceFields) {
  const std::vector<uint8_t> original = RandomBytes(5 * kRec, 2);
  WriteFile(ndx, original);

  NdxLoadResult r = LoadNdx(ndx);
  ASSERT_EQ(r.status, NdxLoadStatus::Loaded);
  TBuffClient table(reports, settings);
  table.Replace(std::move(r.records));
  const std::vector<uint8_t> snap = table.Snapshot();
  ASSERT_THAT(SaveNdx(ndx, snap), IsEmpty());

  const std::vector<uint8_t> saved = ReadFile(ndx);
  EXPECT_EQ(saved, snap);
  ASSERT_EQ(saved.size(), original.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // Index 2 * kRec + 5, for example, is offset 5 of record 2. ASSERT in this loop stops at the
    // first wrong byte instead of reporting thousands after one shift.
    std::size_t off = i % kRec;
    uint8_t want = IsPerInterfaceOffset(off) ? 0 : original[i];
    ASSERT_EQ(saved[i], want) << "record " << i / kRec << " offset " << off;
  }
  // The ".tmp" sibling must not be left behind by a successful save.
  EXPECT_FALSE(fs::exists(ndx + ".tmp"));
}

// A file length that is no multiple of kRec. wholeRecords is length / kRec rounded down: 3 * kRec
// - 1 gives 2, and 100 gives 0 because a record is longer than that.
struct DamagedLength {
  const char* name;
  std::size_t length;
  std::size_t wholeRecords;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the raw bytes.
void PrintTo(const DamagedLength& c, std::ostream* os) { *os << c.name; }

class NdxDamagedTest : public NdxFileTest, public ::testing::WithParamInterface<DamagedLength> {};

TEST_P(NdxDamagedTest, KeepsWholeRecordsReportsAndLeavesFile) {
  const DamagedLength& c = GetParam();
  const std::vector<uint8_t> bytes = RandomBytes(c.length, 3);
  WriteFile(ndx, bytes);

  NdxLoadResult r = LoadNdx(ndx);

  // damaged is separate from status: it is set both when whole records were kept (Loaded) and when
  // there were none (Error).
  EXPECT_TRUE(r.damaged);
  ASSERT_EQ(r.records.size(), c.wholeRecords);
  for (std::size_t i = 0; i < c.wholeRecords; ++i) {
    EXPECT_EQ(std::memcmp(r.records[i].data(), bytes.data() + i * kRec, kRec), 0) << i;
  }
  // Nothing usable is an error, so that the caller keeps the table it has.
  EXPECT_EQ(r.status, c.wholeRecords ? NdxLoadStatus::Loaded : NdxLoadStatus::Error);
  EXPECT_THAT(r.message, HasSubstr("повреждён"));
  EXPECT_THAT(r.message, HasSubstr("Загружено целых записей: " + std::to_string(c.wholeRecords)));
  // The incomplete tail stays on disk too: loading must not trim or rewrite a damaged file.
  EXPECT_EQ(ReadFile(ndx), bytes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NdxDamagedTest,
                         ::testing::Values(DamagedLength{"OneByteOver", 2 * kRec + 1, 2},
                                           DamagedLength{"OneByteShort", 3 * kRec - 1, 2},
                                           DamagedLength{"LessThanOneRecord", 100, 0},
                                           DamagedLength{"SingleByte", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero-length file is not treated as damaged. LoadNdx removes it, so loading has a side effect
// on disk here.
TEST_F(NdxFileTest, EmptyFileIsDeleted) {
  WriteFile(ndx, {});

  NdxLoadResult r = LoadNdx(ndx);

  EXPECT_EQ(r.status, NdxLoadStatus::Empty);
  EXPECT_THAT(r.records, IsEmpty());
  EXPECT_FALSE(fs::exists(ndx));
}

// Having no file is a normal state with its own status and no message, unlike the read error
// below.
TEST_F(NdxFileTest, MissingFileLoadsNothingAndCreatesNothing) {
  NdxLoadResult r = LoadNdx(ndx);

  EXPECT_EQ(r.status, NdxLoadStatus::Missing);
  EXPECT_THAT(r.records, IsEmpty());
  EXPECT_THAT(r.message, IsEmpty());
  EXPECT_FALSE(fs::exists(ndx));
}

TEST_F(NdxFileTest, ReadErrorGivesSystemText) {
  fs::create_directory(ndx);  // opens, but reading fails

  NdxLoadResult r = LoadNdx(ndx);

  EXPECT_EQ(r.status, NdxLoadStatus::Error);
  EXPECT_THAT(r.records, IsEmpty());
  // The expected text comes from strerror rather than a literal, so the test follows the wording
  // of the C library in use.
  EXPECT_THAT(r.message, HasSubstr(std::strerror(EISDIR)));
  EXPECT_TRUE(fs::is_directory(ndx));
}

// Five records are replaced by two. Writing over the old file without cutting it would leave three
// stale records at the end.
TEST_F(NdxFileTest, SaveReplacesLongerFileExactly) {
  WriteFile(ndx, RandomBytes(5 * kRec, 4));
  const std::vector<uint8_t> snap = RandomBytes(2 * kRec, 5);

  ASSERT_THAT(SaveNdx(ndx, snap), IsEmpty());

  EXPECT_EQ(ReadFile(ndx), snap);
}

TEST_F(NdxFileTest, SaveIntoMissingDirectoryReportsAndCreatesNothing) {
  const std::string path = (dir / "absent" / "x.ndx").string();

  // SaveNdx returns an empty string on success and the error text otherwise. It must not create
  // the parent directory to make the save succeed.
  std::string err = SaveNdx(path, RandomBytes(kRec, 6));

  EXPECT_THAT(err, HasSubstr(std::strerror(ENOENT)));
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// --- compare file and memory ---

struct CompareCase {
  const char* name;
  // One in-use byte per record, so the size of the vector is also the number of records. The file
  // and the table may differ in size.
  std::vector<uint8_t> fileInUse;
  std::vector<uint8_t> tableInUse;
  bool equal;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// n records in use, the last one's in-use byte set to last: a file spanning several read chunks.
std::vector<uint8_t> ManyThenLast(std::size_t n, uint8_t last) {
  // n must be at least 1, since back() on an empty vector is undefined.
  std::vector<uint8_t> v(n, 1);
  v.back() = last;
  return v;
}

class NdxCompareTest : public NdxFileTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(NdxCompareTest, ComparesInUseBytesOfSharedRecords) {
  const CompareCase& c = GetParam();
  // Records differ everywhere but in the in-use byte: only that byte counts.
  std::vector<uint8_t> file = RandomBytes(c.fileInUse.size() * kRec, 7);
  for (std::size_t i = 0; i < c.fileInUse.size(); ++i)
    file[i * kRec + rec::kInUse] = c.fileInUse[i];
  WriteFile(ndx, file);
  std::vector<TClientRec> records(c.tableInUse.size());
  for (std::size_t i = 0; i < records.size(); ++i) records[i].setU8(rec::kInUse, c.tableInUse[i]);
  TBuffClient table(reports, settings);
  table.Replace(std::move(records));

  // A mismatch gives two lines in this order, the second telling the operator to switch
  // registration on.
  const std::vector<std::string> expected =
      c.equal ? std::vector<std::string>{"ФАЙЛ.NDX и БУФЕР-OK!"}
              : std::vector<std::string>{"ФАЙЛ.NDX и БУФЕР не РАВНЫ!", "Включить РЕГИСТРАЦИЮ!!!"};
  // Both overloads, the one taking the live table and the one taking snapshot bytes, must give the
  // same result.
  for (const NdxCompareResult& r : {CompareNdx(ndx, table), CompareNdx(ndx, table.Snapshot())}) {
    EXPECT_TRUE(r.readOk);
    EXPECT_EQ(r.equal, c.equal);
    EXPECT_EQ(r.lines, expected);
  }
}

// Records beyond the shorter side count only when in use: {1, 0} equals {1, 0, 0, 0} but not {1,
// 0, 0, 1}, and the same holds when the file is the longer one. The 150-record pair differs in its
// last record alone, so a comparison that stops after the first chunk would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NdxCompareTest,
    ::testing::Values(CompareCase{"Same", {1, 0, 1}, {1, 0, 1}, true},
                      CompareCase{"CellRegisteredSinceSave", {1, 0, 1}, {1, 1, 1}, false},
                      CompareCase{"CellDeletedSinceSave", {1, 0, 1}, {1, 0, 0}, false},
                      CompareCase{"TableGrewByFreeCells", {1, 0}, {1, 0, 0, 0}, true},
                      CompareCase{"TableHasDeviceBeyondFile", {1, 0}, {1, 0, 0, 1}, false},
                      CompareCase{"FileHasDeviceBeyondTable", {1, 0, 1}, {1, 0}, false},
                      CompareCase{"FileHasFreeCellsBeyondTable", {1, 0, 0}, {1, 0}, true},
                      CompareCase{"LongFileSame", ManyThenLast(150, 1), ManyThenLast(150, 1), true},
                      CompareCase{"LongFileLastDiffers", ManyThenLast(150, 0), ManyThenLast(150, 1),
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NdxFileTest, CompareWithoutFileGivesSystemText) {
  TBuffClient table(reports, settings);

  NdxCompareResult r = CompareNdx(ndx, table);

  EXPECT_FALSE(r.readOk);
  // equal is false here as well, so a caller must look at readOk to tell a failed read from a real
  // mismatch.
  EXPECT_FALSE(r.equal);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_THAT(r.lines[0], HasSubstr(std::strerror(ENOENT)));
}

}  // namespace
}  // namespace lorvex
