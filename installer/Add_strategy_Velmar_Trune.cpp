// Add_strategy_Velmar_Trune: importing it adds the strategy to the host's
// front end. The module frame (load rules, the attributes bound at import,
// the three insertion operations), the four blocks with their anchors, and
// the import-time run that inserts them into index.html and scripts.js.
#include <string>

#include "../pyext/call.hpp"
#include "../pyext/error_state.hpp"
#include "../pyext/export.hpp"
#include "../pyext/load_rules.hpp"
#include "../pyext/module_setup.hpp"
#include "operations.hpp"
#include "page_lock.hpp"

namespace {

using installer::Insertion;
using pyext::Ref;

constexpr const char* kModuleName = "Add_strategy_Velmar_Trune";

pyext::LoadRules load_rules(kModuleName);

// ---- the blocks and their anchors ----

struct Line {
    int indent;  // leading spaces
    const char* text;
};

// A block starts with a line end and ends each of its lines with one, so that
// it stands on lines of its own wherever it is inserted.
template <std::size_t N>
std::string block(const Line (&lines)[N]) {
    std::string out(1, '\n');
    for (const Line& line : lines) out.append(static_cast<std::size_t>(line.indent), ' ').append(line.text) += '\n';
    return out;
}

// The strategy's entry in the host's strategy dropdown.
constexpr Line kDropdownEntry[] = {
    {44, R"(<option value="Velmar Trune">Velmar Trune</option>)"},
};

// The option panel. It opens the container and leaves it open: the host's
// closing tag after the anchor line, written again after the block, closes it.
constexpr Line kOptionPanel[] = {
    {36, R"(<div id="Velmar_Trune_container" class="hidden">)"},
    {40, R"(<select id="velmar_trun_option" name="velmar_trun_option" >)"},
    {44, R"(<option value="" disabled selected>Select an option:</option>)"},
    {44, R"(<option value="option 1">Straight Up</option>)"},
    {44, R"(<option value="option 2">Splits</option>)"},
    {40, R"(</select>)"},
};

// The call that sets the panel's toggle up, beside the host's own.
constexpr Line kToggleCall[] = {
    {0, "toggleVelmarTruneOptions();"},
};

// The toggle. It ends inside its `else` branch: the host's three lines after
// the anchor line, written again after the block, close the branch, the
// listener and the function.
constexpr Line kToggleFunction[] = {
    {0, "function toggleVelmarTruneOptions() {"},
    {4, "const strategyDropdown = document.getElementById('option_menu_strategy');"},
    {4, "const VelmarTruneContainer = document.getElementById('Velmar_Trune_container');"},
    {4, "const VelmarTruneOptions = document.getElementById('velmar_trun_option');"},
    {0, ""},
    {4, "strategyDropdown.addEventListener('change', function() {"},
    {8, "if (this.value === 'Velmar Trune') {"},
    {12, "VelmarTruneContainer.classList.remove('hidden');"},
    {12, "VelmarTruneOptions.setAttribute('required', 'required');"},
    {8, "} else {"},
    {12, "VelmarTruneContainer.classList.add('hidden');"},
    {12, "VelmarTruneOptions.removeAttribute('required');"},
};

// The sibling strategy's dropdown entry, closing space included.
const char* const kZephraneEntry = R"(<option value="Zephrane">Zephrane</option> )";
// The host's lucky-number input, at its indentation.
std::string lucky_number_input() {
    return std::string(40, ' ') +
           R"(<input type="number" id="chaseYourLuckyNumber_center_input" name="chaseYourLuckyNumber_center" placeholder="Your lucky number" min="1" max="36">)";
}
const char* const kSquaresSetUp = "toggleSquaresOptions();";
const char* const kLuckyNumberReset = R"(chaseLuckyNumberInput.value = "";)";

// ---- the three operations: bind the arguments, insert ----

template <Insertion Op>
Ref insertion(PyObject* module, PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
    return installer::insert_after_anchor(module, Op, file_path, code_to_add, target_line);
}

constexpr const char* kOperationParams[] = {"file_path", "code_to_add", "target_line"};

// The interpreter's own argument parser binds them, with its own words.
constexpr auto kAfterLine = pyext::describe<&insertion<Insertion::after_line>>("add_code_after_line", kOperationParams,
                                                                               pyext::Binding::standard);
constexpr auto kAfterTwoLines = pyext::describe<&insertion<Insertion::after_two_lines>>(
    "add_code_after_two_lines", kOperationParams, pyext::Binding::standard);
constexpr auto kAfterThreeLines = pyext::describe<&insertion<Insertion::after_three_lines>>(
    "add_code_after_three_lines", kOperationParams, pyext::Binding::standard);

// Bound in this order at import.
auto operations = pyext::method_table<kModuleName, kAfterLine, kAfterTwoLines, kAfterThreeLines>();

// ---- the import-time run ----

int bind_text(PyObject* module, const char* name, const std::string& text) {
    Ref value = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!value) return -1;
    return PyModule_AddObjectRef(module, name, value.get());
}

// os.path.<fn>(args...), `os` looked up in the module's namespace.
template <class... Args>
Ref os_path(PyObject* module, const char* fn, Args... args) {
    Ref os = pyext::global(module, "os");
    if (!os) return {};
    Ref path_module = pyext::attr(os.get(), "path");
    if (!path_module) return {};
    return pyext::call_attr(path_module.get(), fn, args...);
}

// The packaged-files folder of a frozen host, else the folder of this
// module's own file (computed in either case).
Ref front_end_folder(PyObject* module) {
    Ref sys = pyext::global(module, "sys");
    if (!sys) return {};
    Ref file = pyext::global(module, "__file__");
    if (!file) return {};
    Ref absolute = os_path(module, "abspath", file.get());
    if (!absolute) return {};
    Ref own_folder = os_path(module, "dirname", absolute.get());
    if (!own_folder) return {};
    Ref packaged = pyext::attr(sys.get(), "_MEIPASS");
    if (packaged) return packaged;
    if (!pyext::discard_error_of(PyExc_AttributeError)) return {};
    return own_folder;
}

int bind_paths(PyObject* module) {
    Ref base_path = front_end_folder(module);
    if (!base_path || PyModule_AddObjectRef(module, "base_path", base_path.get()) < 0) return -1;
    Ref html = os_path(module, "join", base_path.get(), pyext::str_from("index.html").get());
    if (!html || PyModule_AddObjectRef(module, "file_path_html", html.get()) < 0) return -1;
    Ref js = os_path(module, "join", base_path.get(), pyext::str_from("scripts.js").get());
    if (!js || PyModule_AddObjectRef(module, "file_path_js", js.get()) < 0) return -1;
    return 0;
}

struct Step {
    const char* operation;
    const char* file;
    const char* block;
};

// One insertion of the run, every name looked up at the moment of the call.
// A file that already holds the block from an earlier run is left alone, so
// that running the installer again adds no second copy, and so is one that
// is no regular file; the page's lock is held from that check to the end of
// the rewrite, so that runs started together cannot both find the block
// missing.
int insert(PyObject* module, const Step& step, const std::string& anchor, installer::LockWait& wait) {
    Ref fn = pyext::global(module, step.operation);
    if (!fn) return -1;
    Ref file = pyext::global(module, step.file);
    if (!file) return -1;
    Ref code = pyext::global(module, step.block);
    if (!code) return -1;
    Ref target = Ref::steal(PyUnicode_FromStringAndSize(anchor.data(), static_cast<Py_ssize_t>(anchor.size())));
    if (!target) return -1;
    return installer::while_locked(file.get(), wait, [&] {
        int as_is = installer::leave_as_is(module, file.get(), code.get());
        if (as_is != 0) return as_is < 0 ? -1 : 0;
        return pyext::call(fn.get(), file.get(), code.get(), target.get()) ? 0 : -1;
    });
}

int run_exec(PyObject* module) {
    if (pyext::bind_import(module, "os", "os") < 0 || pyext::bind_import(module, "sys", "sys") < 0) return -1;
    if (pyext::bind_functions(module, operations) < 0) return -1;
    if (bind_text(module, "code1", block(kDropdownEntry)) < 0 || bind_text(module, "code2", block(kOptionPanel)) < 0 ||
        bind_text(module, "code3", block(kToggleCall)) < 0 || bind_text(module, "code4", block(kToggleFunction)) < 0)
        return -1;
    if (bind_paths(module) < 0) return -1;
    installer::LockWait wait;  // for the whole run
    if (insert(module, {"add_code_after_line", "file_path_html", "code1"}, kZephraneEntry, wait) < 0 ||
        insert(module, {"add_code_after_two_lines", "file_path_html", "code2"}, lucky_number_input(), wait) < 0 ||
        insert(module, {"add_code_after_line", "file_path_js", "code3"}, kSquaresSetUp, wait) < 0 ||
        insert(module, {"add_code_after_three_lines", "file_path_js", "code4"}, kLuckyNumberReset, wait) < 0)
        return -1;
    return 0;
}

using Module = pyext::SingleLoadModule<load_rules, kModuleName, run_exec>;

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Velmar_Trune(void) { return Module::init(); }
