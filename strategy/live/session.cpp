// The live session: settings, start state, the wait for the table's light
// state, the statistics window, the rounds and the closing records.
#include <utility>

#include "../../pyext/call.hpp"
#include "session.hpp"
#include "settings.hpp"

namespace velmar {

using namespace pyext;
using live::LiveSession;
using live::rotamat;

namespace {

constexpr const char* kDisplayName = "Velmar Trune";
constexpr const char* kSenderVariable = "VELMAR_TRUNE_FROM_ADDR";
constexpr const char* kDefaultSender = "support@velmartrune.com";

// A new list holding the given objects (borrowed, none null).
template <class... Items>
Ref list_of(Items... items) {
    PyObject* all[] = {items...};
    Ref list = Ref::steal(PyList_New(sizeof...(Items)));
    if (!list) return {};
    for (Py_ssize_t i = 0; i < Py_ssize_t{sizeof...(Items)}; ++i)
        PyList_SET_ITEM(list.get(), i, Ref::borrow(all[i]).release());
    return list;
}

Ref item(PyObject* container, long long position) {
    Ref key = long_from(position);
    if (!key) return {};
    return Ref::steal(PyObject_GetItem(container, key.get()));
}

Ref path_join(PyObject* module, PyObject* head, PyObject* tail) {
    Ref os = global(module, "os");
    if (!os) return {};
    Ref path = attr(os.get(), "path");
    if (!path) return {};
    return call_attr(path.get(), "join", head, tail);
}

// ---- settings ----

// The settings file the host's front end saves: <APPDATA>/Quorvane_Roulette/form_data.txt.
Ref settings_file(PyObject* module) {
    Ref variable = str_from("APPDATA");
    Ref folder_name = str_from("Quorvane_Roulette");
    Ref file_name = str_from("form_data.txt");
    if (!variable || !folder_name || !file_name) return {};
    Ref appdata = call_global_attr(module, "os", "getenv", variable.get());
    if (!appdata) return {};
    Ref folder = path_join(module, appdata.get(), folder_name.get());
    if (!folder) return {};
    Ref os = global(module, "os");
    if (!os) return {};
    Ref makedirs = attr(os.get(), "makedirs");
    if (!makedirs || !live::call_with_keyword(makedirs.get(), "exist_ok", Py_True, folder.get())) return {};
    return path_join(module, folder.get(), file_name.get());
}

// A wait of "", " ", None or False means no scan; anything else is a count.
Ref scan_count(PyObject* module, PyObject* data) {
    Ref processed = call_global(module, exported::kProcessData.name, data);
    if (!processed) return {};
    Ref wait = item(processed.get(), 1);
    if (!wait) return {};
    int blank = equals(wait.get(), Py_False);
    if (blank == 0) blank = equals_text(wait.get(), " ");
    if (blank == 0) blank = equals_text(wait.get(), "");
    if (blank == 0) blank = equals(wait.get(), Py_None);
    if (blank < 0) return {};
    if (blank) return long_from(0);
    processed = call_global(module, exported::kProcessData.name, data);
    if (!processed) return {};
    wait = item(processed.get(), 1);
    if (!wait) return {};
    return call_global(module, "int", wait.get());
}

// [option, scan count] from the saved settings. The file is emptied once
// read, so that the next session waits for settings saved anew (only the file
// that was read: see settings.hpp); while it holds nothing, it is read again
// every half second until the front end has written new settings.
Ref settings_from_file(PyObject* module) {
    Ref file_path = settings_file(module);
    if (!file_path) return {};
    live::forget_settings_read();
    Ref data = call_global(module, exported::kReadDataFromFile.name, file_path.get());
    if (!data || !live::empty_settings_file(module, file_path.get())) return {};
    for (;;) {
        int waiting = equals(data.get(), Py_None);
        if (waiting < 0) return {};
        if (!waiting) break;
        // A host's own `time.sleep` may not look for signals: a pending one
        // ends the wait too.
        if (PyErr_CheckSignals() < 0 || !live::pause(module, float_from(0.5))) return {};
        data = call_global(module, exported::kReadDataFromFile.name, file_path.get());
        if (!data) return {};
    }
    Ref processed = call_global(module, exported::kProcessData.name, data.get());
    if (!processed) return {};
    Ref option = item(processed.get(), 0);
    if (!option) return {};
    Ref scan_times = scan_count(module, data.get());
    if (!scan_times) return {};
    return list_of(option.get(), scan_times.get());
}

// `number` is 0 (read the saved settings) or the pair option, scan count.
bool read_settings(LiveSession& s) {
    Ref number = Ref::borrow(s.given.number);
    Ref zero = long_from(0);
    if (!zero) return false;
    int from_file = equals(number.get(), zero.get());
    if (from_file < 0) return false;
    if (from_file) {
        number = settings_from_file(s.module);
        if (!number) return false;
    }
    s.option = item(number.get(), 0);
    if (!s.option || !call_global(s.module, "print", s.option.get())) return false;
    s.scan_times = item(number.get(), 1);
    return bool(s.scan_times);
}

// ---- start state ----

bool start(LiveSession& s) {
    s.start_time = call_global_attr(s.module, "time", "time");
    if (!s.start_time) return false;
    s.winning_numbers = rules::winning_numbers_list();
    if (!s.winning_numbers) return false;
    if (!s.start(s.given.initial_balance, s.given.max_loss, s.given.goal)) return false;
    s.spins = Ref::steal(PyList_New(0));
    s.balances = Ref::steal(PyList_New(0));
    if (!s.spins || !s.balances) return false;

    for (const rules::Option* option : {&rules::kOption1, &rules::kOption2}) {
        int chosen = equals_text(s.option.get(), option->name);
        if (chosen < 0) return false;
        if (chosen) {
            s.rules = option;
            return s.next_stake();
        }
    }
    return true;  // any other option has no stake: the first stop test fails
}

// ---- the table's light state ----

// The table is muted once and the notice spoken twice, 7 seconds apart;
// after that the light state is only polled until it ends.
bool wait_while_light(const LiveSession& s) {
    bool mute_called = false;
    bool message_told = false;
    for (;;) {
        int light = truth(rotamat(s.module, "is_light", s.casino(), s.table()));
        if (light <= 0) return light == 0;
        if (!mute_called) {
            if (!rotamat(s.module, "mute", s.casino(), s.table())) return false;
            mute_called = true;
        }
        if (!message_told) {
            if (!rotamat(s.module, "speak_message") || !live::pause(s.module, long_from(7)) ||
                !rotamat(s.module, "speak_message"))
                return false;
            message_told = true;
        }
    }
}

// ---- statistics window ----

// Redraws the balance curve with the given stake, then lets the window
// process its events.
bool draw(const LiveSession& s, PyObject* xs, PyObject* ys, const Ref& stake) {
    if (!stake) return false;
    Ref name = str_from(kDisplayName);
    if (!name) return false;
    return call_attr(s.live_graph.get(), "update_graph", name.get(), xs, ys, stake.get()) &&
           call_attr(s.live_graph.get(), "keep_alive");
}

bool open_window(LiveSession& s) {
    int shown = PyObject_IsTrue(s.given.liveStats);
    if (shown < 0) return false;
    s.live_stats = shown != 0;
    if (!s.live_stats) return true;
    Ref title = str_from("Live Stats");
    Ref name = str_from(kDisplayName);
    Ref icon = str_from("assets/Rotamat_logo.ico");
    if (!title || !name || !icon) return false;
    s.live_graph = call_global_attr(s.module, "Live_Graph", "LiveGraph", title.get(), name.get(), icon.get(),
                                    s.initial_balance.get());
    if (!s.live_graph) return false;
    Ref zero = long_from(0);
    if (!zero) return false;
    Ref xs = list_of(zero.get());
    Ref ys = list_of(s.initial_balance.get());
    if (!xs || !ys) return false;
    return draw(s, xs.get(), ys.get(), std::move(zero));
}

// ---- rounds ----

// One more point of the balance curve: (spins so far, balance).
bool record_point(const LiveSession& s) {
    Ref x = long_from(s.spin - 1);
    return x && PyList_Append(s.spins.get(), x.get()) == 0 && PyList_Append(s.balances.get(), s.balance.get()) == 0;
}

// Scans the table before a placement when a count is set and the latest
// result read was a win (or none has been read yet).
bool scan_if_due(const LiveSession& s) {
    Ref zero = long_from(0);
    if (!zero) return false;
    int counting = holds(s.scan_times.get(), Py_GT, zero.get());
    if (counting < 0) return false;
    if (!counting || !s.scan) return true;
    Ref just_start = s.just_start();
    if (!just_start) return false;
    return bool(call_global(s.module, exported::kScanNNumbers.name, s.casino(), s.table(), s.currency(),
                            s.balance.get(), s.initial_balance.get(), s.version(), s.scan_times.get(),
                            s.winning_numbers.get(), just_start.get()));
}

// A pass in which betting is not open places nothing and so settles nothing:
// no stake leaves the balance for chips that were never on the table.
bool play_rounds(LiveSession& s) {
    for (;;) {
        int go = live::keep_playing(s);
        if (go <= 0) return go == 0;
        int open = truth(rotamat(s.module, "can_I_bet", s.casino(), s.table()));
        if (open < 0) return false;
        if (!open) continue;
        if (!record_point(s)) return false;
        if (s.settled && s.live_stats &&
            !draw(s, s.spins.get(), s.balances.get(), rules::round_cents(s.module, s.bet_amount.get())))
            return false;
        if (!scan_if_due(s) || !live::place_stake(s) || !live::settle(s)) return false;
    }
}

// ---- close ----

// The report's sender: a setting of the installation, else the support mailbox.
Ref sender_address(PyObject* module) {
    Ref variable = str_from(kSenderVariable);
    if (!variable) return {};
    Ref configured = call_global_attr(module, "os", "getenv", variable.get());
    int set = truth(configured);
    if (set < 0) return {};
    return set ? std::move(configured) : str_from(kDefaultSender);
}

Ref session_date(PyObject* module) {
    Ref now = call_global_attr(module, "datetime", "now");
    if (!now) return {};
    Ref today = call_attr(now.get(), "date");
    if (!today) return {};
    Ref format = str_from("%d/%m/%Y");
    if (!format) return {};
    return call_attr(today.get(), "strftime", format.get());
}

bool close(LiveSession& s) {
    if (!record_point(s)) return false;
    if (s.live_stats && !draw(s, s.spins.get(), s.balances.get(), long_from(0))) return false;
    Ref result = live::outcome(s);
    if (!result) return false;
    Ref end_time = call_global_attr(s.module, "time", "time");
    if (!end_time) return false;
    Ref elapsed = Ref::steal(PyNumber_Subtract(end_time.get(), s.start_time.get()));
    if (!elapsed) return false;
    Ref seconds = call_global(s.module, "int", elapsed.get());
    if (!seconds) return false;
    Ref total_time = rotamat(s.module, "format_time", seconds.get());
    if (!total_time) return false;
    Ref formatted_date = session_date(s.module);
    if (!formatted_date) return false;

    if (!rotamat(s.module, "save_balance", s.spins.get()) || !rotamat(s.module, "save_balance", s.balances.get()))
        return false;
    Ref name = str_from(kDisplayName);
    if (!name) return false;
    Ref record = list_of(formatted_date.get(), s.casino(), name.get(), s.base_unit, s.initial_balance.get(),
                         s.goal.get(), s.balance.get(), result.get(), total_time.get());
    if (!record || !rotamat(s.module, "save_data", record.get())) return false;

    Ref from_addr = sender_address(s.module);
    if (!from_addr) return false;
    Ref host = global(s.module, "Rotamat");
    if (!host) return false;
    Ref send_email = attr(host.get(), "send_email");
    if (!send_email) return false;
    if (!live::call_with_keyword(send_email.get(), "from_addr", from_addr.get(), s.casino(), s.table(), s.given.to_addr,
                                 result.get(), s.currency(), s.base_unit, s.initial_balance.get(), s.balance.get(),
                                 s.goal.get(), total_time.get(), name.get()))
        return false;
    return !s.live_stats || call_attr(s.live_graph.get(), "run");
}

}  // namespace

Ref strategy(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency, PyObject* base_unit,
             PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* number, PyObject* to_addr,
             PyObject* version, PyObject* liveStats) {
    LiveSession s{
        module,
        {casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats}};
    if (!read_settings(s) || !start(s) || !wait_while_light(s) || !open_window(s) || !play_rounds(s) || !close(s))
        return {};
    return Ref::borrow(Py_None);
}

}  // namespace velmar
