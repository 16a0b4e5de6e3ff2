#ifndef TZDS_BINDINGS_PYTHON_HOSTS_H_
#define TZDS_BINDINGS_PYTHON_HOSTS_H_

// tzdataset.DataSet (standalone site, connection point), tzdataset.Page
// (the HTML-document host and its elements) and persistence: object
// parameters through the property bag, save_properties, save_stream and
// load_stream.

#include <pybind11/pybind11.h>

namespace tzds {
namespace python {

void DefineHosts(pybind11::module_& m);

}  // namespace python
}  // namespace tzds

#endif  // TZDS_BINDINGS_PYTHON_HOSTS_H_
