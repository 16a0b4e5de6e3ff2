#ifndef TZDS_BINDINGS_PYTHON_SCRIPT_OBJECT_H_
#define TZDS_BINDINGS_PYTHON_SCRIPT_OBJECT_H_

// ScriptObject is the C++ face of a Python object handed to the platform:
// an event handler (Advise), a data sink (AddDataSink), a companion
// component on a page (AddElement), or any object passed as an argument.
// It offers every interface such an object may be asked for, and calls the
// Python methods of the same names:
//
//   Dispatch        events by their dispatch identifier (OnFilter(row), ...);
//                   other members late-bound by name (GetIDOfName, then
//                   Invoke as method, property get or property put)
//   DataSetNotify   the sink members; CanRowPosChange(row) vetoes with a
//                   false result
//   ContentComponent GetContent() / GetContentAlternate() -> bytes, the
//                   content a change set embeds for a url value naming the
//                   object's element id; MemoryError is lack of memory
//                   (E_OUTOFMEMORY), a missing method, another exception or
//                   a result that is not bytes a failure (E_NOTIMPL, E_FAIL)
//   LocalDataProvider GetData(parameters: str) -> bytes (a str is taken as
//                   UTF-8), the whole response of a "localdb://" load
//
// Further companion interfaces are added to this class, next to these.
//
// There is one ScriptObject per Python object (per identity) while any
// holder keeps it, so the same Python sink added twice is one sink and
// removing it finds it.  A ScriptObject holds a strong reference to its
// Python object: the data set keeps its handlers alive, as a connection
// point does.  A handler that refers back to its data set makes a cycle
// that Python's collector cannot see; Unadvise / RemoveDataSink breaks it.
//
// Python code runs with the GIL (taken when the caller released it).  A
// missing method or a None result counts as "returned nothing"; an
// exception is printed to stderr and counts as "returned nothing" too
// (KeyboardInterrupt and SystemExit are kept and raised when control next
// leaves the binding for the script, see TakeDeferredError).  Nothing
// unwinds into C++.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "dataset/notify.h"
#include "engine/store.h"
#include "exchange/local_data_provider.h"
#include "exchange/value_protection.h"
#include "platform/dispatch.h"

namespace tzds {
namespace python {

namespace py = pybind11;

class ScriptObject : public Dispatch,
                     public DataSetNotify,
                     public ContentComponent,
                     public LocalDataProvider,
                     public ProtectionAttach,
                     public ProtectionValues {
 public:
  // The script object of `object` (GIL held).
  static std::shared_ptr<ScriptObject> For(py::handle object);
  // The Python object behind `object` when it is a script object, else null
  // (a borrowed reference).
  static PyObject* PythonObjectOf(const std::shared_ptr<Unknown>& object);

  ~ScriptObject() override;
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  PyObject* python() const { return object_; }

  // Dispatch.
  HRESULT GetIDOfName(TextRef name, DISPID* id) override;
  HRESULT Invoke(DISPID id, uint16_t kind, const std::vector<Variant>& args,
                 Variant* result) override;

  // DataSetNotify.
  HRESULT OnLoadStarted() override;
  HRESULT OnLayoutChanged(int32_t columnCount) override;
  HRESULT OnLoadProcess(int32_t rowCount) override;
  HRESULT OnLoadCompleted(int32_t rowCount) override;
  HRESULT CanRowPosChange(int32_t row, int16_t* change) override;
  HRESULT OnRowPosChanged(int32_t row) override;
  HRESULT OnRowsetChanged() override;
  HRESULT OnRowStatChanged(int32_t row) override;
  HRESULT OnRowInserted(int32_t row) override;
  HRESULT OnRowDeleted(int32_t row) override;
  HRESULT OnColumnChanged(int32_t row, int32_t col) override;

  // ContentComponent.
  HRESULT GetContent(std::string* bytes) override;
  HRESULT GetContentAlternate(std::string* bytes) override;

  // LocalDataProvider.
  HRESULT GetData(TextRef parameters, std::string* response) override;

  // The value protection companion: Attach(link) -> int, Detach(link) ->
  // int, Ready() -> bool or int (true or -1: ready), Protect / Unprotect
  // (bytes, count, mode) -> (rc, bytes), ProtectWide / UnprotectWide
  // (str, count, mode) -> (rc, str).  A missing method answers E_NOTIMPL.
  Text Identifier() override;
  HRESULT Attach(const std::shared_ptr<Unknown>& link) override;
  HRESULT Detach(const std::shared_ptr<Unknown>& link) override;
  HRESULT Ready(int16_t* flag) override;
  HRESULT Protect(std::string_view data, int32_t count, std::string* out, int32_t mode) override;
  HRESULT Unprotect(std::string_view data, int32_t count, std::string* out,
                    int32_t mode) override;
  HRESULT ProtectWide(std::u16string_view text, int32_t count, std::u16string* out,
                      int32_t mode) override;
  HRESULT UnprotectWide(std::u16string_view text, int32_t count, std::u16string* out,
                        int32_t mode) override;

 private:
  explicit ScriptObject(PyObject* object);  // takes a new reference

  // The attribute `name` of the object, exactly or else ignoring ASCII
  // case when `anyCase`; null (no error set) when there is none.  The
  // object's own spelling of the name goes to *spelled.
  py::object Lookup(const std::string& name, bool anyCase,
                    std::string* spelled = nullptr) const;
  // Calls method `name` with `args` when the object has it; the answer in
  // *answer (None when missing or failed).  False when it failed.
  bool CallMethod(const char* name, const py::tuple& args, py::object* answer);
  HRESULT Notify(const char* name, const py::tuple& args);
  // Calls method `name` with `args` for bytes (GIL held); with `anyBytes`
  // a str (as UTF-8) or any contiguous buffer is taken too.
  HRESULT Content(const char* name, const py::tuple& args, std::string* bytes, bool anyBytes);
  // Calls a companion method answering an int, or (rc, value) with the
  // value converted by `take` (GIL held).
  HRESULT Companion(const char* name, const py::tuple& args,
                    const std::function<void(py::handle)>& take);

  PyObject* object_;
};

// Reports the Python error of `e` raised by `what` as described above.
void ReportCallbackError(py::error_already_set& e, const std::string& what);
// Raises a KeyboardInterrupt / SystemExit kept from a callback, if any.
void RaiseDeferredError();

}  // namespace python
}  // namespace tzds

#endif  // TZDS_BINDINGS_PYTHON_SCRIPT_OBJECT_H_
