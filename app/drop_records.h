// What wfconv-drop does with the records dropped on it in Explorer: converts each into a CSV
// beside it, named after it with .csv, as "wfconv RECORD CSV" would, and lists which converted
// and which failed. The names arrive as the program's arguments (from the UTF-16 command line on
// Windows, where no shell splits them at "&", "^", ";", "," or "=").

#ifndef WFCONV_APP_DROP_RECORDS_H_
#define WFCONV_APP_DROP_RECORDS_H_

#include <cstdio>
#include <string>

#include "app/run_sequence.h"

namespace wfconv {

// The CSV's name for a record: its folder and name with the last extension, if any, replaced by
// .csv ("C:\a.b\wave.dat" gives "C:\a.b\wave.csv", "wave" gives "wave.csv"). Pure.
std::string csv_name_for(const std::string& record);

// Converts the record named `record` into the CSV csv_name_for gives, stored in *csv, as
// "wfconv RECORD CSV" would, showing nothing. Returns the conversion's outcome, whose message may
// quote *csv.
Outcome drop_record(const char* record, std::string* csv, const RunSeams& seams = {});

// Converts each of the `count` records named in `names` into the CSV csv_name_for gives, as
// "wfconv RECORD CSV" would (a name is only ever a name, also "-u"), showing nothing of the
// conversions themselves, and lists each on console as converted or failed, then how many of
// each; with no record, says how the program is used. Returns 0 when every record converted and
// there was one, 1 otherwise: the exit status of a drop, which scripts read as programs'
// statuses are usually read.
int drop_records(int count, const char* const* names, std::FILE* console,
                 const RunSeams& seams = {});

}  // namespace wfconv

#endif  // WFCONV_APP_DROP_RECORDS_H_
