// The saved settings file between its reading and its emptying: the session
// empties only the file that `read_data_from_file` read.
#pragma once

#include "../../pyext/ref.hpp"

namespace velmar::live {

// Forgets which file the reader last read: called before the session's read.
void forget_settings_read();

// Empties the settings file at `file_path` (making it, empty, where it is
// missing) through a descriptor opened without following a link, when it is
// a regular file and, where the reader read it, the very file it read. Another
// file now at that name (new settings saved meanwhile) is left as it is; a
// link or anything but a regular file raises OSError and is not touched.
bool empty_settings_file(PyObject* module, PyObject* file_path);

}  // namespace velmar::live
