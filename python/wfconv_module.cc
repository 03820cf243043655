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

#include "app/record_rows.h"
#include "app/run_options.h"
#include "app/run_sequence.h"
#include "csv/row_text.h"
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
  PyObject* header_type = nullptr;  // the package's Header, once it is imported
  unsigned long main_thread = 0;    // threading.main_thread()'s ident
  // OpenError and WriteError each also as the system's class for an error number, so that
  // `except FileNotFoundError` takes a missing record: wfconv.OpenError.FileNotFoundError, say;
  // and the failures of a record's reading (a folder named as the record reads as no header) as
  // the class of the number its failed read gave: wfconv.NotARecordError.IsADirectoryError.
  struct ByError {
    int error_number;
    PyObject* kind_class;
    PyObject* type;
  };
  ByError by_error[80] = {};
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

// A flag argument, for PyArg_Parse's "O&": True or False; anything else is a TypeError.
int flag(PyObject* value, void* into) {
  // Only a bool: a None, a number or a string would be a guess at what the caller meant.
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "a bool is wanted, not %.100s", Py_TYPE(value)->tp_name);
    return 0;
  }
  *static_cast<bool*>(into) = value == Py_True;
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

// Where a call's record comes from: a file by name (str, bytes or os.PathLike, as os.fsencode
// gives it), or a binary file object read through its readinto or read, and moved by its seek
// where it says it can seek. Filled by source_argument; the references are the call's own.
struct CallSource {
  Owned name;                // bytes: the path, or the file object's name (its `name`, else empty)
  PyObject* file = nullptr;  // the file object, or null for a path
  Owned readinto;            // its bound readinto, or null
  Owned read;                // its bound read, used without readinto
  Owned seek;                // its bound seek where seekable() says so, or null
  std::uint64_t base = 0;    // where the file object stood when it was given: the record's start
  Follow* follow = nullptr;  // the call's, whose GIL the reads take back

  const char* name_text() const { return PyBytes_AS_STRING(name.get()); }

  // The source as a run takes it: none for a path (the run opens it by name).
  InputSource input() {
    InputSource made;
    if (file == nullptr) return made;
    made.read = &CallSource::read_bytes;
    if (seek) made.seek = &CallSource::seek_to;
    made.context = this;
    return made;
  }

  // The file object's own read into `into`, with the GIL taken for it: the count, 0 at its end,
  // or READ_STOPPED with its exception kept as the call's.
  static std::ptrdiff_t read_bytes(void* context, void* into, std::size_t size, int*) {
    auto* self = static_cast<CallSource*>(context);
    Follow* follow = self->follow;
    follow->take_back();
    const std::ptrdiff_t got = self->read_here(static_cast<char*>(into), size);
    if (got < 0) follow->raised = true;
    follow->release();
    return got < 0 ? READ_STOPPED : got;
  }

  // What read_bytes returns, with the GIL held: -1 with the exception set.
  std::ptrdiff_t read_here(char* into, std::size_t size) {
    const auto room = static_cast<Py_ssize_t>(size);
    if (readinto) {
      const Owned view(PyMemoryView_FromMemory(into, room, PyBUF_WRITE));
      if (!view) return -1;
      const Owned got(PyObject_CallOneArg(readinto.get(), view.get()));
      // The view ends here, whatever the file object kept of it: its bytes are the run's. The
      // read's own exception, if any, is kept over the release.
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      const Owned released(PyObject_CallMethod(view.get(), "release", nullptr));
      if (type != nullptr) {
        PyErr_Restore(type, value, traceback);
        return -1;
      }
      if (!got || !released) return -1;
      if (got.get() == Py_None)
        return read_failed("readinto() returned None (a non-blocking file)");
      const Py_ssize_t count = PyLong_AsSsize_t(got.get());
      if (count == -1 && PyErr_Occurred()) return -1;
      if (count < 0 || count > room) return read_failed("readinto() returned a count out of range");
      return count;
    }
    const Owned got(PyObject_CallFunction(read.get(), "n", room));
    if (!got) return -1;
    if (got.get() == Py_None) return read_failed("read() returned None (a non-blocking file)");
    Py_buffer view;
    if (PyObject_GetBuffer(got.get(), &view, PyBUF_SIMPLE) != 0) return -1;
    const Py_ssize_t count = view.len;
    if (count <= room) std::memcpy(into, view.buf, static_cast<std::size_t>(count));
    PyBuffer_Release(&view);
    if (count > room) return read_failed("read() returned more bytes than asked for");
    return count;
  }

  static std::ptrdiff_t read_failed(const char* text) {
    PyErr_SetString(PyExc_OSError, text);
    return -1;
  }

  // The file object's seek to the record's `offset`, with the GIL taken for it. False, with no
  // exception left, when it refuses: the run then reads on instead.
  static bool seek_to(void* context, std::uint64_t offset) {
    auto* self = static_cast<CallSource*>(context);
    self->follow->take_back();
    const Owned done(PyObject_CallFunction(self->seek.get(), "K",
                                           static_cast<unsigned long long>(self->base + offset)));
    if (!done) PyErr_Clear();
    self->follow->release();
    return static_cast<bool>(done);
  }
};

// Whether `value` is taken as a path: str, bytes or os.PathLike.
bool is_path(PyObject* value) {
  return PyUnicode_Check(value) || PyBytes_Check(value) ||
         PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__");
}

// A source argument, for PyArg_Parse's "O&": a path as file_name takes it, or a binary file
// object (anything with readinto or read). Raises TypeError for anything else.
int source_argument(PyObject* value, void* into) {
  auto* source = static_cast<CallSource*>(into);
  if (is_path(value)) {
    PyObject* bytes = nullptr;
    if (PyUnicode_FSConverter(value, &bytes) == 0) return 0;
    source->name.reset(bytes);
    return 1;
  }
  if (PyObject_HasAttrString(value, "readinto")) {
    source->readinto.reset(PyObject_GetAttrString(value, "readinto"));
    if (!source->readinto) return 0;
  } else if (PyObject_HasAttrString(value, "read")) {
    source->read.reset(PyObject_GetAttrString(value, "read"));
    if (!source->read) return 0;
  } else {
    PyErr_Format(PyExc_TypeError,
                 "a path (str, bytes or os.PathLike) or a binary file object is wanted, not "
                 "%.100s",
                 Py_TYPE(value)->tp_name);
    return 0;
  }
  source->file = value;
  // A seekable file object is moved over rows a read passes over, from where it stands now.
  const Owned seekable(PyObject_CallMethod(value, "seekable", nullptr));
  if (seekable && PyObject_IsTrue(seekable.get()) == 1) {
    const Owned at(PyObject_CallMethod(value, "tell", nullptr));
    const unsigned long long base = at ? PyLong_AsUnsignedLongLong(at.get()) : 0;
    if (at && !PyErr_Occurred()) {
      source->base = base;
      source->seek.reset(PyObject_GetAttrString(value, "seek"));
    }
  }
  PyErr_Clear();  // a file object that cannot say is read on without seeking
  // Its name, where it has one, for an error's filename.
  Owned name(PyObject_GetAttrString(value, "name"));
  PyObject* bytes = nullptr;
  if (!name || !(PyUnicode_Check(name.get()) || PyBytes_Check(name.get())) ||
      PyUnicode_FSConverter(name.get(), &bytes) == 0) {
    PyErr_Clear();
    bytes = PyBytes_FromString("");
    if (bytes == nullptr) return 0;
  }
  source->name.reset(bytes);
  return 1;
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

// The bytes of numpy array `array`, writable unless asked otherwise, valid while the array lives
// and keeps its size; or null with the exception set, memory that cannot be had as the memory
// failure in the command's words.
unsigned char* array_bytes(PyObject* array, bool writable = true) {
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) != 0) {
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

// A read record: its header values and its samples, read-only, and its columns, each made from
// the samples when first asked for and then shared by every access, read-only too. The
// references but the columns' are the record's own, never null.
struct RecordObject {
  PyObject ob_base;  // what every Python object begins with
  PyObject* header;  // the Header mapping
  PyObject* samples;
  PyObject* name;           // the source's name as str, or None
  PyObject* columns[3];     // index, time, volts, once made; else null
  WaveformHeader values;    // the header the columns are computed from
  std::uint64_t first_row;  // the record's row of the first sample row
  std::int64_t rows;        // the rows held
  char envelope;            // a bool, as Python's member descriptors take one
};

enum Column { INDEX_COLUMN = 0, TIME_COLUMN = 1, VOLTS_COLUMN = 2 };

// Makes `array` read-only, so that no holder changes what every other holder sees. Returns false
// with the exception set.
bool make_read_only(PyObject* array) {
  const Owned done(PyObject_CallMethod(array, "setflags", "OO", Py_False, Py_None));
  if (!done) return memory_failure_in_words() != nullptr;
  return true;
}

// The header mapping of `header` whose record claims `rows` rows: the package's Header, given
// the values by keyword, the rows and the layout; or null with the exception set.
PyObject* header_mapping(const WaveformHeader& header, std::uint64_t rows);

// A new Record holding new references to the given values, or null with the exception set.
PyObject* new_record(const WaveformHeader& values, std::uint64_t first_row, PyObject* samples,
                     PyObject* name) {
  const Py_ssize_t length = PyObject_Length(samples);
  if (length < 0) return nullptr;
  const std::uint64_t claimed =
      static_cast<std::uint64_t>(row_count(values.nr_pt, row_step(values.envelope)));
  Owned header(header_mapping(values, claimed));
  if (!header) return nullptr;
  PyTypeObject* type = module_objects().record_type;
  auto* record = reinterpret_cast<RecordObject*>(type->tp_alloc(type, 0));
  if (record == nullptr) return nullptr;
  Py_INCREF(samples);
  Py_INCREF(name);
  record->header = header.release();
  record->samples = samples;
  record->name = name;
  for (PyObject*& column : record->columns) column = nullptr;
  record->values = values;
  record->first_row = first_row;
  record->rows = static_cast<std::int64_t>(length);
  record->envelope = values.envelope ? 1 : 0;
  return reinterpret_cast<PyObject*>(record);
}

// Computes column `which` of the record from its samples, by the CSV's own arithmetic, with the
// GIL released in pieces between which Ctrl-C is looked at. Returns the new array, read-only,
// or null with the exception set.
PyObject* make_column(const RecordObject* record, Column which) {
  RecordReader reader;
  set_reader_header(&reader, record->values);
  const int step = reader.step;
  const Shape shape = row_shape(record->rows, which == VOLTS_COLUMN ? step : 1);
  Owned array(new_array(shape, which == INDEX_COLUMN ? "int64" : "float64"));
  if (!array) return nullptr;
  unsigned char* bytes = array_bytes(array.get());
  const unsigned char* samples_bytes =
      bytes == nullptr ? nullptr : array_bytes(record->samples, false);
  if (samples_bytes == nullptr) return nullptr;
  const auto* samples = reinterpret_cast<const std::int8_t*>(samples_bytes);
  Follow follow;
  follow.on_main_thread = on_main_thread();
  constexpr std::int64_t PIECE_ROWS = 1 << 20;
  follow.release();
  for (std::int64_t first = 0; first < record->rows && !Follow::stop_requested(&follow);
       first += PIECE_ROWS) {
    const std::int64_t rows_here =
        record->rows - first < PIECE_ROWS ? record->rows - first : PIECE_ROWS;
    RowArrays piece;
    if (which == INDEX_COLUMN) piece.index = reinterpret_cast<std::int64_t*>(bytes) + first;
    if (which == TIME_COLUMN) piece.time = reinterpret_cast<double*>(bytes) + first;
    if (which == VOLTS_COLUMN) piece.volts = reinterpret_cast<double*>(bytes) + first * step;
    fill_row_columns(reader, record->first_row + static_cast<std::uint64_t>(first),
                     static_cast<std::size_t>(rows_here), samples + first * step, piece);
  }
  follow.take_back();
  if (follow.raised || !make_read_only(array.get())) return nullptr;
  return array.release();
}

// A column's getter: the array made at the first access, kept for every later one.
PyObject* record_column(PyObject* self, void* which) {
  auto* record = reinterpret_cast<RecordObject*>(self);
  const auto column = static_cast<Column>(reinterpret_cast<std::intptr_t>(which));
  if (record->columns[column] == nullptr) {
    PyObject* made = make_column(record, column);
    if (made == nullptr) return nullptr;
    // Another thread may have made it while the GIL was released: the first one made is kept.
    if (record->columns[column] == nullptr) {
      record->columns[column] = made;
    } else {
      Py_DECREF(made);
    }
  }
  return Py_NewRef(record->columns[column]);
}

// A record's held reference's getter: the header, the samples, or the name.
PyObject* record_header(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<RecordObject*>(self)->header);
}
PyObject* record_samples(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<RecordObject*>(self)->samples);
}
PyObject* record_name(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<RecordObject*>(self)->name);
}
PyObject* record_envelope(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<RecordObject*>(self)->envelope);
}
PyObject* record_start(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(reinterpret_cast<RecordObject*>(self)->first_row);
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

PyObject* header_mapping(const WaveformHeader& header, std::uint64_t rows) {
  Owned values(header_values(header));
  if (!values) return nullptr;
  PyObject* type = module_objects().header_type;
  if (type == nullptr) return values.release();  // the extension imported without its package
  return PyObject_CallFunction(type, "OKO", values.get(), static_cast<unsigned long long>(rows),
                               header.envelope ? Py_True : Py_False);
}

// A read's bounds of rows, for PyArg_Parse's "O&": start, a non-negative int; count, a
// non-negative int or None for all.
struct RowBounds {
  std::uint64_t start = 0;
  std::uint64_t count = UINT64_MAX;
};
int row_number(PyObject* value, std::uint64_t* into, const char* what) {
  if (!PyLong_Check(value) && !PyIndex_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(value)->tp_name);
    return 0;
  }
  const Owned number(PyNumber_Index(value));
  if (!number) return 0;
  const Owned zero(PyLong_FromLong(0));
  if (!zero) return 0;
  const int negative = PyObject_RichCompareBool(number.get(), zero.get(), Py_LT);
  if (negative < 0) return 0;
  if (negative == 1) {
    PyErr_Format(PyExc_ValueError, "%s must not be negative", what);
    return 0;
  }
  const unsigned long long got = PyLong_AsUnsignedLongLong(number.get());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    *into = UINT64_MAX;  // past any record
    return 1;
  }
  *into = got;
  return 1;
}
int start_argument(PyObject* value, void* into) {
  return row_number(value, &static_cast<RowBounds*>(into)->start, "start");
}
int count_argument(PyObject* value, void* into) {
  if (value == Py_None) return 1;
  return row_number(value, &static_cast<RowBounds*>(into)->count, "count");
}

// A read's destination of the rows: from row bounds.start on (passed over by a seek where the
// input can seek), at most bounds.count rows read into one int8 array of their own grown as they
// arrive, so that a count that claims more samples than the input holds takes no more memory than
// the input. The array is made and grown with the GIL taken back for it.
struct SamplesRead {
  Follow* follow;
  RowBounds bounds;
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
    const Outcome passed = seek_rows(reader, self->bounds.start, control);
    std::uint64_t wanted = reader->rows_claimed - reader->next_row;
    if (wanted > self->bounds.count) wanted = self->bounds.count;
    if (passed.kind != OutcomeKind::CONVERTED) wanted = 0;
    const std::uint64_t first_rows = FIRST_SAMPLE_BUFFER / static_cast<std::size_t>(reader->step);
    std::uint64_t size = wanted < first_rows ? wanted : first_rows;
    for (;;) {
      unsigned char* bytes = self->room(size, reader->step);
      if (bytes == nullptr) return stopped_outcome();
      if (passed.kind != OutcomeKind::CONVERTED) return passed;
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

// The source's name as a Record keeps it: str as os.fsdecode gives it, None for a nameless file
// object. A new reference, or null.
PyObject* shown_name(const CallSource& source) {
  if (PyBytes_GET_SIZE(source.name.get()) == 0) return Py_NewRef(Py_None);
  return PyUnicode_DecodeFSDefault(source.name_text());
}

// read(src, start=0, count=None): rows start to start + count of the record at src by the run of
// every record, their samples read into an array of their own; the columns are made when first
// asked for. Returns a Record, or null with the exception set.
PyObject* read_record(PyObject*, PyObject* arguments, PyObject* keywords) {
  static char source_keyword[] = "src";
  static char start_keyword[] = "start";
  static char count_keyword[] = "count";
  static char progress_keyword[] = "progress";
  static char* keyword_list[] = {source_keyword, start_keyword, count_keyword, progress_keyword,
                                 nullptr};
  CallSource source;
  Follow follow;
  follow.on_main_thread = on_main_thread();
  SamplesRead read{&follow, RowBounds{}, Owned(), 0};
  if (!PyArg_ParseTupleAndKeywords(arguments, keywords, "O&|O&O&$O&:read", keyword_list,
                                   source_argument, &source, start_argument, &read.bounds,
                                   count_argument, &read.bounds, progress_callable,
                                   &follow.progress))
    return nullptr;
  source.follow = &follow;
  const char* name_text = source.name_text();
  RecordReader reader;
  RecordDestination destination;
  destination.take_rows = &SamplesRead::take_rows;
  destination.context = &read;
  RunControl control = follow.control();
  control.source = source.input();
  follow.release();
  Outcome outcome = run_record(name_text, &reader, destination, false, nullptr, control);
  follow.take_back();
  if (follow.raised) return nullptr;  // Ctrl-C, a callable's or file object's exception, memory
  if (!read.samples) return raise_failure(outcome, nullptr, {name_text, nullptr});

  // A short input keeps the complete rows, as the CSV does.
  const Shape shape = row_shape(static_cast<std::int64_t>(read.rows), reader.step);
  if (!resize_array(read.samples.get(), shape) || !make_read_only(read.samples.get()))
    return nullptr;
  const Owned name(shown_name(source));
  if (!name) return nullptr;
  const std::uint64_t first_row = reader.next_row - read.rows;
  Owned record(new_record(reader.header, first_row, read.samples.get(), name.get()));
  if (!record) return nullptr;
  if (outcome.kind != OutcomeKind::CONVERTED) {
    outcome.rows_written = read.rows;
    return raise_failure(outcome, record.get(), {name_text, nullptr});
  }
  return record.release();
}

// read_header(src): the header of the record at src and the rows it claims, without its samples.
// Returns a Header, or null with the exception set.
PyObject* read_record_header(PyObject*, PyObject* arguments, PyObject* keywords) {
  static char source_keyword[] = "src";
  static char* keyword_list[] = {source_keyword, nullptr};
  CallSource source;
  Follow follow;
  follow.on_main_thread = on_main_thread();
  if (!PyArg_ParseTupleAndKeywords(arguments, keywords, "O&:read_header", keyword_list,
                                   source_argument, &source))
    return nullptr;
  source.follow = &follow;
  RecordReader reader;
  RunControl control = follow.control();
  control.source = source.input();
  follow.release();
  const Outcome outcome =
      run_record(source.name_text(), &reader, RecordDestination{}, false, nullptr, control);
  follow.take_back();
  if (follow.raised) return nullptr;
  if (outcome.kind != OutcomeKind::CONVERTED) {
    return raise_failure(outcome, nullptr, {source.name_text(), nullptr});
  }
  return header_mapping(reader.header, reader.rows_claimed);
}

// convert(src, dst, *, raw=False): the command's conversion of src into dst. Returns None, or null
// with the exception set.
PyObject* convert_record(PyObject*, PyObject* arguments, PyObject* keywords) {
  static char source_keyword[] = "src";
  static char destination_keyword[] = "dst";
  static char raw_keyword[] = "raw";
  static char progress_keyword[] = "progress";
  static char* keyword_list[] = {source_keyword, destination_keyword, raw_keyword, progress_keyword,
                                 nullptr};
  CallSource source;
  PyObject* destination_bytes = nullptr;
  bool raw = false;
  Follow follow;
  follow.on_main_thread = on_main_thread();
  if (!PyArg_ParseTupleAndKeywords(arguments, keywords, "O&O&|$O&O&:convert", keyword_list,
                                   source_argument, &source, file_name, &destination_bytes, flag,
                                   &raw, progress_callable, &follow.progress))
    return nullptr;
  source.follow = &follow;
  const Owned destination(destination_bytes);
  RunOptions options;
  options.unscaled = raw;
  options.input_name = source.name_text();
  options.output_name = PyBytes_AS_STRING(destination.get());
  RunControl control = follow.control();
  control.source = source.input();
  follow.release();
  const Outcome outcome = run_conversion(options, nullptr, RunSeams{}, control);
  follow.take_back();
  if (follow.raised) return nullptr;  // Ctrl-C, a callable's or file object's own exception
  if (outcome.kind != OutcomeKind::CONVERTED) {
    Owned none(Py_NewRef(Py_None));
    return raise_failure(outcome, outcome.kind == OutcomeKind::SHORT_INPUT ? none.get() : nullptr,
                         {options.input_name, options.output_name});
  }
  Py_RETURN_NONE;
}

// Makes a Record again from what __reduce__ gave: the pickled form of a record. Returns it, or
// null with TypeError when the values are not a record's.
PyObject* restore_record(PyObject*, PyObject* arguments) {
  WaveformHeader values;
  int envelope = 0;
  unsigned long long first_row = 0;
  PyObject *samples = nullptr, *name = nullptr;
  if (!PyArg_ParseTuple(arguments, "dddddipKOO:_restore_record", &values.xincr, &values.pt_off,
                        &values.ymult, &values.yoff, &values.yzero, &values.nr_pt, &envelope,
                        &first_row, &samples, &name))
    return nullptr;
  values.envelope = envelope != 0;
  // Pickle gives the samples back writable: read-only again, as read() made them.
  if (!make_read_only(samples)) return nullptr;
  return new_record(values, first_row, samples, name);
}

// Drops a Record's references and the record.
void record_dealloc(PyObject* self) {
  auto* record = reinterpret_cast<RecordObject*>(self);
  Py_XDECREF(record->header);
  Py_XDECREF(record->samples);
  Py_XDECREF(record->name);
  for (PyObject* column : record->columns) Py_XDECREF(column);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // an instance of a type made at run time holds a reference to it
}

// len(record): its rows.
Py_ssize_t record_length(PyObject* self) {
  return static_cast<Py_ssize_t>(reinterpret_cast<RecordObject*>(self)->rows);
}

// repr(record): its name, rows (and first row, for a part), layout and the seconds its samples
// span, or null.
PyObject* record_repr(PyObject* self) {
  const auto* record = reinterpret_cast<RecordObject*>(self);
  const double seconds = static_cast<double>(record->rows) *
                         static_cast<double>(row_step(record->values.envelope)) *
                         record->values.xincr;
  char* duration = PyOS_double_to_string(seconds, 'g', 6, 0, nullptr);
  if (duration == nullptr) return nullptr;
  // The first row is told only for a part of a record (a read with start).
  char from[48] = "";
  if (record->first_row != 0) {
    std::snprintf(from, sizeof from, " from row %llu",
                  static_cast<unsigned long long>(record->first_row));
  }
  PyObject* text = PyUnicode_FromFormat("<wfconv.Record %R: %zd rows%s, %s, %s s>", record->name,
                                        static_cast<Py_ssize_t>(record->rows), from,
                                        record->envelope != 0 ? "envelope" : "single", duration);
  PyMem_Free(duration);
  return text;
}

// The record for pickle: _restore_record and the values it takes, or null.
PyObject* record_reduce(PyObject* self, PyObject*) {
  const auto* record = reinterpret_cast<RecordObject*>(self);
  const WaveformHeader& v = record->values;
  return Py_BuildValue("O(dddddiOKOO)", module_objects().restore_record, v.xincr, v.pt_off, v.ymult,
                       v.yoff, v.yzero, v.nr_pt, v.envelope ? Py_True : Py_False,
                       static_cast<unsigned long long>(record->first_row), record->samples,
                       record->name);
}

// A Record's values, each read-only.
PyGetSetDef record_values[] = {
    {"header", record_header, nullptr,
     "The header values, a read-only wfconv.Header: 'XINCR', 'PT_OFF', 'YMULT', 'YOFF' and\n"
     "'YZERO' as floats, 'NR_PT' as an int (its fraction dropped, clamped to 32 bits).",
     nullptr},
    {"envelope", record_envelope, nullptr,
     "True when the header text holds 'Envelope': the samples come in pairs.", nullptr},
    {"name", record_name, nullptr,
     "The source's name: the path as str, a file object's name, or None.", nullptr},
    {"start", record_start, nullptr, "The record's row number of the first row held.", nullptr},
    {"samples", record_samples, nullptr,
     "The sample bytes, numpy int8, read-only: shape (rows,), or (rows, 2) for an envelope\n"
     "record (an odd count's last pair takes the byte beyond it).",
     nullptr},
    {"index", record_column, nullptr,
     "The raw CSV's first column, numpy int64, shape (rows,): 0, 1, 2, ... or 0, 2, 4, ...\n"
     "Made when first asked for, read-only.",
     reinterpret_cast<void*>(static_cast<std::intptr_t>(INDEX_COLUMN))},
    {"time", record_column, nullptr,
     "The positions (i - PT_OFF) * XINCR, numpy float64, shape (rows,): the scaled CSV's\n"
     "first column, computed as the command computes it when first asked for, read-only.",
     reinterpret_cast<void*>(static_cast<std::intptr_t>(TIME_COLUMN))},
    {"volts", record_column, nullptr,
     "The voltages (s - YOFF) * YMULT + YZERO, numpy float64, the shape of samples: the\n"
     "scaled CSV's other columns, computed as the command computes them when first asked\n"
     "for, read-only.",
     reinterpret_cast<void*>(static_cast<std::intptr_t>(VOLTS_COLUMN))},
    {},
};

PyMethodDef record_methods[] = {
    {"__reduce__", record_reduce, METH_NOARGS, "The record as pickle takes it."},
    {},
};

char record_doc[] =
    "One waveform record as read(): its header values, its samples and the CSV's columns as\n"
    "read-only numpy arrays, the columns made when first asked for and then shared by every\n"
    "access.";

PyType_Slot record_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
    {Py_sq_length, reinterpret_cast<void*>(record_length)},
    {Py_tp_getset, record_values},
    {Py_tp_methods, record_methods},
    {Py_tp_doc, record_doc},
    {0, nullptr},
};

// Read from Python, never made there but by read() and pickle.
PyType_Spec record_spec = {
    "wfconv.Record", sizeof(RecordObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, record_slots};

// Makes the package's Header the class of every header mapping made from now on.
PyObject* use_header_class(PyObject*, PyObject* type) {
  Py_XSETREF(module_objects().header_type, Py_NewRef(type));
  Py_RETURN_NONE;
}

// The module's functions; their docs begin with the signatures that help() and inspect show.
PyMethodDef module_functions[] = {
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_record)),
     METH_VARARGS | METH_KEYWORDS,
     "read($module, /, src, start=0, count=None, *, progress=None)\n--\n\n"
     "Reads rows start to start + count (to the end when count is None) of the waveform\n"
     "record src by the command's own rules and returns a Record. src is a path (str, bytes\n"
     "or os.PathLike) or a binary file object (with readinto or read), read from where it\n"
     "stands; rows before start are passed over by a seek where the source can seek. The\n"
     "columns are computed when first asked for, every CSV field the command writes being\n"
     "the text of the matching array element. Raises a wfconv.Error subclass with the\n"
     "command's message when the record cannot be read; a short record's ShortInputError\n"
     "carries the rows read in error.record.\n"
     "progress(rows_done, rows_expected), when given, is called as the samples arrive; an\n"
     "exception it raises, or Ctrl-C, stops the read and is raised."},
    {"read_header", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_record_header)),
     METH_VARARGS | METH_KEYWORDS,
     "read_header($module, /, src)\n--\n\n"
     "Reads the header of the waveform record src (a path or a binary file object) and\n"
     "returns its wfconv.Header: the values by keyword, .rows (the rows the header claims)\n"
     "and .envelope, without reading a sample. Raises as read() does for a record whose\n"
     "header or sample block cannot be read."},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert_record)),
     METH_VARARGS | METH_KEYWORDS,
     "convert($module, /, src, dst, *, raw=False, progress=None)\n--\n\n"
     "Converts the record src (a path or a binary file object) into the CSV dst exactly as\n"
     "'wfconv src dst' does (with raw=True as 'wfconv -u src dst'): the same bytes, the same\n"
     "refusals of an output that is the input or holds a record. Returns None. Raises a\n"
     "wfconv.Error subclass with the command's message on failure (a ShortInputError's record\n"
     "is None: no arrays are made). Other Python threads run meanwhile.\n"
     "progress(rows_done, rows_expected), when given, is called every few blocks of rows and\n"
     "at the end; an exception it raises, or Ctrl-C, stops the conversion (the CSV keeps the\n"
     "rows written) and is raised."},
    {"_restore_record", restore_record, METH_VARARGS, "Makes a pickled Record again."},
    {"_use_header_class", use_header_class, METH_O, "Sets the class of header mappings."},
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
                       objects->by_kind[static_cast<int>(OutcomeKind::WRITE_FAILED)],
                       objects->by_kind[static_cast<int>(OutcomeKind::NOT_A_RECORD)],
                       objects->by_kind[static_cast<int>(OutcomeKind::NO_SAMPLE_BLOCK)]};
  static_assert(
      sizeof objects->by_error >= sizeof numbers * 4 / sizeof(int) * sizeof(ModuleObjects::ByError),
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
