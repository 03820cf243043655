// The C interface over the core: each call is the core's own run (app/record_rows.h,
// app/run_sequence.h), its outcome copied into the caller's wfconv_outcome.

#include "capi/wfconv.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "app/record_rows.h"
#include "app/run_sequence.h"

// The reader behind the C handle: the core's reader, the name it was opened by (to open it again
// for an earlier row) and the caller's control.
struct wfconv_reader {
  wfconv::RecordReader reader;
  char* name = nullptr;  // malloc'd, the reader's own
  wfconv_control control{};
  bool unusable = false;  // an opening again failed: nothing more is read
};

namespace {

static_assert(static_cast<int>(wfconv::OutcomeKind::CONVERTED) == WFCONV_CONVERTED &&
                  static_cast<int>(wfconv::OutcomeKind::INPUT_NOT_OPENED) ==
                      WFCONV_INPUT_NOT_OPENED &&
                  static_cast<int>(wfconv::OutcomeKind::OUTPUT_REFUSED) == WFCONV_OUTPUT_REFUSED &&
                  static_cast<int>(wfconv::OutcomeKind::NOT_A_RECORD) == WFCONV_NOT_A_RECORD &&
                  static_cast<int>(wfconv::OutcomeKind::NO_SAMPLE_BLOCK) ==
                      WFCONV_NO_SAMPLE_BLOCK &&
                  static_cast<int>(wfconv::OutcomeKind::SHORT_INPUT) == WFCONV_SHORT_INPUT &&
                  static_cast<int>(wfconv::OutcomeKind::WRITE_FAILED) == WFCONV_WRITE_FAILED &&
                  static_cast<int>(wfconv::OutcomeKind::OUT_OF_MEMORY) == WFCONV_OUT_OF_MEMORY &&
                  static_cast<int>(wfconv::OutcomeKind::STOPPED) == WFCONV_STOPPED &&
                  wfconv::OUTCOME_KINDS == WFCONV_BAD_CALL,
              "the C kinds are the core's, in its order");
static_assert(static_cast<int>(wfconv::OutcomeFile::INPUT) == WFCONV_INPUT_FILE &&
                  static_cast<int>(wfconv::OutcomeFile::OUTPUT) == WFCONV_OUTPUT_FILE,
              "the C files are the core's");

// Copies `outcome` into the caller's, when there is one, and returns its kind.
int told(const wfconv::Outcome& outcome, wfconv_outcome* into) {
  const int kind = static_cast<int>(outcome.kind);
  if (into == nullptr) return kind;
  into->kind = kind;
  into->os_error = outcome.os_error;
  into->os_error_file = static_cast<int>(outcome.os_error_file);
  into->rows = outcome.rows_written;
  wfconv::message_text(outcome, into->message, sizeof into->message);
  return kind;
}

int bad_call(wfconv_outcome* into) {
  if (into != nullptr) {
    std::memset(into, 0, sizeof *into);
    into->kind = WFCONV_BAD_CALL;
  }
  return WFCONV_BAD_CALL;
}

bool asked_to_stop(void* context) {
  const auto* control = static_cast<const wfconv_control*>(context);
  return control->stop(control->context) != 0;
}

void told_progress(void* context, std::uint64_t rows_done, std::uint64_t rows_expected) {
  const auto* control = static_cast<const wfconv_control*>(context);
  control->progress(control->context, rows_done, rows_expected);
}

// The core's control for the caller's, which must outlive it.
wfconv::RunControl control_of(const wfconv_control* control) {
  wfconv::RunControl made;
  if (control == nullptr) return made;
  if (control->stop != nullptr) made.stop = {&asked_to_stop, const_cast<wfconv_control*>(control)};
  if (control->progress != nullptr) {
    made.progress = {&told_progress, const_cast<wfconv_control*>(control)};
  }
  return made;
}

void fill_header(const wfconv::RecordReader& reader, wfconv_header* header) {
  if (header == nullptr) return;
  header->xincr = reader.header.xincr;
  header->pt_off = reader.header.pt_off;
  header->ymult = reader.header.ymult;
  header->yoff = reader.header.yoff;
  header->yzero = reader.header.yzero;
  header->nr_pt = reader.header.nr_pt;
  header->envelope = reader.header.envelope ? 1 : 0;
  header->step = reader.step;
  header->rows = reader.rows_claimed;
}

// Opens handle->name into handle->reader afresh, at row 0.
wfconv::Outcome open_again(wfconv_reader* handle) {
  handle->reader.~RecordReader();
  new (&handle->reader) wfconv::RecordReader();
  return wfconv::open_record(handle->name, &handle->reader, control_of(&handle->control).stop);
}

}  // namespace

extern "C" {

const char* wfconv_version(void) {
  return WFCONV_VERSION;
}

int wfconv_convert(const char* input, const char* output, int raw, const wfconv_control* control,
                   wfconv_outcome* outcome) {
  if (input == nullptr || output == nullptr) return bad_call(outcome);
  wfconv::RunOptions options;
  options.input_name = input;
  options.output_name = output;
  options.unscaled = raw != 0;
  return told(wfconv::run_conversion(options, nullptr, wfconv::RunSeams{}, control_of(control)),
              outcome);
}

int wfconv_open(const char* name, const wfconv_control* control, wfconv_header* header,
                wfconv_reader** reader, wfconv_outcome* outcome) {
  if (reader == nullptr) return bad_call(outcome);
  *reader = nullptr;
  if (name == nullptr) return bad_call(outcome);
  void* room = std::malloc(sizeof(wfconv_reader));
  const std::size_t name_size = std::strlen(name) + 1;
  char* name_copy = static_cast<char*>(std::malloc(name_size));
  if (room == nullptr || name_copy == nullptr) {
    std::free(room);
    std::free(name_copy);
    return told(wfconv::stage_outcome(wfconv::ALLOCATION_MESSAGE), outcome);
  }
  auto* handle = new (room) wfconv_reader();
  std::memcpy(name_copy, name, name_size);
  handle->name = name_copy;
  if (control != nullptr) handle->control = *control;
  const wfconv::Outcome opened = open_again(handle);
  if (opened.kind != wfconv::OutcomeKind::CONVERTED) {
    // The outcome quotes the caller's name, not the copy about to be freed.
    wfconv::Outcome failure = opened;
    if (failure.quoted_name != nullptr) failure.quoted_name = name;
    wfconv_close(handle);
    return told(failure, outcome);
  }
  fill_header(handle->reader, header);
  *reader = handle;
  return told(opened, outcome);
}

int wfconv_read_header(const char* name, wfconv_header* header, wfconv_outcome* outcome) {
  wfconv_reader* reader = nullptr;
  const int kind = wfconv_open(name, nullptr, header, &reader, outcome);
  wfconv_close(reader);
  return kind;
}

int wfconv_read_rows(wfconv_reader* reader, uint64_t first_row, uint64_t rows, int8_t* samples,
                     double* time, double* volts, uint64_t* rows_read, wfconv_outcome* outcome) {
  if (rows_read != nullptr) *rows_read = 0;
  if (reader == nullptr || samples == nullptr || reader->unusable) return bad_call(outcome);
  const wfconv::RunControl control = control_of(&reader->control);
  if (first_row < reader->reader.next_row) {
    const wfconv::Outcome opened = open_again(reader);
    if (opened.kind != wfconv::OutcomeKind::CONVERTED) {
      reader->unusable = true;
      return told(opened, outcome);
    }
  }
  if (first_row > reader->reader.next_row) {
    const wfconv::Outcome passed =
        wfconv::seek_rows(&reader->reader, first_row - reader->reader.next_row, control);
    if (passed.kind != wfconv::OutcomeKind::CONVERTED) {
      wfconv::Outcome none = passed;
      none.rows_written = 0;
      return told(none, outcome);
    }
  }
  wfconv::RowArrays into;
  into.samples = samples;
  into.time = time;
  into.volts = volts;
  const wfconv::Outcome read = wfconv::read_rows(&reader->reader, rows, into, control);
  if (rows_read != nullptr) *rows_read = read.rows_written;
  return told(read, outcome);
}

void wfconv_close(wfconv_reader* reader) {
  if (reader == nullptr) return;
  std::free(reader->name);
  reader->~wfconv_reader();
  std::free(reader);
}

}  // extern "C"
