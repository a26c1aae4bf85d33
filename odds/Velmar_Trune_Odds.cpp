// Velmar_Trune_Odds: the exact odds of a play-through, the distribution of
// its final balance and of many sessions' total. The module frame (load
// rules, the exported functions), the conversion of their arguments to
// doubles, the memory budget and the signal poll, and the results. The
// figures themselves come from core/odds/.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../pyext/call.hpp"
#include "../pyext/error_state.hpp"
#include "../pyext/export.hpp"
#include "../pyext/load_rules.hpp"
#include "../pyext/module_setup.hpp"
#include "core/native_play.hpp"
#include "core/odds/bankroll.hpp"
#include "core/odds/drawdown.hpp"
#include "core/odds/odds.hpp"
#include "process_memory.hpp"

namespace {

using pyext::Ref;
using velmar::odds::Refusal;

constexpr const char* kModuleName = "Velmar_Trune_Odds";

pyext::LoadRules load_rules(kModuleName);

constexpr double kExactInts = 9007199254740992.0;  // 2**53: every int below it is a float

// The amounts as the interpreter's floats: an int or a float (a bool is an
// int, as everywhere else in the interpreter). An int from 2**53 on is
// refused: the play-through computes such ints exactly, where a float would
// round them and answer for another case.
bool amount(const char* function, PyObject* value, const char* name, double* out) {
    if (PyFloat_Check(value)) {
        *out = PyFloat_AS_DOUBLE(value);
        if (std::isfinite(*out)) return true;
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be a finite amount, not %R", function, name, value);
        return false;
    }
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        constexpr long long kExact = 1LL << 53;
        if (overflow || v >= kExact || v <= -kExact) {
            PyErr_Format(PyExc_ValueError,
                         "%s() argument '%s' is an int of 2**53 or more in size, which play computes exactly "
                         "and these odds cannot: give a smaller amount",
                         function, name);
            return false;
        }
        *out = static_cast<double>(v);
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an int or a float, not '%.200s'", function, name,
                 Py_TYPE(value)->tp_name);
    return false;
}

// The case's parameters, shared by every function: names and defaults
// written once, here. Left out, the option is the first and max_bet no limit.
constexpr long kDefaultOption = 1;
constexpr std::array<pyext::Param, 6> kCaseParams = {{{"base_unit"},
                                                      {"initial_balance"},
                                                      {"goal"},
                                                      {"max_loss"},
                                                      {"option", pyext::Default::integer(kDefaultOption)},
                                                      {"max_bet", pyext::Default::none()}}};

// 1 or 2, an int (a bool is taken as the int it is, as for the amounts).
bool bet_option(const char* function, PyObject* value, int* out) {
    if (value == nullptr) {
        *out = static_cast<int>(kDefaultOption);
        return true;
    }
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'option' must be an int, 1 or 2, not '%.200s'", function,
                     Py_TYPE(value)->tp_name);
        return false;
    }
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || (v != 1 && v != 2)) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'option' must be 1 or 2, not %R", function, value);
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// The case from the arguments; `whole` tells whether every amount that
// enters a balance is an int (the balances are ints then).
bool make_case(const char* function, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
               PyObject* option, PyObject* max_bet, velmar::odds::Case* c, bool* whole = nullptr) {
    if (!amount(function, base_unit, "base_unit", &c->base_unit) ||
        !amount(function, initial_balance, "initial_balance", &c->initial_balance) ||
        !amount(function, goal, "goal", &c->goal) || !amount(function, max_loss, "max_loss", &c->max_loss) ||
        !bet_option(function, option, &c->option))
        return false;
    if (max_bet != nullptr && max_bet != Py_None) {
        double limit;
        if (!amount(function, max_bet, "max_bet", &limit)) return false;
        c->max_bet = limit;
    }
    // Ints that stay below 2**53 one by one can still add up beyond it in
    // play, where the interpreter's ints stay exact: the limits (start plus
    // goal, start minus loss limit) and, when every amount is an int, the
    // balance with the largest payout (36 × 810 base units at most).
    const bool start_int = PyLong_Check(initial_balance);
    const double start = std::fabs(c->initial_balance);
    double reach = 0;
    if (start_int && PyLong_Check(goal)) reach = std::max(reach, start + std::fabs(c->goal));
    if (start_int && PyLong_Check(max_loss)) reach = std::max(reach, start + std::fabs(c->max_loss));
    if (start_int && PyLong_Check(goal) && PyLong_Check(max_loss) && PyLong_Check(base_unit))
        reach = start + std::fabs(c->goal) + std::fabs(c->max_loss) + 36.0 * 810.0 * std::fabs(c->base_unit);
    if (!(reach < kExactInts)) {
        PyErr_Format(PyExc_ValueError,
                     "%s() amounts with ints reach 2**53 or more in play (balance, goal, loss limit and payouts), "
                     "which play computes exactly and these odds cannot: give smaller amounts",
                     function);
        return false;
    }
    if (whole)
        *whole =
            PyLong_Check(base_unit) && PyLong_Check(initial_balance) && PyLong_Check(goal) && PyLong_Check(max_loss);
    return true;
}

constexpr long kMaxMegabytes = 512;

// The budget: the process's memory while calls run, 512 MB, or less when
// VELMAR_ODDS_MAX_MB says so.
bool memory_budget(std::size_t* bytes) {
    long megabytes = kMaxMegabytes;
    if (const char* setting = std::getenv("VELMAR_ODDS_MAX_MB"); setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        errno = 0;
        megabytes = std::strtol(setting, &end, 10);
        if (errno != 0 || *end != '\0' || megabytes < 1) {
            PyErr_Format(PyExc_ValueError,
                         "VELMAR_ODDS_MAX_MB must be a whole number of megabytes, 1 or more, not '%s'", setting);
            return false;
        }
        megabytes = std::min(megabytes, kMaxMegabytes);
    }
    *bytes = static_cast<std::size_t>(megabytes) << 20;
    return true;
}

// The work's poll: takes the interpreter's lock back for a moment to run the
// signal handlers (Ctrl-C), and asks the work to stop when one raised.
struct Released {
    PyThreadState* state = nullptr;
};

bool poll_signals(void* context) {
    auto* released = static_cast<Released*>(context);
    PyEval_RestoreThread(released->state);
    const bool raised = PyErr_CheckSignals() < 0;  // the exception stays set for the caller
    released->state = PyEval_SaveThread();
    return raised;
}

// What the calls running in this process hold, every thread's together:
// with the interpreter's own memory they stay within the budget.
velmar::odds::Pool pool;

// The interpreter's own memory, counted against the budget: the process's
// resident memory when the module was loaded (what it has taken since is
// the program's), and a reserve for what the allocators keep beside what
// the calls count (blocks freed but not given back, their own records).
std::size_t interpreter_bytes = 0;
constexpr std::size_t kAllocatorReserve = std::size_t{8} << 20;

// What the interpreter makes of each point of a list returned, as CPython
// 3.12 lays it out on 64 bits, in the blocks of its allocator (16 bytes
// apart, in pools of 16 KiB less a 48-byte header): the list's pointer to
// it (8), a tuple of two (16 bytes of the collector's head and 40 of the
// tuple: a 64-byte block, 255 to a pool), a float (24: a 32-byte block, 510
// to a pool) and an int or a float (28 or 32 for an int below 2**60, 24 for
// a float: 32).
constexpr double kPointObjectBytes = 8 + 16384.0 / 255 + 2 * 16384.0 / 510;

// The limits of one call: the budget, with the interpreter's own memory and
// the other calls' holdings, and the interpreter's objects for each point
// of a list it returns. `left`: what the call may take, at its start.
bool call_limits(double answer_point_bytes, velmar::odds::Limits* limits, std::size_t* left) {
    if (!memory_budget(&limits->max_bytes)) return false;
    limits->outside = interpreter_bytes + kAllocatorReserve;
    limits->pool = &pool;
    limits->answer_point_bytes = answer_point_bytes;
    const std::size_t room = limits->max_bytes > limits->outside ? limits->max_bytes - limits->outside : 0;
    const std::size_t held = pool.held();
    *left = room > held ? room - held : 0;
    return true;
}

// The list a call returns, while the interpreter makes its objects: its
// points and their objects, held in the pool meanwhile.
class Building {
public:
    Building(std::size_t points, const velmar::odds::Limits& limits)
        : bytes_(static_cast<std::size_t>(
              std::ceil(static_cast<double>(points) * (sizeof(std::pair<double, double>) + kPointObjectBytes)))),
          held_(pool.take(bytes_, limits.max_bytes > limits.outside ? limits.max_bytes - limits.outside : 0)) {}
    ~Building() {
        if (held_) pool.give(bytes_);
    }
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
    bool held() const { return held_; }

private:
    std::size_t bytes_;
    bool held_;
};

// Runs `solve()`, which works within `limits`, without the interpreter's
// lock, polling for signals through them. The work touches no interpreter
// object, so other threads run meanwhile. Nothing owned is alive here: a
// thread unwound at interpreter exit releases no reference.
template <class Result, class Solve>
bool solve_released(velmar::odds::Limits& limits, Solve&& solve, Result* result) {
    Released released;
    limits.poll = &poll_signals;
    limits.context = &released;
    bool out_of_memory = false;
    released.state = PyEval_SaveThread();
    try {
        *result = solve();
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    PyEval_RestoreThread(released.state);
    limits.poll = nullptr;  // `released` goes now
    if (out_of_memory) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

constexpr const char* kAdvice =
    "choose a smaller goal or loss limit relative to the base unit, a base unit of whole cents, or the "
    "10,000-play estimate (Velmar_Trune_Percentage)";

// The refusal as an exception; false when there is none. `left`: what the
// call could take of the budget `limits.max_bytes`.
bool raise_refusal(const char* function, Refusal why, std::size_t bytes_needed, const velmar::odds::Limits& limits,
                   std::size_t left) {
    const auto budget_mb = static_cast<unsigned long>(limits.max_bytes >> 20);
    const auto left_mb = static_cast<unsigned long>(left >> 20);
    switch (why) {
        case Refusal::none: return false;
        case Refusal::not_finite:  // the arguments were checked: amounts derived from them
        case Refusal::overflow:
            PyErr_Format(PyExc_ValueError, "%s() amounts too large: a stake or balance would overflow", function);
            return true;
        case Refusal::bad_option: PyErr_Format(PyExc_ValueError, "%s(): option must be 1 or 2", function); return true;
        case Refusal::over_budget:
            if (bytes_needed > 0)
                PyErr_Format(PyExc_ValueError,
                             "%s() cannot solve this case within its memory: it would need about %zu MB, more "
                             "than the %lu MB left of the %lu MB budget; %s",
                             function, (bytes_needed >> 20) + 1, left_mb, budget_mb, kAdvice);
            else
                PyErr_Format(PyExc_ValueError,
                             "%s() cannot solve this case within its memory: it needs more than the %lu MB left "
                             "of the %lu MB budget; %s",
                             function, left_mb, budget_mb, kAdvice);
            return true;
        case Refusal::unsettled:
            PyErr_Format(PyExc_ValueError,
                         "%s() cannot solve this case: its balances that lead back to one another do not settle; %s",
                         function, kAdvice);
            return true;
        case Refusal::stopped:
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
            return true;
    }
    return false;
}

Ref result_dict(const velmar::odds::Endings& e) {
    const struct {
        const char* key;
        double value;
    } items[] = {
        {"p_goal", e.p_goal},
        {"p_loss_limit", e.p_loss_limit},
        {"p_progression_end", e.p_progression_end},
        {"p_table_limit", e.p_table_limit},
        {"expected_final_balance", e.expected_final_balance},
        {"expected_rounds", e.expected_rounds},
        {"expected_staked", e.expected_staked},
        {"expected_progression_starts", e.expected_progression_starts},
        {"expected_spins", e.expected_rounds},  // expected_rounds under its former name, for one release
    };
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& item : items) {
        Ref value = Ref::steal(PyFloat_FromDouble(item.value));
        if (!value || PyDict_SetItemString(dict.get(), item.key, value.get()) < 0) return {};
    }
    return dict;
}

Ref odds(PyObject*, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
         PyObject* option, PyObject* max_bet) {
    velmar::odds::Case c;
    if (!make_case("odds", base_unit, initial_balance, goal, max_loss, option, max_bet, &c)) return {};
    velmar::odds::Limits limits;
    std::size_t left = 0;
    if (!call_limits(0, &limits, &left)) return {};
    velmar::odds::Answer answer;
    if (!solve_released(
            limits, [&] { return velmar::odds::exact_odds(c, limits); }, &answer))
        return {};
    if (raise_refusal("odds", answer.refusal, answer.bytes_needed, limits, left)) return {};
    return result_dict(answer.endings);
}

// A money amount as the case's amounts are: an int when they all are.
Ref money(double value, bool whole) { return Ref::steal(whole ? PyLong_FromDouble(value) : PyFloat_FromDouble(value)); }

// [(amount, probability), ...] in the given order.
// Signal handlers run every so many points, so that Ctrl-C stops the
// making of a long list too.
Ref point_list(const std::vector<std::pair<double, double>>& points, bool whole) {
    constexpr std::size_t kPointsPerCheck = std::size_t{1} << 16;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(points.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i % kPointsPerCheck == kPointsPerCheck - 1 && PyErr_CheckSignals() < 0) return {};
        Ref amount = money(points[i].first, whole);
        if (!amount) return {};
        Ref probability = Ref::steal(PyFloat_FromDouble(points[i].second));
        if (!probability) return {};
        PyObject* pair = PyTuple_New(2);
        if (!pair) return {};
        PyTuple_SET_ITEM(pair, 0, amount.release());
        PyTuple_SET_ITEM(pair, 1, probability.release());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

// A call that answers with a list of (amount, probability) for one case:
// `solve(case, limits)` without the interpreter's lock, its refusal, then the
// list, with the interpreter's objects for it held within the budget.
template <class Result, class Solve>
Ref case_points(const char* function, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                PyObject* max_loss, PyObject* option, PyObject* max_bet, Solve&& solve) {
    velmar::odds::Case c;
    bool whole = false;
    if (!make_case(function, base_unit, initial_balance, goal, max_loss, option, max_bet, &c, &whole)) return {};
    velmar::odds::Limits limits;
    std::size_t left = 0;
    if (!call_limits(kPointObjectBytes, &limits, &left)) return {};
    Result result;
    if (!solve_released(
            limits, [&] { return solve(c, limits); }, &result))
        return {};
    if (raise_refusal(function, result.refusal, result.bytes_needed, limits, left)) return {};
    const Building building(result.points.size(), limits);
    if (!building.held()) {  // another thread took the room meanwhile
        raise_refusal(function, Refusal::over_budget, 0, limits, left);
        return {};
    }
    return point_list(result.points, whole);
}

Ref distribution(PyObject*, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                 PyObject* option, PyObject* max_bet) {
    return case_points<velmar::odds::Distribution>("distribution", base_unit, initial_balance, goal, max_loss, option,
                                                   max_bet,
                                                   [](const velmar::odds::Case& c, const velmar::odds::Limits& limits) {
                                                       return velmar::odds::distribution(c, limits);
                                                   });
}

// A dict of figures by name, the money among them as money() gives it.
struct FigureItem {
    const char* key;
    double value;
    bool is_money;
};

Ref figures_dict(std::initializer_list<FigureItem> items, bool whole) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& item : items) {
        Ref value = item.is_money ? money(item.value, whole) : Ref::steal(PyFloat_FromDouble(item.value));
        if (!value || PyDict_SetItemString(dict.get(), item.key, value.get()) < 0) return {};
    }
    return dict;
}

Ref drawdown(PyObject*, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
             PyObject* option, PyObject* max_bet) {
    return case_points<velmar::odds::Drawdown>("drawdown", base_unit, initial_balance, goal, max_loss, option, max_bet,
                                               [](const velmar::odds::Case& c, const velmar::odds::Limits& limits) {
                                                   return velmar::odds::drawdown(c, limits);
                                               });
}

constexpr long kMaxSessions = 1000;

// How many sessions: an int from 1 to kMaxSessions.
bool session_count(const char* function, PyObject* count, long* n) {
    if (!PyLong_Check(count)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'count' must be an int, not '%.200s'", function,
                     Py_TYPE(count)->tp_name);
        return false;
    }
    int overflow = 0;
    *n = PyLong_AsLongAndOverflow(count, &overflow);
    if (*n == -1 && PyErr_Occurred()) return false;
    if (overflow || *n < 1 || *n > kMaxSessions) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'count' must be from 1 to %ld, not %R", function, kMaxSessions,
                     count);
        return false;
    }
    return true;
}

Ref sessions(PyObject*, PyObject* count, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
             PyObject* max_loss, PyObject* option, PyObject* max_bet) {
    long n = 0;
    if (!session_count("sessions", count, &n)) return {};
    velmar::odds::Case c;
    bool whole = false;
    if (!make_case("sessions", base_unit, initial_balance, goal, max_loss, option, max_bet, &c, &whole)) return {};
    velmar::odds::Limits limits;
    std::size_t left = 0;
    if (!call_limits(kPointObjectBytes, &limits, &left)) return {};
    velmar::odds::Sessions s;
    if (!solve_released(
            limits, [&] { return velmar::odds::sessions(c, static_cast<int>(n), limits); }, &s))
        return {};
    if (raise_refusal("sessions", s.refusal, s.bytes_needed, limits, left)) return {};
    const Building building(s.points.size(), limits);
    if (!building.held()) {  // another thread took the room meanwhile
        raise_refusal("sessions", Refusal::over_budget, 0, limits, left);
        return {};
    }
    // Totals are whole cents; with whole amounts they are ints.
    Ref dict = figures_dict({{"p_behind", s.p_behind, false},
                             {"expected_result", s.expected_result, false},
                             {"p5", s.p5, true},
                             {"p50", s.p50, true},
                             {"p95", s.p95, true}},
                            whole);
    if (!dict) return {};
    Ref totals = point_list(s.points, whole);
    if (!totals || PyDict_SetItemString(dict.get(), "totals", totals.get()) < 0) return {};
    return dict;
}

// The most sessions, up to count, whose total sessions() works out within the
// budget as it stands: 0 where not even one session's does.
Ref sessions_that_fit(PyObject*, PyObject* count, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                      PyObject* max_loss, PyObject* option, PyObject* max_bet) {
    long n = 0;
    if (!session_count("sessions_that_fit", count, &n)) return {};
    velmar::odds::Case c;
    bool whole = false;
    if (!make_case("sessions_that_fit", base_unit, initial_balance, goal, max_loss, option, max_bet, &c, &whole))
        return {};
    velmar::odds::Limits limits;
    std::size_t left = 0;
    if (!call_limits(kPointObjectBytes, &limits, &left)) return {};
    velmar::odds::SessionsFit fit;
    if (!solve_released(
            limits, [&] { return velmar::odds::sessions_that_fit(c, static_cast<int>(n), limits); }, &fit))
        return {};
    // Over the budget: not even one session's final balances fit, so no total does.
    if (fit.refusal != Refusal::over_budget &&
        raise_refusal("sessions_that_fit", fit.refusal, fit.bytes_needed, limits, left))
        return {};
    return Ref::steal(PyLong_FromLong(fit.count));
}

// How long one bankroll lasts: sessions of the case played from it one after
// another (core/odds/bankroll.hpp).
Ref bankroll(PyObject*, PyObject* bankroll, PyObject* count, PyObject* base_unit, PyObject* initial_balance,
             PyObject* goal, PyObject* max_loss, PyObject* option, PyObject* max_bet, PyObject* target) {
    double money_in = 0;
    long n = 0;
    if (!amount("bankroll", bankroll, "bankroll", &money_in) || !session_count("bankroll", count, &n)) return {};
    velmar::odds::Case c;
    bool whole = false;
    if (!make_case("bankroll", base_unit, initial_balance, goal, max_loss, option, max_bet, &c, &whole)) return {};
    std::optional<double> stop_at;
    if (target != nullptr && target != Py_None) {
        double t = 0;
        if (!amount("bankroll", target, "target", &t)) return {};
        stop_at = t;
    }
    // Bankrolls are whole cents; with whole amounts they are ints.
    whole = whole && PyLong_Check(bankroll) && (!stop_at || PyLong_Check(target));
    velmar::odds::Limits limits;
    std::size_t left = 0;
    if (!call_limits(kPointObjectBytes, &limits, &left)) return {};
    velmar::odds::Bankroll b;
    if (!solve_released(
            limits, [&] { return velmar::odds::bankroll(c, money_in, static_cast<int>(n), stop_at, limits); }, &b))
        return {};
    if (raise_refusal("bankroll", b.refusal, b.bytes_needed, limits, left)) return {};
    const Building building(b.points.size() + b.p_ruin_by_session.size(), limits);
    if (!building.held()) {  // another thread took the room meanwhile
        raise_refusal("bankroll", Refusal::over_budget, 0, limits, left);
        return {};
    }
    Ref dict = figures_dict({{"p_ruin", b.p_ruin, false},
                             {"p_target", b.p_target, false},
                             {"expected_sessions", b.expected_sessions, false},
                             {"expected_final_bankroll", b.expected_final_bankroll, false},
                             {"p5", b.p5, true},
                             {"p50", b.p50, true},
                             {"p95", b.p95, true}},
                            whole);
    if (!dict) return {};
    Ref by_session = Ref::steal(PyList_New(static_cast<Py_ssize_t>(b.p_ruin_by_session.size())));
    if (!by_session) return {};
    for (std::size_t k = 0; k < b.p_ruin_by_session.size(); ++k) {
        PyObject* chance = PyFloat_FromDouble(b.p_ruin_by_session[k]);
        if (!chance) return {};
        PyList_SET_ITEM(by_session.get(), static_cast<Py_ssize_t>(k), chance);
    }
    if (PyDict_SetItemString(dict.get(), "p_ruin_by_session", by_session.get()) < 0) return {};
    Ref bankrolls = point_list(b.points, whole);
    if (!bankrolls || PyDict_SetItemString(dict.get(), "bankrolls", bankrolls.get()) < 0) return {};
    return dict;
}

// One play-through replayed over the given draws by the native play-through's
// own code: the simulator's verdict, where play stopped and why, and the
// balance after each round.
Ref play_through(PyObject*, PyObject* draws, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                 PyObject* max_loss, PyObject* option, PyObject* max_bet) {
    // The draws are taken from the iterator as play asks for them, so an
    // endless one serves and what follows play's last draw stays unread.
    // -1 when the iterator ended, or with an exception set when it or a draw
    // failed. A long play over an iterator of C code (itertools.repeat)
    // never enters the interpreter's loop: signal handlers are run here,
    // every so many draws, so that Ctrl-C stops it.
    class IteratorDraws final : public velmar::native::Draws {
    public:
        explicit IteratorDraws(PyObject* iterator) : iterator_(iterator) {}
        int roulette() override {
            if (--until_check_ == 0) {
                until_check_ = kDrawsPerCheck;
                if (PyErr_CheckSignals() < 0) return -1;
            }
            Ref item = Ref::steal(PyIter_Next(iterator_));
            if (!item) return -1;
            if (!PyLong_Check(item.get()) || PyBool_Check(item.get())) {
                PyErr_Format(PyExc_TypeError, "play_through() draws must be ints, not '%.200s'",
                             Py_TYPE(item.get())->tp_name);
                return -1;
            }
            int overflow = 0;
            const long n = PyLong_AsLongAndOverflow(item.get(), &overflow);
            if (n == -1 && PyErr_Occurred()) return -1;
            if (overflow || n < 0 || n > 36) {
                PyErr_SetString(PyExc_ValueError, "play_through() draws must be from 0 to 36");
                return -1;
            }
            return static_cast<int>(n);
        }

    private:
        enum : int { kDrawsPerCheck = 1024 };
        PyObject* iterator_;  // held by the call
        int until_check_ = kDrawsPerCheck;
    };

    Ref iterator = Ref::steal(PyObject_GetIter(draws));
    if (!iterator) return {};
    velmar::odds::Case c;
    if (!make_case("play_through", base_unit, initial_balance, goal, max_loss, option, max_bet, &c)) return {};
    using velmar::native::Amount;
    std::optional<Amount> limit;
    if (c.max_bet) limit = Amount::of_float(*c.max_bet);
    velmar::native::PlayRules rules;
    velmar::native::make_play_rules(Amount::of_float(c.base_unit), Amount::of_float(c.initial_balance),
                                    Amount::of_float(c.goal), Amount::of_float(c.max_loss), rules,
                                    c.option == 1 ? velmar::rules::kOption1 : velmar::rules::kOption2, limit);
    IteratorDraws results(iterator.get());
    const velmar::native::Replay r = velmar::native::replay(rules, results);
    if (PyErr_Occurred()) return {};

    using Ending = velmar::native::Replay::Ending;
    const char* why = nullptr;
    switch (r.ending) {
        case Ending::goal: why = "goal reached"; break;
        case Ending::loss_limit: why = "loss limit"; break;
        case Ending::over_balance: why = "stake larger than the balance"; break;
        case Ending::progression_end: why = "progression ran out"; break;
        case Ending::table_limit: why = "table limit"; break;
        case Ending::draws_ran_out: why = "draws ran out"; break;
        case Ending::overflow: break;
    }
    if (!why) {  // float amounts never leave the range of a double's arithmetic
        PyErr_SetString(PyExc_ValueError, "play_through() amounts too large");
        return {};
    }
    Ref answer = r.verdict == velmar::native::Outcome::yes  ? pyext::str_from("yes")
                 : r.verdict == velmar::native::Outcome::no ? pyext::str_from("no")
                                                            : Ref::borrow(Py_None);
    if (!answer) return {};
    Ref balances = Ref::steal(PyList_New(0));
    if (!balances) return {};
    for (const Amount& b : r.balances) {
        Ref value = pyext::float_from(b.to_float());
        if (!value || PyList_Append(balances.get(), value.get()) < 0) return {};
    }
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    auto put = [&dict](const char* key, Ref value) {
        return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
    };
    if (!put("answer", std::move(answer)) || !put("final_balance", pyext::float_from(r.at.balance.to_float())) ||
        !put("rounds", pyext::long_from(static_cast<long long>(r.balances.size()))) ||
        !put("draws_used", pyext::long_from(static_cast<long long>(r.draws_used))) ||
        !put("balances", std::move(balances)) || !put("stop_reason", pyext::str_from(why)))
        return {};
    return dict;
}

constexpr auto kOdds = pyext::describe<&odds>("odds", kCaseParams, pyext::Binding::table);
constexpr auto kDistribution = pyext::describe<&distribution>("distribution", kCaseParams, pyext::Binding::table);
constexpr auto kSessions =
    pyext::describe<&sessions>("sessions", pyext::prepend({"count"}, kCaseParams), pyext::Binding::table);
constexpr auto kSessionsThatFit = pyext::describe<&sessions_that_fit>(
    "sessions_that_fit", pyext::prepend({"count"}, kCaseParams), pyext::Binding::table);

// bankroll, count, the case's, then the target.
constexpr auto kBankrollParams = [] {
    std::array<pyext::Param, kCaseParams.size() + 3> all{};
    all[0] = {"bankroll"};
    all[1] = {"count"};
    for (std::size_t i = 0; i < kCaseParams.size(); ++i) all[i + 2] = kCaseParams[i];
    all.back() = {"target", pyext::Default::none()};
    return all;
}();
constexpr auto kBankroll = pyext::describe<&bankroll>("bankroll", kBankrollParams, pyext::Binding::table);
constexpr auto kDrawdown = pyext::describe<&drawdown>("drawdown", kCaseParams, pyext::Binding::table);

constexpr auto kPlayThrough =
    pyext::describe<&play_through>("play_through", pyext::prepend({"draws"}, kCaseParams), pyext::Binding::table);

// Each function's text signature, from its parameters, and what it does.
const std::string kDocs[] = {
    pyext::text_signature(kOdds) +
        "The exact chance of each way one play-through ends, as a dict: p_goal, p_loss_limit,\n"
        "p_progression_end and p_table_limit (adding up to 1), expected_final_balance,\n"
        "expected_rounds (the rounds played, a stake placed in each), expected_staked (the sum\n"
        "of the stakes placed) and expected_progression_starts (how often the progression starts\n"
        "with a stake: the first round, if it is played, and the round after each win that play\n"
        "goes on from); expected_spins is expected_rounds under its former name, kept for this\n"
        "release only. option 1: eight straight-up bets, 2: four splits; max_bet: the table\n"
        "limit, compared with a quarter of each round's stake rounded to cents (twice the stake\n"
        "on each number with option 1, the stake on each split with option 2; None: no limit).\n"
        "Amounts are ints (below 2**53) or floats. The calls, with the interpreter, work within\n"
        "512 MB (less with VELMAR_ODDS_MAX_MB), the list a call returns counted: a case that\n"
        "would need more is refused with ValueError before the work grows; Ctrl-C stops it.",
    pyext::text_signature(kDistribution) +
        "Every final balance of one play-through with its exact probability: a list of\n"
        "(balance, probability), ascending by balance, the probabilities adding up to 1. Its mean\n"
        "is odds()'s expected_final_balance. Arguments, memory and refusals as for odds().",
    pyext::text_signature(kSessions) +
        "The total result (final balance minus start, added up) of `count` independent sessions\n"
        "(1 to 1000), each from the same start with the same settings, as a dict: p_behind (the\n"
        "total below 0), expected_result, p5, p50 and p95 (the smallest totals whose cumulative\n"
        "chance reaches 5, 50 and 95 %) and totals, a list of (total, probability) ascending:\n"
        "only totals that sums of `count` final balances give (by transforms, one whose chance\n"
        "is below their round-off, about 1e-16, can be left out). Arguments, memory and refusals\n"
        "as for odds().",
    pyext::text_signature(kSessionsThatFit) +
        "The most sessions, up to count, whose total sessions() works out within its memory as it\n"
        "stands (the budget, less what other calls hold now): each count judged as sessions()\n"
        "judges it, one session's final balances solved once. count where sessions(count, ...)\n"
        "fits; 0 where not even one session's final balances do. Arguments and refusals as for\n"
        "sessions().",
    pyext::text_signature(kDrawdown) +
        "How deep one play-through dips: every lowest balance (the least of the start and the\n"
        "balance after each round, each rounded to cents as play rounds it) with its exact\n"
        "probability, a list of (lowest_balance, probability), ascending, the probabilities adding\n"
        "up to 1; the dip is the start minus the lowest balance. Arguments, memory and refusals as\n"
        "for odds(); where wins lower a balance and the flow back round would take long to settle,\n"
        "refused with ValueError.",
    pyext::text_signature(kBankroll) +
        "How long one bankroll lasts: sessions played one after another (count: 1 to 1000), each\n"
        "sitting down with initial_balance taken from the bankroll and giving back its final\n"
        "balance, until the bankroll holds less than initial_balance (ruined), reaches target\n"
        "(None: no target) or count sessions are played. The bankroll and target are taken in\n"
        "whole cents (as round(x, 2)), and the sessions are independent, with the same settings.\n"
        "As a dict: p_ruin (the bankroll below initial_balance when play stops), p_target (at or\n"
        "above target; 0 without one), p_ruin_by_session (count chances, the k-th of having run\n"
        "out by session k), expected_sessions (sessions played), expected_final_bankroll, p5, p50\n"
        "and p95 (the smallest bankrolls whose cumulative chance reaches 5, 50 and 95 %) and\n"
        "bankrolls, a list of (bankroll, probability) ascending (by transforms, one whose chance\n"
        "is below their round-off, about 1e-15, can be left out). A bankroll below\n"
        "initial_balance, or at or above target, plays no session. Amounts as for odds(); memory\n"
        "and refusals as for odds(), the list counted at the most it can hold before the work.",
    pyext::text_signature(kPlayThrough) +
        "One play-through replayed over the given draws (winning numbers 0 to 36, one for each\n"
        "round) by the offline tools' own rules, as a dict: answer (\"yes\", \"no\" or None, as the\n"
        "simulator answers), final_balance, rounds, draws_used, balances (after each round) and\n"
        "stop_reason: \"goal reached\", \"loss limit\", \"stake larger than the balance\",\n"
        "\"progression ran out\", \"table limit\" or \"draws ran out\". Amounts as for odds().",
};

template <class Table>
Table with_docs(Table table) {
    static_assert(std::size(kDocs) == std::tuple_size<Table>::value, "one text for each function");
    for (std::size_t i = 0; i < table.size(); ++i) table[i].ml_doc = kDocs[i].c_str();
    return table;
}

auto exported_functions = with_docs(pyext::method_table<kModuleName, kOdds, kDistribution, kSessions, kSessionsThatFit,
                                                        kDrawdown, kBankroll, kPlayThrough>());

int run_exec(PyObject* module) {
    interpreter_bytes = velmar::odds_module::resident_bytes();
    return pyext::bind_functions(module, exported_functions);
}

using Module = pyext::SingleLoadModule<load_rules, kModuleName, run_exec>;

}  // namespace

PyMODINIT_FUNC PyInit_Velmar_Trune_Odds(void) { return Module::init(); }
