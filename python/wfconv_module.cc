// The Python module's extension, wfconv._wfconv: the command's own stages, called from Python.
// read() runs the reader's stages and the rows' sample read into numpy arrays; convert() runs the
// command's conversion. A failure's outcome becomes the exception of its kind, with the command's
// message line. The GIL is released while a stage runs.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/run_options.h"
#include "app/run_sequence.h"
#include "csv/row_text.h"
#include "csv/sample_rows.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace py = pybind11;

namespace wfconv {
namespace {

// The exception classes, by failure kind, made once when the module is imported and kept for
// the life of the process (a module of the interpreter's, never unloaded).
struct ErrorClasses {
  PyObject* base = nullptr;
  PyObject* by_kind[static_cast<int>(OutcomeKind::STOPPED) + 1] = {};  // by OutcomeKind
};
ErrorClasses& error_classes() {
  static ErrorClasses classes;
  return classes;
}

// Raises the exception for a failed outcome, carrying `record` (the rows read) when there is
// one.
[[noreturn]] void raise_failure(const Outcome& outcome, py::object record = py::none()) {
  const ErrorClasses& classes = error_classes();
  PyObject* type = classes.by_kind[static_cast<int>(outcome.kind)];
  std::string message(message_text(outcome, nullptr, 0), '\0');
  message_text(outcome, message.data(), message.size() + 1);
  // A name in a message is the bytes it was given as; they come back as os.fsdecode gives them.
  py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "surrogateescape"));
  if (!text) throw py::error_already_set();
  py::object error = py::reinterpret_borrow<py::object>(type)(text);
  if (!record.is_none()) error.attr("record") = record;
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// The name of a file as the command takes it: the bytes of a str, bytes or os.PathLike path, as
// os.fsencode gives them. Raises TypeError or ValueError (a NUL inside) as open() does.
std::string file_name(const py::handle& path) {
  PyObject* bytes = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &bytes)) throw py::error_already_set();
  py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
  return std::string(owned);
}

// An uninitialised numpy array of `shape`, or the memory failure in the command's words.
template <typename T>
py::array_t<T> new_array(std::vector<py::ssize_t> shape) {
  try {
    return py::array_t<T>(std::move(shape));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_MemoryError)) throw;
  }
  raise_failure(stage_outcome(ALLOCATION_MESSAGE));
}

// Gives `array` the shape `shape` in place, keeping its leading bytes (no copy when the system can
// move the pages), or raises the memory failure in the command's words.
template <typename T>
void resize_array(py::array_t<T>* array, std::vector<py::ssize_t> shape) {
  try {
    array->resize(std::move(shape), false);
    return;
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_MemoryError)) throw;
  }
  raise_failure(stage_outcome(ALLOCATION_MESSAGE));
}

// The bytes a sample buffer first takes: past the C library's largest threshold for taking memory
// from the system directly, so that it grows by moving pages rather than copying them.
constexpr std::size_t FIRST_SAMPLE_BUFFER = 64 * 1024 * 1024;

// Reads the `wanted` sample bytes into one array of their own, grown as they arrive: a count that
// claims more samples than the input holds takes no more memory than the input. Stores in *got
// how many arrived and in *failure read_sample_bytes's answer (nullptr, or its message).
py::array_t<std::int8_t> read_samples(InputFile* input, std::size_t wanted, std::size_t* got,
                                      const char** failure) {
  std::size_t size = wanted < FIRST_SAMPLE_BUFFER ? wanted : FIRST_SAMPLE_BUFFER;
  py::array_t<std::int8_t> samples = new_array<std::int8_t>({static_cast<py::ssize_t>(size)});
  *got = 0;
  for (;;) {
    std::size_t arrived = 0;
    {
      py::gil_scoped_release unlocked;
      auto* into = reinterpret_cast<unsigned char*>(samples.mutable_data()) + *got;
      *failure = read_sample_bytes(input, into, size - *got, &arrived);
    }
    *got += arrived;
    if (*failure != nullptr || size == wanted) return samples;
    size = wanted - size < size ? wanted : 2 * size;
    resize_array(&samples, {static_cast<py::ssize_t>(size)});
  }
}

// A read record: its header values and the arrays made once, shared by every access.
struct Record {
  py::dict header;
  bool envelope = false;
  py::object samples, index, time, volts;
};

// The shape of an array of `rows` rows: (rows,), or (rows, 2) for an envelope record's samples.
std::vector<py::ssize_t> row_shape(std::int64_t rows, int step) {
  if (step == 1) return {static_cast<py::ssize_t>(rows)};
  return {static_cast<py::ssize_t>(rows), step};
}

py::dict header_values(const WaveformHeader& header) {
  py::dict values;
  const auto key = [](std::string_view keyword) { return py::str(keyword.data(), keyword.size()); };
  values[key(XINCR_KEYWORD)] = header.xincr;
  values[key(PT_OFF_KEYWORD)] = header.pt_off;
  values[key(YMULT_KEYWORD)] = header.ymult;
  values[key(YOFF_KEYWORD)] = header.yoff;
  values[key(YZERO_KEYWORD)] = header.yzero;
  values[key(NR_PT_KEYWORD)] = header.nr_pt;
  return values;
}

// Fills the columns of `rows` rows from their samples: the raw index, the position and the
// voltages, each by the rows' own arithmetic. A voltage depends on its byte alone, so the 256 of
// them are computed once.
void fill_columns(const WaveformHeader& header, int step, std::int64_t rows,
                  const std::int8_t* samples, std::int64_t* index, double* time, double* volts) {
  for (std::int64_t k = 0; k < rows; ++k) {
    const std::int64_t i = k * step;
    index[k] = i;
    time[k] = position_of(header, i);
  }
  double voltage_by_byte[256];
  for (int byte = 0; byte < 256; ++byte)
    voltage_by_byte[byte] = voltage_of(header, static_cast<signed char>(byte));
  const std::int64_t values = rows * step;
  for (std::int64_t k = 0; k < values; ++k)
    volts[k] = voltage_by_byte[static_cast<unsigned char>(samples[k])];
}

Record read_record(const py::object& path) {
  const std::string name = file_name(path);
  InputFile input;
  WaveformHeader header;
  Outcome outcome;
  {
    py::gil_scoped_release unlocked;
    outcome = open_input(name.c_str(), &input);
    if (outcome.kind == OutcomeKind::CONVERTED)
      outcome = start_record(&input, &header, false, nullptr);
  }
  if (outcome.kind != OutcomeKind::CONVERTED) raise_failure(outcome);

  const int step = row_step(header.envelope);
  const std::int64_t rows = row_count(header.nr_pt, step);
  std::size_t got = 0;
  const char* failure = nullptr;
  py::array_t<std::int8_t> samples =
      read_samples(&input, static_cast<std::size_t>(rows * step), &got, &failure);
  // A short input keeps the complete rows, as the CSV does.
  const std::int64_t rows_read = static_cast<std::int64_t>(got) / step;
  resize_array(&samples, row_shape(rows_read, step));

  py::array_t<std::int64_t> index = new_array<std::int64_t>({rows_read});
  py::array_t<double> time = new_array<double>({rows_read});
  py::array_t<double> volts = new_array<double>(row_shape(rows_read, step));
  {
    const std::int8_t* from = samples.data();
    std::int64_t* index_data = index.mutable_data();
    double* time_data = time.mutable_data();
    double* volts_data = volts.mutable_data();
    py::gil_scoped_release unlocked;
    fill_columns(header, step, rows_read, from, index_data, time_data, volts_data);
  }
  Record record{header_values(header), header.envelope, samples, index, time, volts};
  if (failure != nullptr) {
    outcome = stage_outcome(failure);
    outcome.rows_written = static_cast<std::uint64_t>(rows_read);
    raise_failure(outcome, py::cast(std::move(record)));
  }
  return record;
}

void convert_record(const py::object& source, const py::object& destination, bool raw) {
  const std::string input_name = file_name(source);
  const std::string output_name = file_name(destination);
  RunOptions options;
  options.unscaled = raw;
  options.input_name = input_name.c_str();
  options.output_name = output_name.c_str();
  Outcome outcome;
  {
    py::gil_scoped_release unlocked;
    outcome = run_conversion(options, nullptr, RunSeams{});
  }
  if (outcome.kind != OutcomeKind::CONVERTED) raise_failure(outcome);
}

// Makes an exception class wfconv.NAME with the given bases and adds it to the module.
PyObject* add_error_class(py::module_& module, const char* name, py::tuple bases, const char* doc) {
  const std::string qualified = std::string("wfconv.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  module.add_object(name, py::reinterpret_borrow<py::object>(type));
  return type;  // the reference made here is kept for the life of the process
}

}  // namespace
}  // namespace wfconv

PYBIND11_MODULE(_wfconv, module) {
  using namespace wfconv;
  module.doc() = "The extension behind the wfconv package; import wfconv instead.";
  module.attr("__version__") = WFCONV_VERSION;

  ErrorClasses& classes = error_classes();
  classes.base = add_error_class(module, "Error", py::make_tuple(py::handle(PyExc_Exception)),
                                 "A record could not be read or converted.\n\n"
                                 "str(error) is wfconv's own message line, such as\n"
                                 "'*** Error - read data points.'.");
  const py::handle base(classes.base);
  const struct {
    OutcomeKind kind;
    const char* name;
    PyObject* also;
    const char* doc;
  } kinds[] = {
      {OutcomeKind::INPUT_NOT_OPENED, "OpenError", PyExc_OSError,
       "The input cannot be opened, or the output cannot be created or is refused (it is the\n"
       "input itself, or holds a waveform record). Also an OSError."},
      {OutcomeKind::NOT_A_RECORD, "NotARecordError", nullptr,
       "The input is not a waveform record: shorter than its 512-byte header block, or a\n"
       "required keyword is missing from the header text."},
      {OutcomeKind::NO_SAMPLE_BLOCK, "NoSampleBlockError", nullptr,
       "The input has no '#' sample block, or ends inside the block's length digits."},
      {OutcomeKind::SHORT_INPUT, "ShortInputError", nullptr,
       "The input ends before the last sample. From read(), error.record holds the complete\n"
       "rows that were read, as the command's CSV holds them."},
      {OutcomeKind::WRITE_FAILED, "WriteError", PyExc_OSError,
       "Writing the CSV failed (a full disk, say). Also an OSError."},
      {OutcomeKind::OUT_OF_MEMORY, "OutOfMemoryError", PyExc_MemoryError,
       "Memory for the record could not be had. Also a MemoryError."},
  };
  classes.by_kind[static_cast<int>(OutcomeKind::CONVERTED)] = classes.base;
  for (const auto& kind : kinds) {
    py::tuple bases =
        kind.also == nullptr ? py::make_tuple(base) : py::make_tuple(base, py::handle(kind.also));
    classes.by_kind[static_cast<int>(kind.kind)] =
        add_error_class(module, kind.name, bases, kind.doc);
  }
  // One class for both opens: the input's, and the output's refusal.
  classes.by_kind[static_cast<int>(OutcomeKind::OUTPUT_REFUSED)] =
      classes.by_kind[static_cast<int>(OutcomeKind::INPUT_NOT_OPENED)];

  py::class_<Record>(module, "Record",
                     "One waveform record as read(): its header values and its rows as numpy\n"
                     "arrays, made once when it is read and shared by every access.")
      .def_property_readonly(
          "header", [](const Record& record) { return record.header; },
          "The header values by keyword: 'XINCR', 'PT_OFF', 'YMULT', 'YOFF' and 'YZERO' as\n"
          "floats, 'NR_PT' as an int (truncated toward zero to 32 bits).")
      .def_readonly("envelope", &Record::envelope,
                    "True when the header text holds 'Envelope': the samples come in pairs.")
      .def_property_readonly(
          "samples", [](const Record& record) { return record.samples; },
          "The sample bytes, numpy int8: shape (rows,), or (rows, 2) for an envelope record\n"
          "(an odd count's last pair takes the byte beyond it).")
      .def_property_readonly(
          "index", [](const Record& record) { return record.index; },
          "The raw CSV's first column, numpy int64, shape (rows,): 0, 1, 2, ... or 0, 2, 4, ...")
      .def_property_readonly(
          "time", [](const Record& record) { return record.time; },
          "The positions (i - PT_OFF) * XINCR, numpy float64, shape (rows,): the scaled CSV's\n"
          "first column, computed as the command computes it.")
      .def_property_readonly(
          "volts", [](const Record& record) { return record.volts; },
          "The voltages (s - YOFF) * YMULT + YZERO, numpy float64, the shape of samples: the\n"
          "scaled CSV's other columns, computed as the command computes them.")
      .def(
          "__len__", [](const Record& record) { return py::len(record.index); },
          "The number of rows.")
      .def("__repr__",
           [](const Record& record) {
             return py::str("<wfconv.Record: {} rows, {}, NR_PT {}>")
                 .format(py::len(record.index), record.envelope ? "envelope" : "single",
                         record.header["NR_PT"]);
           })
      .def(py::pickle(
          [](const Record& record) {
            return py::make_tuple(record.header, record.envelope, record.samples, record.index,
                                  record.time, record.volts);
          },
          [](const py::tuple& state) {
            return Record{state[0].cast<py::dict>(),
                          state[1].cast<bool>(),
                          state[2],
                          state[3],
                          state[4],
                          state[5]};
          }));
  module.attr("Record").attr("__module__") = "wfconv";

  module.def("read", &read_record, py::arg("path"),
             "read(path) -> Record\n\n"
             "Reads the waveform record at path (str, bytes or os.PathLike) by the command's own\n"
             "rules and returns its header values and rows as numpy arrays: every CSV field the\n"
             "command writes is the text of the matching array element. Raises a wfconv.Error\n"
             "subclass with the command's message when the record cannot be read; a short\n"
             "record's ShortInputError carries the rows read in error.record.");
  module.def("convert", &convert_record, py::arg("src"), py::arg("dst"), py::arg("raw") = false,
             "convert(src, dst, raw=False) -> None\n\n"
             "Converts the record src into the CSV dst exactly as 'wfconv src dst' does (with\n"
             "raw=True as 'wfconv -u src dst'): the same bytes, the same refusals of an output\n"
             "that is the input or holds a record. Raises a wfconv.Error subclass with the\n"
             "command's message on failure. Other Python threads run meanwhile.");
}
