// The Python module's extension, wfconv._wfconv: the command's own stages, called from Python.
// read() runs the reader's stages and the rows' sample read into numpy arrays; convert() runs the
// command's conversion. A failure's outcome becomes the exception of its kind, with the command's
// message line. The GIL is released while a stage runs.
//
// It is written on Python's C interface alone and built without C++ exceptions
// (python/CMakeLists.txt). The first C++ throw on a thread takes a thread-local block that the C
// library allocates only then, and it ends the process when that allocation fails: memory running
// out would abort the interpreter instead of raising. Here every failure is a Python exception
// set and a null returned, on whichever thread, however new, memory runs out. The numpy arrays
// are made and grown through numpy's own Python functions, so that the module depends on no
// numpy binary interface: it runs with any numpy the package takes.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/run_options.h"
#include "app/run_sequence.h"
#include "csv/sample_rows.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace wfconv {
namespace {

// A reference that a block of code owns: dropped at the block's end unless handed on.
class Owned {
 public:
  explicit Owned(PyObject* object = nullptr) : object_(object) {}
  ~Owned() { Py_XDECREF(object_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Takes `object` in place of the reference held, which is dropped.
  void reset(PyObject* object) {
    Py_XDECREF(object_);
    object_ = object;
  }
  // Hands the reference on to the caller.
  PyObject* release() {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  PyObject* object_;
};

// What the module makes once when it is imported and keeps for the life of the process (a module
// of the interpreter's, never unloaded): the exception classes by failure kind, the Record type
// and the function that pickled records are made again by.
struct ModuleObjects {
  PyObject* base = nullptr;
  PyObject* by_kind[static_cast<int>(OutcomeKind::STOPPED) + 1] = {};  // by OutcomeKind
  PyTypeObject* record_type = nullptr;
  PyObject* restore_record = nullptr;
  // numpy.empty. Imported with the module, not when a record is first read: by then memory may
  // have run out, and the import system then raises its own errors (RuntimeError), not the
  // memory failure.
  PyObject* numpy_empty = nullptr;
  unsigned long main_thread = 0;  // threading.main_thread()'s ident
  // OpenError and WriteError each also as the system's class for an error number, so that
  // `except FileNotFoundError` takes a missing record: wfconv.OpenError.FileNotFoundError, say.
  struct ByError {
    int error_number;
    PyObject* kind_class;
    PyObject* type;
  };
  ByError by_error[40] = {};
};
ModuleObjects& module_objects() {
  static ModuleObjects objects;
  return objects;
}

// The names of a call's files, as given (bytes), for an OSError's filename.
struct CallFiles {
  const char* input = nullptr;
  const char* output = nullptr;
};

// The class of an outcome's exception: its kind's, or for an OSError the one of its kind that is
// also the system's class for its error number (FileNotFoundError, PermissionError, ...).
PyObject* failure_class(const Outcome& outcome) {
  const ModuleObjects& objects = module_objects();
  PyObject* type = objects.by_kind[static_cast<int>(outcome.kind)];
  if (type == nullptr) return objects.base;  // a kind no class of its own is made for
  for (const ModuleObjects::ByError& one : objects.by_error) {
    if (one.error_number == outcome.os_error && one.kind_class == type) return one.type;
  }
  return type;
}

// Gives an OSError of the module its errno, strerror and filename from the outcome, and every
// refused output's error its reason. Returns false with the exception set.
bool set_system_error(PyObject* error, const Outcome& outcome, const CallFiles& files) {
  if (outcome.refusal != OutputRefusal::NONE) {
    static const char* const reasons[] = {
        "", "not opened", "is the input", "holds a record", "unreadable", "not emptied", "in use"};
    const Owned reason(PyUnicode_FromString(reasons[static_cast<int>(outcome.refusal)]));
    if (!reason || PyObject_SetAttrString(error, "refusal", reason.get()) != 0) return false;
  }
  if (!PyObject_IsInstance(error, PyExc_OSError)) return true;
  const char* name = outcome.os_error_file == OutcomeFile::INPUT     ? files.input
                     : outcome.os_error_file == OutcomeFile::OUTPUT  ? files.output
                     : outcome.kind == OutcomeKind::OUTPUT_REFUSED   ? files.output
                     : outcome.kind == OutcomeKind::INPUT_NOT_OPENED ? files.input
                                                                     : nullptr;
  if (name != nullptr) {
    const Owned filename(PyUnicode_DecodeFSDefault(name));
    if (!filename || PyObject_SetAttrString(error, "filename", filename.get()) != 0) return false;
  }
  if (outcome.os_error == 0) return true;
  const Owned number(PyLong_FromLong(outcome.os_error));
  const Owned text(PyUnicode_DecodeLocale(std::strerror(outcome.os_error), "surrogateescape"));
  return number && text && PyObject_SetAttrString(error, "errno", number.get()) == 0 &&
         PyObject_SetAttrString(error, "strerror", text.get()) == 0;
}

// Sets the exception for a failed outcome, carrying `record` (the rows read) when it is not null,
// and returns null for the caller to return.
PyObject* raise_failure(const Outcome& outcome, PyObject* record, const CallFiles& files = {}) {
  PyObject* type = failure_class(outcome);
  // The message on the stack: a name past its room takes memory from Python, which may be out.
  char line[1024];
  const std::size_t length = message_text(outcome, line, sizeof line);
  char* message = line;
  if (length >= sizeof line) {
    message = static_cast<char*>(PyMem_Malloc(length + 1));
    if (message == nullptr) return PyErr_NoMemory();
    message_text(outcome, message, length + 1);
  }
  // A name in a message is the bytes it was given as; they come back as os.fsdecode gives them.
  Owned text(PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(length), "surrogateescape"));
  if (message != line) PyMem_Free(message);
  if (!text) return nullptr;
  Owned error(PyObject_CallOneArg(type, text.get()));
  if (!error) return nullptr;
  if (record != nullptr && PyObject_SetAttrString(error.get(), "record", record) != 0)
    return nullptr;
  if (!set_system_error(error.get(), outcome, files)) return nullptr;
  PyErr_SetObject(type, error.get());
  return nullptr;
}

// Sets the memory failure in the command's words when the exception set is a MemoryError, and
// leaves any other as it is. Returns null.
PyObject* memory_failure_in_words() {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
  PyErr_Clear();
  return raise_failure(stage_outcome(ALLOCATION_MESSAGE), nullptr);
}

// The name of a file as the command takes it, for PyArg_Parse's "O&": the bytes of a str, bytes
// or os.PathLike path, as os.fsencode gives them, stored as a new bytes object. Raises TypeError
// or ValueError (a NUL inside) as open() does.
int file_name(PyObject* path, void* bytes) {
  return PyUnicode_FSConverter(path, bytes);
}

// A flag argument, for PyArg_Parse's "O&": True or False, None as False, or an object whose truth
// is that of a number (numpy's bool, an int); anything else, a str say, is a TypeError rather
// than taken as true.
int flag(PyObject* value, void* into) {
  bool* result = static_cast<bool*>(into);
  if (value == Py_None) {
    *result = false;
    return 1;
  }
  if (!PyBool_Check(value) && (Py_TYPE(value)->tp_as_number == nullptr ||
                               Py_TYPE(value)->tp_as_number->nb_bool == nullptr)) {
    PyErr_Format(PyExc_TypeError, "a bool is wanted, not %.100s", Py_TYPE(value)->tp_name);
    return 0;
  }
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return 0;
  *result = truth != 0;
  return 1;
}

// How a call is followed and stopped from Python, on the calling thread while the GIL is
// released: the progress callable is called with the rows done and the rows expected, and the
// interpreter's signals are looked at on its main thread (Ctrl-C there raises KeyboardInterrupt).
// Once either raised, the run is stopped and the exception is the call's.
struct Follow {
  PyObject* progress = nullptr;  // a callable, or null
  bool on_main_thread = false;
  bool raised = false;  // an exception is set, the run's to stop
  PyThreadState* unlocked = nullptr;
  std::chrono::steady_clock::time_point next_look{};
  static constexpr std::chrono::milliseconds SIGNAL_LOOK_INTERVAL{10};

  // The control a run takes, asking this record.
  RunControl control() {
    RunControl made;
    made.stop = {&Follow::stop_requested, this};
    if (progress != nullptr) made.progress = {&Follow::told, this};
    return made;
  }

  // Releases the GIL for the run; other threads run meanwhile.
  void release() { unlocked = PyEval_SaveThread(); }
  void take_back() { PyEval_RestoreThread(unlocked); }

  static bool stop_requested(void* context) {
    auto* self = static_cast<Follow*>(context);
    if (self->raised) return true;
    if (!self->on_main_thread) return false;  // only the main thread is told of signals
    // Looked at every few milliseconds, not at every question: each look takes the GIL.
    const auto now = std::chrono::steady_clock::now();
    if (now < self->next_look) return false;
    self->next_look = now + SIGNAL_LOOK_INTERVAL;
    PyEval_RestoreThread(self->unlocked);
    self->raised = PyErr_CheckSignals() != 0;
    self->unlocked = PyEval_SaveThread();
    return self->raised;
  }

  static void told(void* context, std::uint64_t rows_done, std::uint64_t rows_expected) {
    auto* self = static_cast<Follow*>(context);
    if (self->raised) return;
    PyEval_RestoreThread(self->unlocked);
    Owned result(PyObject_CallFunction(self->progress, "KK",
                                       static_cast<unsigned long long>(rows_done),
                                       static_cast<unsigned long long>(rows_expected)));
    self->raised = !result;
    self->unlocked = PyEval_SaveThread();
  }
};

// A progress argument, for PyArg_Parse's "O&": a callable, or None for none.
int progress_callable(PyObject* value, void* into) {
  if (value == Py_None) return 1;
  if (!PyCallable_Check(value)) {
    PyErr_Format(PyExc_TypeError, "progress must be callable, not %.100s", Py_TYPE(value)->tp_name);
    return 0;
  }
  *static_cast<PyObject**>(into) = value;
  return 1;
}

// Whether the calling thread is the interpreter's main thread, the one signals are handled on.
bool on_main_thread() {
  return PyThread_get_thread_ident() == module_objects().main_thread;
}

// The shape of an array: one or two dimensions.
struct Shape {
  Py_ssize_t dimensions[2] = {};
  int count = 1;
};

// The shape of an array of `rows` rows: (rows,), or (rows, 2) for an envelope record's samples.
Shape row_shape(std::int64_t rows, int step) {
  Shape shape;
  shape.dimensions[0] = static_cast<Py_ssize_t>(rows);
  shape.dimensions[1] = step;
  shape.count = step == 1 ? 1 : 2;
  return shape;
}

// `shape` as numpy takes it: a tuple, or null with the exception set.
PyObject* shape_tuple(const Shape& shape) {
  if (shape.count == 1) return Py_BuildValue("(n)", shape.dimensions[0]);
  return Py_BuildValue("(nn)", shape.dimensions[0], shape.dimensions[1]);
}

// An uninitialised numpy array of `shape` and element type `type` (a numpy type name), or null
// with the exception set: memory that cannot be had as the memory failure in the command's words.
PyObject* new_array(const Shape& shape, const char* type) {
  const Owned dimensions(shape_tuple(shape));
  if (!dimensions) return memory_failure_in_words();
  PyObject* array =
      PyObject_CallFunction(module_objects().numpy_empty, "Os", dimensions.get(), type);
  if (array == nullptr) return memory_failure_in_words();
  return array;
}

// Gives `array` the shape `shape` in place, keeping its leading bytes (no copy when the system can
// move the pages): numpy's resize, which no other reference to the array stops. Returns false
// with the exception set, memory that cannot be had as the memory failure in the command's words.
bool resize_array(PyObject* array, const Shape& shape) {
  const Owned resize(PyObject_GetAttrString(array, "resize"));
  if (!resize) return memory_failure_in_words() != nullptr;
  const Owned dimensions(shape_tuple(shape));
  if (!dimensions) return memory_failure_in_words() != nullptr;
  const Owned arguments(PyTuple_Pack(1, dimensions.get()));
  if (!arguments) return memory_failure_in_words() != nullptr;
  const Owned keywords(Py_BuildValue("{s:O}", "refcheck", Py_False));
  if (!keywords) return memory_failure_in_words() != nullptr;
  const Owned done(PyObject_Call(resize.get(), arguments.get(), keywords.get()));
  if (!done) return memory_failure_in_words() != nullptr;
  return true;
}

// The bytes of numpy array `array`, writable, valid while the array lives and keeps its size; or
// null with the exception set, memory that cannot be had as the memory failure in the command's
// words.
unsigned char* array_bytes(PyObject* array) {
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, PyBUF_WRITABLE) != 0) {
    memory_failure_in_words();
    return nullptr;
  }
  auto* bytes = static_cast<unsigned char*>(view.buf);
  PyBuffer_Release(&view);  // the array owns the bytes; a view held would stop its resize
  return bytes;
}

// The bytes a sample buffer first takes: past the C library's largest threshold for taking memory
// from the system directly, so that it grows by moving pages rather than copying them.
constexpr std::size_t FIRST_SAMPLE_BUFFER = 64 * 1024 * 1024;

// A read's destination of the rows: the samples, read into one int8 array of their own grown as
// they arrive, so that a count that claims more samples than the input holds takes no more memory
// than the input. The array is made and grown with the GIL taken back for it.
struct SamplesRead {
  Follow* follow;
  Owned samples;
  std::uint64_t rows = 0;  // the rows read whole, at the array's start

  // Gives the array room for `rows` rows of `step` bytes, keeping those read. Returns its bytes,
  // or null with the exception set (and the run's stop asked for).
  unsigned char* room(std::uint64_t room_rows, int step) {
    follow->take_back();
    const Shape shape = row_shape(static_cast<std::int64_t>(room_rows) * step, 1);
    bool made = true;
    if (!samples) {
      samples.reset(new_array(shape, "int8"));
      made = static_cast<bool>(samples);
    } else {
      made = resize_array(samples.get(), shape);
    }
    unsigned char* bytes = made ? array_bytes(samples.get()) : nullptr;
    if (bytes == nullptr) follow->raised = true;
    follow->release();
    return bytes;
  }

  static Outcome take_rows(void* context, RecordReader* reader, const RunControl& control) {
    auto* self = static_cast<SamplesRead*>(context);
    const std::uint64_t wanted = reader->rows_claimed;
    const std::uint64_t first_rows = FIRST_SAMPLE_BUFFER / static_cast<std::size_t>(reader->step);
    std::uint64_t size = wanted < first_rows ? wanted : first_rows;
    for (;;) {
      unsigned char* bytes = self->room(size, reader->step);
      if (bytes == nullptr) return stopped_outcome();
      RowArrays into;
      into.samples = reinterpret_cast<std::int8_t*>(bytes) +
                     self->rows * static_cast<std::uint64_t>(reader->step);
      const Outcome outcome = read_rows(reader, size - self->rows, into, control);
      self->rows += outcome.rows_written;
      if (outcome.kind != OutcomeKind::CONVERTED || self->rows == wanted) return outcome;
      size = wanted - size < size ? wanted : 2 * size;
    }
  }
};

// A read record: its header values and the arrays made once, shared by every access. The
// references are the record's own, never null.
struct RecordObject {
  PyObject ob_base;  // what every Python object begins with
  PyObject* header;
  PyObject* samples;
  PyObject* index;
  PyObject* time;
  PyObject* volts;
  char envelope;  // a bool, as Python's member descriptors take one
};

// A new Record holding new references to the given values, or null with the exception set.
PyObject* new_record(PyObject* header, bool envelope, PyObject* samples, PyObject* index,
                     PyObject* time, PyObject* volts) {
  PyTypeObject* type = module_objects().record_type;
  auto* record = reinterpret_cast<RecordObject*>(type->tp_alloc(type, 0));
  if (record == nullptr) return nullptr;
  PyObject* values[] = {header, samples, index, time, volts};
  for (PyObject* value : values) Py_INCREF(value);
  record->header = header;
  record->samples = samples;
  record->index = index;
  record->time = time;
  record->volts = volts;
  record->envelope = envelope ? 1 : 0;
  return reinterpret_cast<PyObject*>(record);
}

// Stores `value` (a new reference, or null after a failure) in `values` under `keyword`.
// Returns false with the exception set.
bool set_value(PyObject* values, std::string_view keyword, PyObject* value) {
  Owned owned(value);
  if (!owned) return false;
  Owned key(PyUnicode_FromStringAndSize(keyword.data(), static_cast<Py_ssize_t>(keyword.size())));
  return key && PyDict_SetItem(values, key.get(), owned.get()) == 0;
}

// The header values by keyword, or null with the exception set.
PyObject* header_values(const WaveformHeader& header) {
  Owned values(PyDict_New());
  if (!values) return nullptr;
  PyObject* into = values.get();
  if (!set_value(into, XINCR_KEYWORD, PyFloat_FromDouble(header.xincr)) ||
      !set_value(into, PT_OFF_KEYWORD, PyFloat_FromDouble(header.pt_off)) ||
      !set_value(into, YMULT_KEYWORD, PyFloat_FromDouble(header.ymult)) ||
      !set_value(into, YOFF_KEYWORD, PyFloat_FromDouble(header.yoff)) ||
      !set_value(into, YZERO_KEYWORD, PyFloat_FromDouble(header.yzero)) ||
      !set_value(into, NR_PT_KEYWORD, PyLong_FromLong(header.nr_pt)))
    return nullptr;
  return values.release();
}

// read(path): the record at path by the run of every record, its rows' samples read into an
// array of their own and its columns computed from them. Returns a Record, or null with the
// exception set.
PyObject* read_record(PyObject*, PyObject* arguments, PyObject* keywords) {
  static char path_keyword[] = "path";
  static char progress_keyword[] = "progress";
  static char* keyword_list[] = {path_keyword, progress_keyword, nullptr};
  PyObject* name_bytes = nullptr;
  Follow follow;
  follow.on_main_thread = on_main_thread();
  if (!PyArg_ParseTupleAndKeywords(arguments, keywords, "O&|$O&:read", keyword_list, file_name,
                                   &name_bytes, progress_callable, &follow.progress))
    return nullptr;
  const Owned name(name_bytes);
  const char* name_text = PyBytes_AS_STRING(name.get());
  RecordReader reader;
  SamplesRead read{&follow, Owned(), 0};
  RecordDestination destination;
  destination.take_rows = &SamplesRead::take_rows;
  destination.context = &read;
  const RunControl control = follow.control();
  follow.release();
  Outcome outcome = run_record(name_text, &reader, destination, false, nullptr, control);
  follow.take_back();
  if (follow.raised) return nullptr;  // Ctrl-C, the progress callable's exception, or memory
  if (!read.samples) return raise_failure(outcome, nullptr, {name_text, nullptr});

  // A short input keeps the complete rows, as the CSV does.
  const auto rows_read = static_cast<std::int64_t>(read.rows);
  const int step = reader.step;
  const Shape shape = row_shape(rows_read, step);
  if (!resize_array(read.samples.get(), shape)) return nullptr;
  const Shape column = row_shape(rows_read, 1);
  const Owned index(new_array(column, "int64"));
  if (!index) return nullptr;
  const Owned time(new_array(column, "float64"));
  if (!time) return nullptr;
  const Owned volts(new_array(shape, "float64"));
  if (!volts) return nullptr;
  {
    PyObject* arrays[] = {read.samples.get(), index.get(), time.get(), volts.get()};
    unsigned char* bytes[4] = {};
    for (int k = 0; k < 4; ++k) {
      bytes[k] = array_bytes(arrays[k]);
      if (bytes[k] == nullptr) return nullptr;
    }
    const auto* samples = reinterpret_cast<const std::int8_t*>(bytes[0]);
    RowArrays columns;
    columns.index = reinterpret_cast<std::int64_t*>(bytes[1]);
    columns.time = reinterpret_cast<double*>(bytes[2]);
    columns.volts = reinterpret_cast<double*>(bytes[3]);
    // In pieces, between which Ctrl-C is looked at: a record's columns take seconds to fill.
    constexpr std::int64_t PIECE_ROWS = 1 << 20;
    follow.release();
    for (std::int64_t first = 0; first < rows_read && !Follow::stop_requested(&follow);
         first += PIECE_ROWS) {
      const std::int64_t rows_here =
          rows_read - first < PIECE_ROWS ? rows_read - first : PIECE_ROWS;
      RowArrays piece;
      piece.index = columns.index + first;
      piece.time = columns.time + first;
      piece.volts = columns.volts + first * step;
      fill_row_columns(reader, static_cast<std::uint64_t>(first),
                       static_cast<std::size_t>(rows_here), samples + first * step, piece);
    }
    follow.take_back();
    if (follow.raised) return nullptr;
  }
  const Owned values(header_values(reader.header));
  if (!values) return nullptr;
  Owned record(new_record(values.get(), reader.header.envelope, read.samples.get(), index.get(),
                          time.get(), volts.get()));
  if (!record) return nullptr;
  if (outcome.kind != OutcomeKind::CONVERTED) {
    outcome.rows_written = read.rows;
    return raise_failure(outcome, record.get(), {name_text, nullptr});
  }
  return record.release();
}

// convert(src, dst, raw=False): the command's conversion of src into dst. Returns None, or null
// with the exception set.
PyObject* convert_record(PyObject*, PyObject* arguments, PyObject* keywords) {
  static char source_keyword[] = "src";
  static char destination_keyword[] = "dst";
  static char raw_keyword[] = "raw";
  static char progress_keyword[] = "progress";
  static char* keyword_list[] = {source_keyword, destination_keyword, raw_keyword, progress_keyword,
                                 nullptr};
  PyObject* source_bytes = nullptr;
  PyObject* destination_bytes = nullptr;
  bool raw = false;
  Follow follow;
  follow.on_main_thread = on_main_thread();
  if (!PyArg_ParseTupleAndKeywords(arguments, keywords, "O&O&|O&$O&:convert", keyword_list,
                                   file_name, &source_bytes, file_name, &destination_bytes, flag,
                                   &raw, progress_callable, &follow.progress))
    return nullptr;
  const Owned source(source_bytes);
  const Owned destination(destination_bytes);
  RunOptions options;
  options.unscaled = raw;
  options.input_name = PyBytes_AS_STRING(source.get());
  options.output_name = PyBytes_AS_STRING(destination.get());
  const RunControl control = follow.control();
  follow.release();
  const Outcome outcome = run_conversion(options, nullptr, RunSeams{}, control);
  follow.take_back();
  if (follow.raised) return nullptr;  // Ctrl-C, or the progress callable's own exception
  if (outcome.kind != OutcomeKind::CONVERTED) {
    return raise_failure(outcome, nullptr, {options.input_name, options.output_name});
  }
  Py_RETURN_NONE;
}

// Makes a Record again from what __reduce__ gave: the pickled form of a record. Returns it, or
// null with TypeError when the values are not a record's.
PyObject* restore_record(PyObject*, PyObject* arguments) {
  PyObject* header = nullptr;
  int envelope = 0;
  PyObject *samples = nullptr, *index = nullptr, *time = nullptr, *volts = nullptr;
  if (!PyArg_ParseTuple(arguments, "O!pOOOO:_restore_record", &PyDict_Type, &header, &envelope,
                        &samples, &index, &time, &volts))
    return nullptr;
  return new_record(header, envelope != 0, samples, index, time, volts);
}

// Drops a Record's references and the record.
void record_dealloc(PyObject* self) {
  auto* record = reinterpret_cast<RecordObject*>(self);
  Py_XDECREF(record->header);
  Py_XDECREF(record->samples);
  Py_XDECREF(record->index);
  Py_XDECREF(record->time);
  Py_XDECREF(record->volts);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // an instance of a type made at run time holds a reference to it
}

// len(record): its rows. Returns -1 with the exception set when they cannot be counted.
Py_ssize_t record_length(PyObject* self) {
  return PyObject_Length(reinterpret_cast<RecordObject*>(self)->index);
}

// repr(record): its rows, its layout and its NR_PT, or null with the exception set.
PyObject* record_repr(PyObject* self) {
  const auto* record = reinterpret_cast<RecordObject*>(self);
  const Py_ssize_t rows = PyObject_Length(record->index);
  if (rows < 0) return nullptr;
  const Owned nr_pt(PyMapping_GetItemString(record->header, "NR_PT"));
  if (!nr_pt) return nullptr;
  return PyUnicode_FromFormat("<wfconv.Record: %zd rows, %s, NR_PT %S>", rows,
                              record->envelope != 0 ? "envelope" : "single", nr_pt.get());
}

// The record for pickle: _restore_record and the values it takes, or null.
PyObject* record_reduce(PyObject* self, PyObject*) {
  const auto* record = reinterpret_cast<RecordObject*>(self);
  return Py_BuildValue("O(OOOOOO)", module_objects().restore_record, record->header,
                       record->envelope != 0 ? Py_True : Py_False, record->samples, record->index,
                       record->time, record->volts);
}

// A Record's values, each read-only.
PyMemberDef record_members[] = {
    {"header", T_OBJECT_EX, offsetof(RecordObject, header), READONLY,
     "The header values by keyword: 'XINCR', 'PT_OFF', 'YMULT', 'YOFF' and 'YZERO' as\n"
     "floats, 'NR_PT' as an int (its fraction dropped, clamped to 32 bits)."},
    {"envelope", T_BOOL, offsetof(RecordObject, envelope), READONLY,
     "True when the header text holds 'Envelope': the samples come in pairs."},
    {"samples", T_OBJECT_EX, offsetof(RecordObject, samples), READONLY,
     "The sample bytes, numpy int8: shape (rows,), or (rows, 2) for an envelope record\n"
     "(an odd count's last pair takes the byte beyond it)."},
    {"index", T_OBJECT_EX, offsetof(RecordObject, index), READONLY,
     "The raw CSV's first column, numpy int64, shape (rows,): 0, 1, 2, ... or 0, 2, 4, ..."},
    {"time", T_OBJECT_EX, offsetof(RecordObject, time), READONLY,
     "The positions (i - PT_OFF) * XINCR, numpy float64, shape (rows,): the scaled CSV's\n"
     "first column, computed as the command computes it."},
    {"volts", T_OBJECT_EX, offsetof(RecordObject, volts), READONLY,
     "The voltages (s - YOFF) * YMULT + YZERO, numpy float64, the shape of samples: the\n"
     "scaled CSV's other columns, computed as the command computes them."},
    {},
};

PyMethodDef record_methods[] = {
    {"__reduce__", record_reduce, METH_NOARGS, "The record as pickle takes it."},
    {},
};

char record_doc[] =
    "One waveform record as read(): its header values and its rows as numpy\n"
    "arrays, made once when it is read and shared by every access.";

PyType_Slot record_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
    {Py_sq_length, reinterpret_cast<void*>(record_length)},
    {Py_tp_members, record_members},
    {Py_tp_methods, record_methods},
    {Py_tp_doc, record_doc},
    {0, nullptr},
};

// Read from Python, never made there but by read() and pickle.
PyType_Spec record_spec = {
    "wfconv.Record", sizeof(RecordObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, record_slots};

// The module's functions; their docs begin with the signatures that help() and inspect show.
PyMethodDef module_functions[] = {
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_record)),
     METH_VARARGS | METH_KEYWORDS,
     "read($module, /, path, *, progress=None)\n--\n\n"
     "Reads the waveform record at path (str, bytes or os.PathLike) by the command's own\n"
     "rules and returns a Record: its header values and rows as numpy arrays, every CSV\n"
     "field the command writes being the text of the matching array element. Raises a\n"
     "wfconv.Error subclass with the command's message when the record cannot be read; a\n"
     "short record's ShortInputError carries the rows read in error.record.\n"
     "progress(rows_done, rows_expected), when given, is called as the samples arrive; an\n"
     "exception it raises, or Ctrl-C, stops the read and is raised."},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert_record)),
     METH_VARARGS | METH_KEYWORDS,
     "convert($module, /, src, dst, raw=False, *, progress=None)\n--\n\n"
     "Converts the record src into the CSV dst exactly as 'wfconv src dst' does (with\n"
     "raw=True as 'wfconv -u src dst'): the same bytes, the same refusals of an output\n"
     "that is the input or holds a record. Returns None. Raises a wfconv.Error subclass\n"
     "with the command's message on failure. Other Python threads run meanwhile.\n"
     "progress(rows_done, rows_expected), when given, is called every few blocks of rows and\n"
     "at the end; an exception it raises, or Ctrl-C, stops the conversion (the CSV keeps the\n"
     "rows written) and is raised."},
    {"_restore_record", restore_record, METH_VARARGS, "Makes a pickled Record again."},
    {},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_wfconv",
    "The extension behind the wfconv package; import wfconv instead.",
    -1,
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Makes an exception class wfconv.NAME with base `base` and, when not null, also `also`, and adds
// it to the module. Returns it (a reference kept for the life of the process), or null.
PyObject* add_error_class(PyObject* module, const char* name, PyObject* base, PyObject* also,
                          const char* doc) {
  char qualified[64];
  std::snprintf(qualified, sizeof qualified, "wfconv.%s", name);
  const Owned bases(also == nullptr ? PyTuple_Pack(1, base) : PyTuple_Pack(2, base, also));
  if (!bases) return nullptr;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified, doc, bases.get(), nullptr);
  if (type == nullptr) return nullptr;
  if (PyModule_AddObjectRef(module, name, type) != 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

// str(error) of every class of the module: the command's message line, its first argument, also
// for an OSError that holds the system's errno and filename. Returns it, or null.
PyObject* error_text(PyObject*, PyObject* error) {
  const Owned arguments(PyObject_GetAttrString(error, "args"));
  if (!arguments) return nullptr;
  if (!PyTuple_Check(arguments.get()) || PyTuple_GET_SIZE(arguments.get()) == 0)
    return PyUnicode_FromString("");
  return PyObject_Str(PyTuple_GET_ITEM(arguments.get(), 0));
}
PyMethodDef error_text_definition = {"__str__", error_text, METH_O, "The command's message line."};

// Makes OpenError and WriteError each also as the system's OSError subclass of every error number
// Python gives one (the class OSError(number, text) is), named after it inside its kind's class:
// wfconv.OpenError.FileNotFoundError is an OpenError and a FileNotFoundError, and pickles by that
// name. Returns false with the exception set.
bool add_system_error_classes(ModuleObjects* objects) {
  // The numbers a file's open or write gives that Python has a class for.
  const int numbers[] = {ENOENT, EACCES, EPERM,  EISDIR, ENOTDIR,
                         EEXIST, EPIPE,  EAGAIN, EINTR,  ETIMEDOUT};
  PyObject* kinds[] = {objects->by_kind[static_cast<int>(OutcomeKind::INPUT_NOT_OPENED)],
                       objects->by_kind[static_cast<int>(OutcomeKind::WRITE_FAILED)]};
  static_assert(
      sizeof objects->by_error >= sizeof numbers * 2 / sizeof(int) * sizeof(ModuleObjects::ByError),
      "a room for every number of every kind");
  std::size_t made = 0;
  for (PyObject* kind : kinds) {
    for (int number : numbers) {
      const Owned sample(PyObject_CallFunction(PyExc_OSError, "is", number, ""));
      if (!sample) return false;
      PyObject* system = reinterpret_cast<PyObject*>(Py_TYPE(sample.get()));
      if (system == PyExc_OSError) continue;
      const char* system_name = reinterpret_cast<PyTypeObject*>(system)->tp_name;
      // Numbers of one system class (EAGAIN and EALREADY, say) share one class of the kind's.
      PyObject* type = PyObject_GetAttrString(kind, system_name);
      if (type != nullptr) {
        Py_DECREF(type);  // the kind's attribute keeps it
      } else {
        PyErr_Clear();
        const Owned kind_name(PyObject_GetAttrString(kind, "__name__"));
        if (!kind_name) return false;
        char qualified[128];
        std::snprintf(qualified, sizeof qualified, "wfconv.%s", system_name);
        const Owned bases(PyTuple_Pack(2, kind, system));
        if (!bases) return false;
        const Owned made_type(PyErr_NewException(qualified, bases.get(), nullptr));
        if (!made_type) return false;
        const Owned qualname(PyUnicode_FromFormat("%U.%s", kind_name.get(), system_name));
        if (!qualname ||
            PyObject_SetAttrString(made_type.get(), "__qualname__", qualname.get()) != 0 ||
            PyObject_SetAttrString(kind, system_name, made_type.get()) != 0)
          return false;
        type = made_type.get();  // the kind's attribute keeps it
      }
      objects->by_error[made++] = {number, kind, type};
    }
  }
  return true;
}

// Fills the module: the version, the exception classes, Record, the pickle's helper, and numpy.
// Returns false with the exception set.
bool fill_module(PyObject* module) {
  if (PyModule_AddStringConstant(module, "__version__", WFCONV_VERSION) != 0) return false;
  ModuleObjects& objects = module_objects();
  objects.base = add_error_class(module, "Error", PyExc_Exception, nullptr,
                                 "A record could not be read or converted.\n\n"
                                 "str(error) is wfconv's own message line, such as\n"
                                 "'*** Error - read data points.'.");
  if (objects.base == nullptr) return false;
  const Owned text_function(PyCFunction_New(&error_text_definition, nullptr));
  if (!text_function) return false;
  const Owned text_method(PyInstanceMethod_New(text_function.get()));
  if (!text_method || PyObject_SetAttrString(objects.base, "__str__", text_method.get()) != 0)
    return false;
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
  objects.by_kind[static_cast<int>(OutcomeKind::CONVERTED)] = objects.base;
  for (const auto& kind : kinds) {
    PyObject* type = add_error_class(module, kind.name, objects.base, kind.also, kind.doc);
    if (type == nullptr) return false;
    objects.by_kind[static_cast<int>(kind.kind)] = type;
  }
  // One class for both opens: the input's, and the output's refusal.
  objects.by_kind[static_cast<int>(OutcomeKind::OUTPUT_REFUSED)] =
      objects.by_kind[static_cast<int>(OutcomeKind::INPUT_NOT_OPENED)];
  if (!add_system_error_classes(&objects)) return false;

  PyObject* record_type = PyType_FromSpec(&record_spec);
  if (record_type == nullptr) return false;
  objects.record_type = reinterpret_cast<PyTypeObject*>(record_type);
  if (PyModule_AddObjectRef(module, "Record", record_type) != 0) return false;
  objects.restore_record = PyObject_GetAttrString(module, "_restore_record");
  if (objects.restore_record == nullptr) return false;
  const Owned threading(PyImport_ImportModule("threading"));
  if (!threading) return false;
  const Owned main_thread(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main_thread) return false;
  const Owned ident(PyObject_GetAttrString(main_thread.get(), "ident"));
  if (!ident) return false;
  objects.main_thread = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) return false;
  const Owned numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return false;
  objects.numpy_empty = PyObject_GetAttrString(numpy.get(), "empty");
  return objects.numpy_empty != nullptr;
}

}  // namespace
}  // namespace wfconv

PyMODINIT_FUNC PyInit__wfconv() {
  wfconv::Owned module(PyModule_Create(&wfconv::module_definition));
  if (!module || !wfconv::fill_module(module.get())) return nullptr;
  return module.release();
}
