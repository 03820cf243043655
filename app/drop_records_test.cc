/*
 * Checks the naming rule on plain strings, then runs whole drops on real files in a scratch
 * folder. The drops are judged by the returned status, the exact listing captured from the
 * console, and the bytes of each CSV, which must equal those of a reference CSV converted
 * separately from the same samples.
 */
#include "app/drop_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::capture_console;
using testing::read_file;
using testing::ScratchFolder;

// The cases put the last dot in each place that matters: in a folder, where it is no extension, at
// the start of the name, and at its end, where "run." has its dot at 3 and keeps "run".
TEST(DropRecords, EachCsvIsNamedAfterItsRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"wave.dat", "wave.csv"},
      {"C:\\my records\\wave.dat", "C:\\my records\\wave.csv"},
      {"C:\\a.b\\wave", "C:\\a.b\\wave.csv"},
      {"/data/a.b/wave", "/data/a.b/wave.csv"},
      {"wave.tar.dat", "wave.tar.csv"},
      {"a&b.dat", "a&b.csv"},
      {"C:.hidden", "C:.hidden.csv"},
      {"run.", "run.csv"},
      {"wave.csv", "wave.csv"},  // the record itself: refused as the output
  };
  for (const auto& [record, csv] : cases) EXPECT_EQ(csv_name_for(record), csv) << record;
}

TEST(DropRecords, ConvertsEveryRecordBesideItselfAndListsEach) {
  ScratchFolder scratch;
  RecordValues values;
  values.nr_pt = 20;
  const std::string good = make_record(make_header_text(values), sine_burst_samples(20));
  // The names hold characters a command shell would split at or interpret, and one that is two
  // bytes in UTF-8. Each must reach the file system and the listing unchanged.
  const std::vector<std::string> names = {"a&b",  "x^y",   "semi;colon", "comma,x",       "eq=1",
                                          "100%", "bang!", "paren (1)",  "Kanal_\xc3\xa4"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(scratch.path(name + ".dat"));
    ASSERT_TRUE(testing::write_file(paths.back(), good));
  }
  paths.push_back(scratch.path("short.dat"));
  // 20 samples said, 10 given: the samples end early.
  ASSERT_TRUE(testing::write_file(paths.back(),
                                  make_record(make_header_text(values), sine_burst_samples(10))));
  paths.push_back(scratch.path("missing.dat"));
  // The pointers lead into the strings of paths, so they are taken only after the last push_back:
  // a growing vector moves its strings and would leave earlier pointers dangling.
  std::vector<const char*> arguments;
  for (const std::string& path : paths) arguments.push_back(path.c_str());

  // The CSV of each good record: what wfconv makes of it.
  const std::string reference = scratch.path("reference.dat");
  const std::string reference_csv = scratch.path("reference.csv");
  ASSERT_TRUE(testing::write_file(reference, good));
  // The reference goes through the command's own entry point, so the comparison ties a drop to
  // what the command writes.
  const char* command[] = {"wfconv", reference.c_str(), reference_csv.c_str()};
  capture_console([&](std::FILE* console) { run_wfconv(3, command, console); });
  const std::string expected_csv = read_file(reference_csv);
  // An empty reference would let the comparisons below pass on empty CSVs.
  ASSERT_FALSE(expected_csv.empty());
  // No call returns -1, so a status left at it would show that the drop never ran.
  int status = -1;
  const std::string listing = capture_console([&](std::FILE* console) {
    status = drop_records(static_cast<int>(arguments.size()), arguments.data(), console);
  });
  EXPECT_EQ(status, 1) << "two records failed";
  std::string expected;
  for (const std::string& name : names) {
    EXPECT_EQ(read_file(scratch.path(name + ".csv")), expected_csv) << name;
    expected += "converted: \"" + name + ".dat\" to \"" + name + ".csv\"\n";
  }
  // Records are listed in the order given, and the failure of short.dat does not keep missing.dat
  // from being tried.
  expected += "FAILED:    \"short.dat\" (run wfconv on it in cmd to see why)\n";
  expected += "FAILED:    \"missing.dat\" (run wfconv on it in cmd to see why)\n";
  expected += "\n9 converted, 2 failed.\n";
  EXPECT_EQ(listing, expected);

  // All converted: status 0. None given: how the program is used, and 1.
  const char* one[] = {arguments[0]};
  // The first record's CSV is still there from the drop above, so this also converts onto an
  // existing CSV.
  capture_console([&](std::FILE* console) { status = drop_records(1, one, console); });
  EXPECT_EQ(status, 0);
  const std::string usage =
      capture_console([&](std::FILE* console) { status = drop_records(0, nullptr, console); });
  EXPECT_EQ(status, 1);
  EXPECT_NE(usage.find("Drop one or more waveform records on this program"), std::string::npos);
}

TEST(DropRecords, ARecordNamedLikeTheOptionIsARecord) {
  // A name is only a name: records named -u and -U convert into -u.csv and -U.csv, as any other
  // record does (they were once taken for the command's option).
  ScratchFolder scratch;
  RecordValues values;
  values.nr_pt = 20;
  const std::string good = make_record(make_header_text(values), sine_burst_samples(20));
  for (const char* name : {"-u", "-U"}) {
    ASSERT_TRUE(testing::write_file(scratch.path(name), good));
  }
  // The names must be given bare, since a folder in front would hide the leading dash. The scratch
  // folder therefore becomes the current one for the drop.
  const std::string folder = scratch.folder;
  const std::string current = std::filesystem::current_path().u8string();
  std::filesystem::current_path(std::filesystem::u8path(folder));
  const char* names[] = {"-u", "-U"};
  int status = -1;
  const std::string listing =
      capture_console([&](std::FILE* console) { status = drop_records(2, names, console); });
  // The current folder belongs to the whole process, so it is put back before the ASSERT below,
  // which can leave the test early.
  std::filesystem::current_path(std::filesystem::u8path(current));
  EXPECT_EQ(status, 0) << listing;
  EXPECT_EQ(listing,
            "converted: \"-u\" to \"-u.csv\"\nconverted: \"-U\" to \"-U.csv\"\n"
            "\n2 converted, 0 failed.\n");
  RunOptions reference;
  // Here the record is named by its full path, which does not start with a dash, so the reference
  // does not depend on how "-u" is taken.
  const std::string record = scratch.path("-u"), csv = scratch.path("reference.csv");
  reference.input_name = record.c_str();
  reference.output_name = csv.c_str();
  ASSERT_EQ(run_conversion(reference, nullptr, {}).kind, OutcomeKind::CONVERTED);
  EXPECT_EQ(read_file(scratch.path("-u.csv")), read_file(csv));
  EXPECT_EQ(read_file(scratch.path("-U.csv")), read_file(csv));
}

}  // namespace
}  // namespace wfconv
