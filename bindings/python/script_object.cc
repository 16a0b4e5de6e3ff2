#include "bindings/python/script_object.h"

#include <unordered_map>

#include "bindings/python/late_binding.h"
#include "bindings/python/values.h"
#include "platform/result.h"
#include "platform/text.h"

namespace tzds {
namespace python {

namespace {

// An exception raised by the called object (the automation code).
constexpr HRESULT kDispException = static_cast<HRESULT>(0x80020009u);

// Late-bound names get identifiers from here up, clear of the events'.
constexpr DISPID kFirstNameId = 0x10000;

// Everything below is touched with the GIL held, and never destroyed, so
// that objects released during process exit find it intact.
std::unordered_map<PyObject*, std::weak_ptr<ScriptObject>>& Registry() {
  static auto* registry = new std::unordered_map<PyObject*, std::weak_ptr<ScriptObject>>();
  return *registry;
}

struct NameTable {
  std::unordered_map<std::string, DISPID> byLowerName;
  std::vector<std::string> names;  // as first asked for
};

NameTable& Names() {
  static auto* names = new NameTable();
  return *names;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A KeyboardInterrupt or SystemExit raised inside a callback on this
// thread, waiting to be raised in the script.
struct DeferredError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
thread_local DeferredError g_deferred;

// The answer of an event handler: nothing for None, a boolean for a bool,
// a number for an int, else the truth of the value as a boolean.
Variant EventAnswer(const py::object& answer) {
  PyObject* o = answer.ptr();
  if (o == Py_None) return Variant();
  if (PyBool_Check(o) || PyLong_Check(o)) return ToVariant(answer);
  int truth = PyObject_IsTrue(o);
  if (truth < 0) throw py::error_already_set();
  return Variant::Bool(truth != 0);
}

py::tuple PythonArgs(const std::vector<Variant>& args) {
  py::tuple t(args.size());
  for (size_t i = 0; i < args.size(); ++i) t[i] = FromVariant(args[i]);
  return t;
}

}  // namespace

void ReportCallbackError(py::error_already_set& e, const std::string& what) {
  const bool ordinary = e.matches(PyExc_Exception);
  e.restore();
  if (!ordinary) {
    if (!g_deferred.type)
      PyErr_Fetch(&g_deferred.type, &g_deferred.value, &g_deferred.traceback);
    else
      PyErr_Clear();
    return;
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  PySys_WriteStderr("tzdataset: %.500s raised an exception, taken as no answer:\n",
                    what.c_str());
  PyErr_Display(type, value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyErr_Clear();
}

void RaiseDeferredError() {
  if (!g_deferred.type) return;
  PyErr_Restore(g_deferred.type, g_deferred.value, g_deferred.traceback);
  g_deferred = DeferredError();
  throw py::error_already_set();
}

std::shared_ptr<ScriptObject> ScriptObject::For(py::handle object) {
  auto& registry = Registry();
  auto it = registry.find(object.ptr());
  if (it != registry.end())
    if (std::shared_ptr<ScriptObject> known = it->second.lock()) return known;
  std::shared_ptr<ScriptObject> made(new ScriptObject(object.inc_ref().ptr()));
  registry[object.ptr()] = made;
  return made;
}

PyObject* ScriptObject::PythonObjectOf(const std::shared_ptr<Unknown>& object) {
  auto* s = dynamic_cast<ScriptObject*>(object.get());
  return s ? s->object_ : nullptr;
}

ScriptObject::ScriptObject(PyObject* object) : object_(object) {}

ScriptObject::~ScriptObject() {
  // After the interpreter began to shut down the reference is left as it
  // is: the process is ending and no Python call is safe any more.
  if (!Py_IsInitialized()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  auto& registry = Registry();
  auto it = registry.find(object_);
  if (it != registry.end() && it->second.expired()) registry.erase(it);
  Py_DECREF(object_);
  PyGILState_Release(gil);
}

py::object ScriptObject::Lookup(const std::string& name, bool anyCase,
                                std::string* spelled) const {
  if (spelled) *spelled = name;
  PyObject* attr = PyObject_GetAttrString(object_, name.c_str());
  if (attr) return py::reinterpret_steal<py::object>(attr);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  if (!anyCase) return py::object();
  const std::string wanted = AsciiLower(name);
  py::object names = py::reinterpret_steal<py::object>(PyObject_Dir(object_));
  if (!names) throw py::error_already_set();
  for (py::handle n : names) {
    if (!PyUnicode_Check(n.ptr())) continue;
    std::string candidate = n.cast<std::string>();
    if (AsciiLower(candidate) != wanted) continue;
    if (spelled) *spelled = candidate;
    return py::getattr(py::handle(object_), n);
  }
  return py::object();
}

bool ScriptObject::CallMethod(const char* name, const py::tuple& args, py::object* answer) {
  *answer = py::none();
  try {
    py::object method = Lookup(name, false);
    if (method) *answer = method(*args);
    return true;
  } catch (py::error_already_set& e) {
    ReportCallbackError(e, std::string(name) + " of a " + Py_TYPE(object_)->tp_name);
  } catch (const std::exception& e) {
    PySys_WriteStderr("tzdataset: %.200s of a %.200s: %.500s\n", name,
                      Py_TYPE(object_)->tp_name, e.what());
  }
  *answer = py::none();
  return false;
}

// ---- Dispatch ---------------------------------------------------------------

HRESULT ScriptObject::GetIDOfName(TextRef name, DISPID* id) {
  if (!id) return E_POINTER;
  py::gil_scoped_acquire gil;
  const std::string spelled = Utf16ToUtf8(name.view());
  try {
    if (!Lookup(spelled, true)) return DISP_E_UNKNOWNNAME;
  } catch (py::error_already_set& e) {
    ReportCallbackError(e, "looking up " + spelled);
    return DISP_E_UNKNOWNNAME;
  }
  NameTable& table = Names();
  const std::string key = AsciiLower(spelled);
  auto it = table.byLowerName.find(key);
  if (it == table.byLowerName.end()) {
    it = table.byLowerName.emplace(key, kFirstNameId + static_cast<DISPID>(table.names.size()))
             .first;
    table.names.push_back(spelled);
  }
  *id = it->second;
  return S_OK;
}

HRESULT ScriptObject::Invoke(DISPID id, uint16_t kind, const std::vector<Variant>& args,
                             Variant* result) {
  if (result) result->Clear();
  py::gil_scoped_acquire gil;
  std::string name;
  bool event = false;
  const NameTable& table = Names();
  if (id >= kFirstNameId && static_cast<size_t>(id - kFirstNameId) < table.names.size()) {
    name = table.names[static_cast<size_t>(id - kFirstNameId)];
  } else if (const char* eventName = EventName(id)) {
    name = eventName;
    event = true;
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }
  try {
    std::string spelled;
    py::object attr = Lookup(name, !event, &spelled);
    if (!attr) return DISP_E_MEMBERNOTFOUND;
    if (kind & DISPATCH_PROPERTYPUT) {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      py::setattr(py::handle(object_), spelled.c_str(), FromVariant(args[0]));
      return S_OK;
    }
    py::object answer;
    if (PyCallable_Check(attr.ptr()))
      answer = attr(*PythonArgs(args));
    else if (args.empty())
      answer = attr;
    else
      return DISP_E_BADPARAMCOUNT;
    if (result) *result = event ? EventAnswer(answer) : ToVariant(answer);
    return S_OK;
  } catch (py::error_already_set& e) {
    ReportCallbackError(e, name + " of a " + Py_TYPE(object_)->tp_name);
  } catch (const std::exception& e) {
    PySys_WriteStderr("tzdataset: %.200s of a %.200s: %.500s\n", name.c_str(),
                      Py_TYPE(object_)->tp_name, e.what());
  }
  if (result) result->Clear();
  return kDispException;
}

// ---- DataSetNotify ----------------------------------------------------------

HRESULT ScriptObject::Notify(const char* name, const py::tuple& args) {
  py::object answer;
  CallMethod(name, args, &answer);
  return S_OK;
}

HRESULT ScriptObject::OnLoadStarted() {
  py::gil_scoped_acquire gil;
  return Notify("OnLoadStarted", py::make_tuple());
}

HRESULT ScriptObject::OnLayoutChanged(int32_t columnCount) {
  py::gil_scoped_acquire gil;
  return Notify("OnLayoutChanged", py::make_tuple(columnCount));
}

HRESULT ScriptObject::OnLoadProcess(int32_t rowCount) {
  py::gil_scoped_acquire gil;
  return Notify("OnLoadProcess", py::make_tuple(rowCount));
}

HRESULT ScriptObject::OnLoadCompleted(int32_t rowCount) {
  py::gil_scoped_acquire gil;
  return Notify("OnLoadCompleted", py::make_tuple(rowCount));
}

HRESULT ScriptObject::CanRowPosChange(int32_t row, int16_t* change) {
  py::gil_scoped_acquire gil;
  py::object answer;
  if (!CallMethod("CanRowPosChange", py::make_tuple(row), &answer) || answer.is_none())
    return S_OK;
  int truth = PyObject_IsTrue(answer.ptr());
  if (truth < 0) {
    py::error_already_set e;
    ReportCallbackError(e, "the answer of CanRowPosChange");
    return S_OK;
  }
  if (!truth && change) *change = VARIANT_FALSE;
  return S_OK;
}

HRESULT ScriptObject::OnRowPosChanged(int32_t row) {
  py::gil_scoped_acquire gil;
  return Notify("OnRowPosChanged", py::make_tuple(row));
}

HRESULT ScriptObject::OnRowsetChanged() {
  py::gil_scoped_acquire gil;
  return Notify("OnRowsetChanged", py::make_tuple());
}

HRESULT ScriptObject::OnRowStatChanged(int32_t row) {
  py::gil_scoped_acquire gil;
  return Notify("OnRowStatChanged", py::make_tuple(row));
}

HRESULT ScriptObject::OnRowInserted(int32_t row) {
  py::gil_scoped_acquire gil;
  return Notify("OnRowInserted", py::make_tuple(row));
}

HRESULT ScriptObject::OnRowDeleted(int32_t row) {
  py::gil_scoped_acquire gil;
  return Notify("OnRowDeleted", py::make_tuple(row));
}

HRESULT ScriptObject::OnColumnChanged(int32_t row, int32_t col) {
  py::gil_scoped_acquire gil;
  return Notify("OnColumnChanged", py::make_tuple(row, col));
}

// ---- ContentComponent -------------------------------------------------------

// E_NOTIMPL without the method, E_FAIL when it fails or gives no bytes,
// E_OUTOFMEMORY when it runs out of memory.
HRESULT ScriptObject::Content(const char* name, const py::tuple& args, std::string* bytes,
                              bool anyBytes) {
  if (!bytes) return E_POINTER;
  try {
    py::object method = Lookup(name, true);
    if (!method) return E_NOTIMPL;
    py::object answer = method(*args);
    if (answer.is_none()) return E_FAIL;
    if (!anyBytes) {
      if (!PyBytes_Check(answer.ptr())) {
        PySys_WriteStderr("tzdataset: %.200s of a %.200s: bytes expected, got %.200s\n", name,
                          Py_TYPE(object_)->tp_name, Py_TYPE(answer.ptr())->tp_name);
        return E_FAIL;
      }
      bytes->assign(PyBytes_AS_STRING(answer.ptr()),
                    static_cast<size_t>(PyBytes_GET_SIZE(answer.ptr())));
      return S_OK;
    }
    if (PyUnicode_Check(answer.ptr())) {
      *bytes = answer.cast<std::string>();
      return S_OK;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(answer.ptr(), &view, PyBUF_CONTIG_RO) != 0) throw py::error_already_set();
    bytes->assign(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    return S_OK;
  } catch (py::error_already_set& e) {
    const bool memory = e.matches(PyExc_MemoryError);
    ReportCallbackError(e, std::string(name) + " of a " + Py_TYPE(object_)->tp_name);
    return memory ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    PySys_WriteStderr("tzdataset: %.200s: %.500s\n", name, e.what());
    return E_FAIL;
  }
}

HRESULT ScriptObject::GetContent(std::string* bytes) {
  py::gil_scoped_acquire gil;
  return Content("GetContent", py::make_tuple(), bytes, false);
}

HRESULT ScriptObject::GetContentAlternate(std::string* bytes) {
  py::gil_scoped_acquire gil;
  return Content("GetContentAlternate", py::make_tuple(), bytes, false);
}

// ---- LocalDataProvider ------------------------------------------------------

HRESULT ScriptObject::GetData(TextRef parameters, std::string* response) {
  py::gil_scoped_acquire gil;
  return Content("GetData", py::make_tuple(TextToPython(parameters.ToText())), response,
                 true);
}

// ---- The value protection companion ------------------------------------------

HRESULT ScriptObject::Companion(const char* name, const py::tuple& args,
                                const std::function<void(py::handle)>& take) {
  try {
    py::object method = Lookup(name, true);
    if (!method) return E_NOTIMPL;
    py::object answer = method(*args);
    if (py::isinstance<py::tuple>(answer) && py::len(answer) == 2) {
      py::tuple pair = answer.cast<py::tuple>();
      if (take) take(pair[1]);
      return pair[0].cast<int32_t>();
    }
    if (answer.is_none()) return E_FAIL;
    if (py::isinstance<py::bool_>(answer)) return answer.cast<bool>() ? S_OK : S_FALSE;
    return answer.cast<int32_t>();
  } catch (py::error_already_set& e) {
    const bool memory = e.matches(PyExc_MemoryError);
    ReportCallbackError(e, std::string(name) + " of a " + Py_TYPE(object_)->tp_name);
    return memory ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return E_FAIL;
  }
}

Text ScriptObject::Identifier() {
  py::gil_scoped_acquire gil;
  try {
    py::object id = Lookup("Identifier", true);
    if (id && PyCallable_Check(id.ptr())) id = id();
    if (id && PyUnicode_Check(id.ptr())) return TextFromPython(id);
  } catch (py::error_already_set& e) {
    ReportCallbackError(e, std::string("Identifier of a ") + Py_TYPE(object_)->tp_name);
  }
  return Text(u"");
}

HRESULT ScriptObject::Attach(const std::shared_ptr<Unknown>& link) {
  py::gil_scoped_acquire gil;
  return Companion("Attach", py::make_tuple(ObjectToPython(link)), nullptr);
}

HRESULT ScriptObject::Detach(const std::shared_ptr<Unknown>& link) {
  py::gil_scoped_acquire gil;
  return Companion("Detach", py::make_tuple(ObjectToPython(link)), nullptr);
}

HRESULT ScriptObject::Ready(int16_t* flag) {
  py::gil_scoped_acquire gil;
  try {
    py::object method = Lookup("Ready", true);
    if (!method) return E_NOTIMPL;
    py::object answer = method();
    bool ready = py::isinstance<py::bool_>(answer) ? answer.cast<bool>()
                 : PyLong_Check(answer.ptr())      ? answer.cast<int64_t>() == -1
                                                   : false;
    if (flag) *flag = ready ? -1 : 0;
    return S_OK;
  } catch (py::error_already_set& e) {
    ReportCallbackError(e, std::string("Ready of a ") + Py_TYPE(object_)->tp_name);
    return E_FAIL;
  }
}

namespace {

void TakeBytes(py::handle value, std::string* out) {
  Py_buffer view;
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_CONTIG_RO) != 0) throw py::error_already_set();
  out->assign(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
  PyBuffer_Release(&view);
}

}  // namespace

HRESULT ScriptObject::Protect(std::string_view data, int32_t count, std::string* out,
                              int32_t mode) {
  py::gil_scoped_acquire gil;
  return Companion("Protect", py::make_tuple(py::bytes(data.data(), data.size()), count, mode),
                   [out](py::handle v) { TakeBytes(v, out); });
}

HRESULT ScriptObject::Unprotect(std::string_view data, int32_t count, std::string* out,
                                int32_t mode) {
  py::gil_scoped_acquire gil;
  return Companion("Unprotect", py::make_tuple(py::bytes(data.data(), data.size()), count, mode),
                   [out](py::handle v) { TakeBytes(v, out); });
}

HRESULT ScriptObject::ProtectWide(std::u16string_view text, int32_t count, std::u16string* out,
                                  int32_t mode) {
  py::gil_scoped_acquire gil;
  return Companion("ProtectWide", py::make_tuple(TextToPython(Text(text)), count, mode),
                   [out](py::handle v) { *out = std::u16string(TextFromPython(v).view()); });
}

HRESULT ScriptObject::UnprotectWide(std::u16string_view text, int32_t count,
                                    std::u16string* out, int32_t mode) {
  py::gil_scoped_acquire gil;
  return Companion("UnprotectWide", py::make_tuple(TextToPython(Text(text)), count, mode),
                   [out](py::handle v) { *out = std::u16string(TextFromPython(v).view()); });
}

}  // namespace python
}  // namespace tzds
