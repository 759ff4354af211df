// The extension module pycsvio._core: the engine's readers, detection and writer, bound part by
// part (bindings.h). The public API is the Python package around it (pycsvio/__init__.py).
#include <pybind11/pybind11.h>

#include "bindings.h"

#ifndef CSVIO_PYTHON_VERSION
#define CSVIO_PYTHON_VERSION "0.0.0"
#endif

PYBIND11_MODULE(_core, module) {
    module.doc() = "The csvio engine's readers, detection and writer (use the pycsvio package).";
    module.attr("__version__") = CSVIO_PYTHON_VERSION;
    pycsvio::bind_errors(module);
    pycsvio::bind_read(module);
    pycsvio::bind_detect(module);
    pycsvio::bind_write(module);
    pycsvio::bind_records(module);
    pycsvio::bind_split(module);
    pycsvio::bind_texts(module);
}
