/*
 * Runs the conversions one after another, each record's CSV name being derived from the record's
 * own. Of the outcome a conversion returns only the kind is used here: it picks the line listed
 * and the count raised, and once a record is given the failed count alone decides the status.
 */
#include "app/drop_records.h"

namespace wfconv {
namespace {

// Where the last component of a path starts: after the last '\' or '/' (or a drive's ':').
std::size_t last_component(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

std::string csv_name_for(const std::string& record) {
  const std::size_t name = last_component(record);
  // The dot is sought in the whole path, so it may lie in a folder: in "C:\a.b\wave" it is at 4
  // and the name starts at 7, so .csv is appended. In "wave.tar.dat" it is at 8, and "wave.tar" is
  // kept.
  const std::size_t dot = record.rfind('.');
  // A dot that starts the name (".hidden") begins no extension.
  const bool has_extension = dot != std::string::npos && dot > name;
  return (has_extension ? record.substr(0, dot) : record) + ".csv";
}

Outcome drop_record(const char* record, std::string* csv, const RunSeams& seams) {
  *csv = csv_name_for(record);
  RunOptions options;
  options.input_name = record;
  // Points into the caller's string, so a name quoted by the outcome outlives this call.
  options.output_name = csv->c_str();
  return run_conversion(options, nullptr, seams);
}

int drop_records(int count, const char* const* names, std::FILE* console, const RunSeams& seams) {
  if (count <= 0) {
    std::fputs(
        "Drop one or more waveform records on this program: each is converted into a CSV beside "
        "it.\n",
        console);
    return 1;
  }
  int converted = 0;
  int failed = 0;
  for (int k = 0; k < count; ++k) {
    const std::string record = names[k];
    std::string csv;
    const bool done = drop_record(record.c_str(), &csv, seams).kind == OutcomeKind::CONVERTED;
    const char* shown = record.c_str() + last_component(record);
    if (done) {
      ++converted;
      std::fputs("converted: \"", console);
      put_shown_name(shown, console);
      std::fputs("\" to \"", console);
      put_shown_name(csv.c_str() + last_component(csv), console);
      std::fputs("\"\n", console);
    } else {
      ++failed;
      std::fputs("FAILED:    \"", console);
      put_shown_name(shown, console);
      std::fputs("\" (run wfconv on it in cmd to see why)\n", console);
    }
    std::fflush(console);
  }
  std::fprintf(console, "\n%d converted, %d failed.\n", converted, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace wfconv
