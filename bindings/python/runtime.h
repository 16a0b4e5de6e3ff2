#ifndef TZDS_BINDINGS_PYTHON_RUNTIME_H_
#define TZDS_BINDINGS_PYTHON_RUNTIME_H_

// pump and run_until (this thread's apartment), set_prompt (the process's
// user prompt), and the process settings: system code page and locale,
// named settings.

#include <pybind11/pybind11.h>

namespace tzds {
namespace python {

void DefineRuntime(pybind11::module_& m);

}  // namespace python
}  // namespace tzds

#endif  // TZDS_BINDINGS_PYTHON_RUNTIME_H_
