// The offline tools: one simulated play-through, the win probability over
// 10000 of them, and the best base unit among the host's chip values.
//
// The general path takes every step through the interpreter's own number
// operations and the module's namespace, so any number type behaves as the
// interpreter makes it and a replaced `random`, `round` or exported function
// is seen at once. Where no caller could tell the difference (plain int and
// float amounts, the standard `random` and `round`), play-throughs run on
// the native path instead (native_run.hpp): same draws, same arithmetic, same
// answers, at a small fraction of the cost.
#include "../../pyext/call.hpp"
#include "../exports.hpp"
#include "../play_through.hpp"
#include "native_run.hpp"

namespace velmar {

using namespace pyext;
using rules::PlayThrough;

namespace {

constexpr int kRepetitions = 10000;

// Plays on from `p` through the interpreter's operations until the
// play-through ends, and gives its verdict: "yes", "no" or None.
Ref play_on(PlayThrough& p) {
    Ref winning_numbers = rules::winning_numbers_list();
    if (!winning_numbers) return {};
    Ref lowest = long_from(0);
    if (!lowest) return {};
    Ref highest = long_from(36);
    if (!highest) return {};
    for (;;) {
        if (!p.next_stake()) return {};
        int go = p.may_play();
        if (go < 0) return {};
        if (!go) break;
        if (!p.pay_stake()) return {};
        Ref result = call_global_attr(p.module, "random", "randint", lowest.get(), highest.get());
        if (!result) return {};
        int won = PySequence_Contains(winning_numbers.get(), result.get());
        if (won < 0) return {};
        if (won) {
            if (!p.collect_win()) return {};
        } else {
            p.lose();
            // The progression has no step left: this play-through is lost.
            if (p.progression_spent()) return str_from("no");
        }
    }
    int reached = p.goal_reached();
    if (reached < 0) return {};
    if (reached) return str_from("yes");
    int refused = p.stake_refused();
    if (refused < 0) return {};
    if (refused) return str_from("no");
    return Ref::borrow(Py_None);
}

// The verdict of a play-through that ran natively, as the interpreter's
// object. One the native path handed over goes on through the interpreter
// from where it stopped, with the same amounts.
Ref verdict(PyObject* module, PyObject* base_unit, offline::NativeRun& run, native::Outcome outcome,
            const native::Spot& at) {
    switch (outcome) {
        case native::Outcome::yes: return str_from("yes");
        case native::Outcome::no: return str_from("no");
        case native::Outcome::none: return Ref::borrow(Py_None);
        case native::Outcome::failed: return {};
        case native::Outcome::handed_over: break;
    }
    if (!run.detach()) return {};
    const native::PlayRules& t = run.table();
    PlayThrough p{module, base_unit};
    p.rules = &rules::kOption1;
    p.initial_balance = offline::object_of(t.start);
    p.max_loss = offline::object_of(t.max_loss);
    p.goal = offline::object_of(t.goal);
    p.balance = offline::object_of(at.balance);
    p.index = at.index;
    if (!p.initial_balance || !p.max_loss || !p.goal || !p.balance) return {};
    return play_on(p);
}

}  // namespace

Ref simulator(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    offline::NativeRun run(module);
    if (run.prepare(base_unit, initial_balance, goal, max_loss) && run.may_stand_in()) {
        native::Spot at = native::first_spot(run.table());
        native::Outcome outcome = run.play_many(1, at).last;
        Ref answer = verdict(module, base_unit, run, outcome, at);
        if (!answer || !run.detach()) return {};
        return answer;
    }

    PlayThrough p{module, base_unit};
    p.rules = &rules::kOption1;
    if (!p.start(initial_balance, max_loss, goal)) return {};
    return play_on(p);
}

Ref percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
               PyObject*, PyObject* already_checked) {
    int quiet = already_checked ? PyObject_IsTrue(already_checked) : 0;
    if (quiet < 0) return {};
    if (!quiet && !call_global(module, "print", str_from("Please wait while calculating the probability ...").get()))
        return {};

    Ref yes = str_from("yes");
    if (!yes) return {};
    // Each repetition would call Velmar_Trune_Simulator through the module's
    // namespace: while that is the module's own, it runs here natively.
    offline::NativeRun run(module, exported::kSimulator.name);
    run.expect_many();
    const bool prepared = run.prepare(base_unit, initial_balance, goal, max_loss);
    long successes = 0;
    for (int i = 0; i < kRepetitions; ++i) {
        Ref answer;
        if (prepared && run.may_stand_in()) {
            native::Spot at = native::first_spot(run.table());
            native::Tally tally = run.play_many(kRepetitions - i, at);
            successes += tally.yes;
            i += tally.ended;
            if (i == kRepetitions) break;
            // One stopped in the middle: it goes on through the interpreter.
            answer = verdict(module, base_unit, run, tally.last, at);
        } else {
            if (!run.detach()) return {};
            answer = call_global(module, exported::kSimulator.name, base_unit, initial_balance, goal, max_loss);
        }
        if (!answer) return {};
        int counted = equals(answer.get(), yes.get());
        if (counted < 0) return {};
        successes += counted;
    }
    if (!run.detach()) return {};
    return float_from(static_cast<double>(successes * 100) / kRepetitions);
}

Ref optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                      PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* username) {
    if (!call_global(module, "print", str_from("Please wait while calculating the optimal base unit ...").get()))
        return {};
    // The estimates' native runs pause by the search's clock, not each by its own.
    native::CallClock pauses(offline::pause_period);
    Ref percentages = Ref::steal(PyList_New(0));
    if (!percentages) return {};
    Ref base_units = call_global_attr(module, "Rotamat", "get_base_units", casino, table, currency);
    if (!base_units) return {};
    Ref units = Ref::steal(PyObject_GetIter(base_units.get()));
    if (!units) return {};
    while (Ref base_unit = Ref::steal(PyIter_Next(units.get()))) {
        int fits = 1;
        for (PyObject* bound : {goal, initial_balance, max_loss}) {
            fits = holds(base_unit.get(), Py_LE, bound);
            if (fits <= 0) break;
        }
        if (fits < 0) return {};
        Ref chance = fits ? call_global(module, exported::kPercentage.name, base_unit.get(), initial_balance, goal,
                                        max_loss, username, Py_True)
                          : float_from(0.0);
        if (!chance || PyList_Append(percentages.get(), chance.get()) < 0) return {};
    }
    if (PyErr_Occurred()) return {};

    Ref max_percentage = call_global(module, "max", percentages.get());
    if (!max_percentage) return {};
    Ref index = call_attr(percentages.get(), "index", max_percentage.get());
    if (!index) return {};
    Ref chosen = Ref::steal(PyObject_GetItem(base_units.get(), index.get()));
    if (!chosen) return {};
    return Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace velmar
