// Saved settings: the JSON form that the host's front end writes.
#include "../../pyext/context.hpp"
#include "../exports.hpp"

namespace velmar {

using namespace pyext;

Ref read_data_from_file(PyObject* module, PyObject* file_path) {
    Ref status = call_global_attr(module, "os", "stat", file_path);
    if (!status) return {};
    Ref size = attr(status.get(), "st_size");
    if (!size) return {};
    Ref zero = long_from(0);
    if (!zero) return {};
    int empty = equals(size.get(), zero.get());
    if (empty < 0) return {};
    if (empty) return Ref::borrow(Py_None);

    Ref mode = str_from("r");
    if (!mode) return {};
    Ref file = call_global(module, "open", file_path, mode.get());
    if (!file) return {};
    return with_context(file.get(), [&](PyObject* f) { return call_global_attr(module, "json", "load", f); });
}

Ref process_data(PyObject*, PyObject* data) {
    Ref option = call_attr(data, "get", str_from("velmar_trun_option").get());
    if (!option) return {};
    Ref wait = call_attr(data, "get", str_from("wait").get());
    if (!wait) return {};
    return Ref::steal(PyTuple_Pack(2, option.get(), wait.get()));
}

}  // namespace velmar
