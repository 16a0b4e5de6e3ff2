#ifndef TZDS_BINDINGS_PYTHON_PYTHON_REF_H_
#define TZDS_BINDINGS_PYTHON_PYTHON_REF_H_

// PythonRef owns one reference to a Python object for C++ holders that
// may be destroyed anywhere: without the GIL (it is taken), or after the
// interpreter began to shut down (the reference is then left alone, since
// no Python call is safe any more and the process is ending).

#include <Python.h>

namespace tzds {
namespace python {

class PythonRef {
 public:
  // Takes a new reference to `object` (GIL held).
  explicit PythonRef(PyObject* object) : object_(object) { Py_XINCREF(object_); }
  ~PythonRef() {
    if (!object_ || !Py_IsInitialized()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(object_);
    PyGILState_Release(gil);
  }
  PythonRef(const PythonRef&) = delete;
  PythonRef& operator=(const PythonRef&) = delete;

  PyObject* get() const { return object_; }

 private:
  PyObject* object_;
};

}  // namespace python
}  // namespace tzds

#endif  // TZDS_BINDINGS_PYTHON_PYTHON_REF_H_
