#include "operations.hpp"

#include <utility>

#include "../pyext/call.hpp"
#include "../pyext/error_state.hpp"
#include "../pyext/saved_error.hpp"
#include "text_file.hpp"

namespace installer {
namespace {

using pyext::Ref;

// print(text), the one way the operations speak.
Ref print_line(PyObject* module, Ref text) {
    if (!text) return {};
    return pyext::call_global(module, "print", text.get());
}

// The anchor line as add_code_after_line writes it: a final "\n" dropped,
// every other character kept; a line without one is kept whole.
Ref without_line_end(PyObject* line) {
    Ref line_end = pyext::str_from("\n");
    Ref ends = pyext::call_attr(line, "endswith", line_end.get());
    if (!ends) return {};
    int has_end = PyObject_IsTrue(ends.get());
    if (has_end < 0) return {};
    if (!has_end) return Ref::borrow(line);
    return pyext::call_attr(line, "rstrip", line_end.get());
}

// Builds the output list from the pieces laid out over `lines`.
Ref assemble(PyObject* lines, const std::vector<Piece>& pieces, PyObject* block) {
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pieces.size())));
    if (!out) return {};
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        const Piece& piece = pieces[j];
        Ref value;
        if (piece.kind == Piece::block) {
            value = Ref::borrow(block);
        } else {
            Ref line = Ref::borrow(PyList_GetItem(lines, static_cast<Py_ssize_t>(piece.index)));
            if (!line) return {};
            value = piece.kind == Piece::line ? std::move(line) : without_line_end(line.get());
        }
        if (!value) return {};
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(j), value.release());
    }
    return out;
}

// The procedure itself; every failure comes back as an empty Ref.
Ref insert_or_fail(PyObject* module, Insertion op, PyObject* path, PyObject* block, PyObject* anchor) {
    Lines read;  // and the identity of the file read: the one a rewrite must find
    if (read_lines(module, path, read) < 0) return {};
    if (!read.lines) return Ref::borrow(Py_None);  // no regular file: standard error said so
    Ref lines = PyList_Check(read.lines.get()) ? std::move(read.lines) : Ref::steal(PySequence_List(read.lines.get()));
    if (!lines) return {};

    // The first line holding the anchor, by the interpreter's `in` test. A
    // non-string anchor fails on the first line; between strings the test
    // cannot fail, so the lines after the match need no test.
    const Py_ssize_t count = PyList_GET_SIZE(lines.get());
    Py_ssize_t found = -1;
    for (Py_ssize_t i = 0; i < count && found < 0; ++i) {
        Ref line = Ref::borrow(PyList_GetItem(lines.get(), i));
        if (!line) return {};
        int holds = PySequence_Contains(line.get(), anchor);
        if (holds < 0) return {};
        if (holds) found = i;
    }
    if (found < 0) {
        Ref message = Ref::steal(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", anchor));
        if (!print_line(module, std::move(message))) return {};
        return Ref::borrow(Py_None);
    }

    auto pieces = lay_out(op, static_cast<std::size_t>(count), static_cast<std::size_t>(found));
    if (!pieces) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return {};
    }
    Ref new_lines = assemble(lines.get(), *pieces, block);
    if (!new_lines || !replace_lines(module, path, new_lines.get(), read.identity.get())) return {};
    return Ref::borrow(Py_None);
}

}  // namespace

Ref insert_after_anchor(PyObject* module, Insertion op, PyObject* path, PyObject* block, PyObject* anchor) {
    Ref done = insert_or_fail(module, op, path, block, anchor);
    if (done) return Ref::borrow(Py_None);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};

    pyext::SavedError error = pyext::SavedError::take();
    Ref message = Ref::steal(PyUnicode_FromFormat("An error occurred: %S", error.get()));
    if (!print_line(module, std::move(message))) {
        // As in an `except` clause: the new error carries the one handled.
        error.restore_under_current();
        return {};
    }
    return Ref::borrow(Py_None);
}

int leave_as_is(PyObject* module, PyObject* path, PyObject* block) {
    Lines read;
    if (read_lines(module, path, read) == 0 && !read.lines) return 1;  // refused
    Ref text;
    if (read.lines) {
        Ref nothing = pyext::str_from("");
        if (nothing) text = Ref::steal(PyUnicode_Join(nothing.get(), read.lines.get()));
    }
    int held = text ? PySequence_Contains(text.get(), block) : -1;
    return held >= 0 ? held : pyext::discard_ordinary_error();
}

}  // namespace installer
