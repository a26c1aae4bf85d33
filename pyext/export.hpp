// Exported functions, each described once: its name, its parameters in
// order, how many of them are required, how its arguments are bound, and the
// implementation. The method table, the binding and the traceback entry on
// the way out are all derived from that description.
//
//     Ref scan(PyObject* module, PyObject* casino, PyObject* table);
//     constexpr auto kScan = pyext::describe<&scan>("scan", {"casino", "table"}, pyext::Binding::table);
//     auto functions = pyext::method_table<kModuleName, kScan, ...>();  // static storage
//
// Described with Params, the optional parameters carry their defaults, and
// text_signature() writes the signature the interpreter shows from them:
//
//     constexpr std::array<pyext::Param, 2> kParams = {{{"casino"}, {"table", pyext::Default::none()}}};
//     constexpr auto kScan = pyext::describe<&scan>("scan", kParams, pyext::Binding::table);
//     pyext::text_signature(kScan)  // "scan($module, casino, table=None)\n--\n\n"
//
// An implementation takes the module object, then one borrowed object per
// parameter in the described order (an optional parameter left out is
// nullptr), and never sees the raw argument vector. Its result goes to the
// caller; a failure leaves with one traceback entry naming
// "<module>.<function>", and no C++ exception reaches the interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "args.hpp"
#include "traceback.hpp"

namespace pyext {

enum class Binding {
    single,    // exactly one positional argument: the interpreter's own calling rules (METH_O)
    table,     // bind(): positional, then keywords by name, with the texts of args.hpp
    standard,  // the interpreter's own argument parser and its words (PyArg_ParseTupleAndKeywords)
};

template <class Impl>
struct Arity;
template <class... Params>
struct Arity<Ref (*)(PyObject*, Params...)> {
    static constexpr std::size_t value = sizeof...(Params);
};

// What an optional parameter stands for when it is left out: the
// implementation receives nullptr and applies it; the text signature shows it.
class Default {
public:
    constexpr Default() = default;  // no default: the parameter is required
    static constexpr Default none() { return Default(Kind::none, 0); }
    static constexpr Default integer(long value) { return Default(Kind::integer, value); }

    constexpr bool required() const { return kind_ == Kind::required; }
    // As the signature shows it: "None" or the integer.
    std::string text() const { return kind_ == Kind::none ? "None" : std::to_string(value_); }

private:
    enum class Kind { required, none, integer };
    constexpr Default(Kind kind, long value) : kind_(kind), value_(value) {}

    Kind kind_ = Kind::required;
    long value_ = 0;
};

struct Param {
    const char* name;
    Default fallback{};
};

// `first`, then `rest`: a parameter ahead of a list shared by several functions.
template <std::size_t N>
constexpr std::array<Param, N + 1> prepend(const Param& first, const std::array<Param, N>& rest) {
    std::array<Param, N + 1> all{};
    all[0] = first;
    for (std::size_t i = 0; i < N; ++i) all[i + 1] = rest[i];
    return all;
}

template <auto Impl, std::size_t N>
struct Function {
    static_assert(N <= kMaxParams, "a function with more parameters than the binder holds");
    static_assert(Arity<decltype(Impl)>::value == N, "one parameter name for each object the implementation takes");
    static_assert(N > 0, "every exported function takes at least one argument");

    static constexpr auto impl = Impl;
    static constexpr std::size_t arity = N;

    const char* name;
    std::array<const char*, N> params;
    std::size_t required;
    Binding binding;
    int line;                         // the traceback entry's line: where the function was described
    std::array<Default, N> defaults;  // of the optional parameters, when described with Params

    constexpr Signature signature() const {
        return {name, params.data(), static_cast<Py_ssize_t>(N), static_cast<Py_ssize_t>(required)};
    }
};

// The description of `Impl`: every parameter required unless `required` says
// how many lead without a default.
template <auto Impl, std::size_t N>
constexpr Function<Impl, N> describe(const char* name, const char* const (&params)[N], Binding binding,
                                     std::size_t required = N, int line = __builtin_LINE()) {
    Function<Impl, N> f{name, {}, required, binding, line, {}};
    for (std::size_t i = 0; i < N; ++i) f.params[i] = params[i];
    return f;
}

// The description of `Impl` from its parameters: those with a default are
// optional, and follow every required one.
template <auto Impl, std::size_t N>
constexpr Function<Impl, N> describe(const char* name, const std::array<Param, N>& params, Binding binding,
                                     int line = __builtin_LINE()) {
    Function<Impl, N> f{name, {}, 0, binding, line, {}};
    for (std::size_t i = 0; i < N; ++i) {
        f.params[i] = params[i].name;
        f.defaults[i] = params[i].fallback;
        if (params[i].fallback.required()) {
            if (f.required != i) throw "a required parameter after an optional one";  // stops the compilation
            ++f.required;
        }
    }
    return f;
}

// The function's signature as the interpreter reads it from the start of its
// doc string (__text_signature__): "name($module, a, b=1)\n--\n\n".
template <class F>
std::string text_signature(const F& f) {
    std::string text = std::string(f.name) + "($module";
    for (std::size_t i = 0; i < F::arity; ++i) {
        text += std::string(", ") + f.params[i];
        if (!f.defaults[i].required()) text += "=" + f.defaults[i].text();
    }
    return text + ")\n--\n\n";
}

// Runs `body` (returning a Ref), turning a C++ allocation failure into
// MemoryError.
template <class Body>
Ref guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return {};
    }
}

namespace detail {

template <const char* const& Module, const auto& F>
PyObject* finish(Ref result) {
    if (!result) {
        std::string where = std::string(Module) + "." + F.name;
        add_traceback(where.c_str(), Module, F.line);
    }
    return result.release();
}

template <const auto& F, std::size_t... I>
Ref invoke(PyObject* module, PyObject* const* bound, std::index_sequence<I...>) {
    return F.impl(module, bound[I]...);
}

template <const auto& F>
Ref invoke(PyObject* module, PyObject* const* bound) {
    return invoke<F>(module, bound, std::make_index_sequence<F.arity>{});
}

template <const char* const& Module, const auto& F>
PyObject* single(PyObject* module, PyObject* arg) {
    return finish<Module, F>(guarded([&] { return invoke<F>(module, &arg); }));
}

template <const char* const& Module, const auto& F>
PyObject* table(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return finish<Module, F>(guarded([&]() -> Ref {
        PyObject* bound[F.arity];
        if (!bind(F.signature(), args, nargs, kwnames, bound)) return {};
        return invoke<F>(module, bound);
    }));
}

// The argument parser's format, "O" once per parameter then ":name", and its
// keyword list; made once, on the first call.
template <const auto& F>
struct StandardParser {
    std::string format = std::string(F.arity, 'O') + ":" + F.name;
    std::array<char*, F.arity + 1> keywords{};
    StandardParser() {
        for (std::size_t i = 0; i < F.arity; ++i) keywords[i] = const_cast<char*>(F.params[i]);
    }
};

template <const auto& F, std::size_t... I>
bool parse(PyObject* args, PyObject* kwargs, PyObject** bound, std::index_sequence<I...>) {
    static const StandardParser<F> parser;
    return PyArg_ParseTupleAndKeywords(args, kwargs, parser.format.c_str(), const_cast<char**>(parser.keywords.data()),
                                       &bound[I]...);
}

template <const char* const& Module, const auto& F>
PyObject* standard(PyObject* module, PyObject* args, PyObject* kwargs) {
    PyObject* bound[F.arity] = {};
    if (!parse<F>(args, kwargs, bound, std::make_index_sequence<F.arity>{})) return nullptr;
    return finish<Module, F>(guarded([&] { return invoke<F>(module, bound); }));
}

template <const char* const& Module, const auto& F>
PyMethodDef method() {
    if constexpr (F.binding == Binding::single) {
        static_assert(F.arity == 1, "a function bound as single takes one argument");
        return {F.name, &single<Module, F>, METH_O, nullptr};
    } else if constexpr (F.binding == Binding::table) {
        return {F.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&table<Module, F>)),
                METH_FASTCALL | METH_KEYWORDS, nullptr};
    } else {
        return {F.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&standard<Module, F>)),
                METH_VARARGS | METH_KEYWORDS, nullptr};
    }
}

}  // namespace detail

// The method table of a module's exported functions, in the order given. The
// interpreter keeps pointers into it for as long as the functions live: keep
// it in static storage.
template <const char* const& Module, const auto&... Fs>
std::array<PyMethodDef, sizeof...(Fs)> method_table() {
    return {detail::method<Module, Fs>()...};
}

}  // namespace pyext
