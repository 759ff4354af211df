// The writer, for pycsvio.to_csv: filled in by the next step.
#include <pybind11/pybind11.h>

#include "bindings.h"

namespace pycsvio {

void bind_write(pybind11::module_&) {}

}  // namespace pycsvio
