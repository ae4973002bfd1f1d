// The core's exceptions as the Python exceptions a caller expects: a missing table or folder is
// FileNotFoundError, another file that fails OSError, bad values ValueError.
#include <Python.h>

#include "engine/errors.h"
#include "maps/node_table_set.h"
#include "python/bindings.h"

namespace orvel::python {

void bind_errors() {
  pybind11::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const maps::missing_table_error& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    } catch (const file_error& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const format_error& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const range_error& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const arithmetic_error& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const orvel_error& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

}  // namespace orvel::python
