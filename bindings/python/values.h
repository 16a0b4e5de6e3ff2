#ifndef TZDS_BINDINGS_PYTHON_VALUES_H_
#define TZDS_BINDINGS_PYTHON_VALUES_H_

// Values between Python and automation.
//
//   automation                      Python
//   VT_EMPTY, VT_NULL               None
//   VT_I1 .. VT_UI8, VT_INT, VT_UINT int
//   VT_R4, VT_R8, VT_DATE           float (a date as automation days)
//   VT_CY                           float (the scaled value / 10000)
//   VT_BSTR                         str (a null text reads as "")
//   VT_BOOL                         bool
//   VT_ERROR                        None for an omitted argument, else the code
//   VT_DISPATCH, VT_UNKNOWN         the Python object behind a script object,
//                                   tzdataset.DataSet for a data set,
//                                   tzdataset.Object for anything else
//
// The other way: bool → VT_BOOL (checked before int), int → VT_I4, VT_I8
// when it does not fit 32 bits (OverflowError beyond 64), objects with
// __index__ as int, float → VT_R8, str → VT_BSTR, None → VT_EMPTY,
// tzdataset.missing → an omitted argument, tzdataset objects → their
// object, bytes → TypeError (no automation form yet), any other object
// → VT_DISPATCH of its script object (script_object.h).
//
// Texts cross as UTF-16 with lone surrogates passed through.  All
// functions need the GIL; conversions to automation throw pybind11
// exceptions for values that have no automation form.

#include <pybind11/pybind11.h>

#include "platform/text.h"
#include "platform/variant.h"

namespace tzds {
namespace python {

namespace py = pybind11;

py::str TextToPython(const Text& text);
// str only (TypeError otherwise).
Text TextFromPython(py::handle value);

Variant ToVariant(py::handle value);
py::object FromVariant(const Variant& value);
// (vt, value) without conversion: booleans as their integer value
// (-1, 0), currency as its scaled integer, error codes as ints.
py::tuple RawVariant(const Variant& value);

// The sentinel that stands for an omitted argument.
py::handle MissingSentinel();
void InitMissingSentinel(py::module_& m);

}  // namespace python
}  // namespace tzds

#endif  // TZDS_BINDINGS_PYTHON_VALUES_H_
