// Files from Python through tolvane-eq's own pipeline: the keyword settings
// become the tool's options, read by its parser from its option table, and
// run_one equalizes each file as the tool does, with the GIL released.
#ifndef TOLVANE_PYTHON_FILES_H
#define TOLVANE_PYTHON_FILES_H

#include <pybind11/pybind11.h>

namespace tolvane::python {

namespace py = pybind11;
using namespace pybind11::literals;

void define_files(py::module_ &m);

}  // namespace tolvane::python

#endif
