// The money side of a live round: whether another round is played, the
// settlement of a placed stake against the spin's result, and the name of
// the session's outcome.
#include "session.hpp"

namespace velmar::live {

using namespace pyext;

namespace {

// The table's largest stake per position is compared with a quarter of the
// total stake, whatever the option.
constexpr int kTableLimitDivisor = 4;

// (balance − bet_amount) ≥ (initial_balance − max_loss).
int within_loss_limit(const Session& s) {
    return holds(minus(s.balance.get(), s.bet_amount.get()), minus(s.initial_balance.get(), s.max_loss.get()),
                 Py_GE);
}

int goal_reached(const Session& s) {
    return holds(s.balance.copy(), plus(s.initial_balance.get(), s.goal.get()), Py_GE);
}

int within_table_limit(const Session& s) {
    Ref divisor = long_from(kTableLimitDivisor);
    if (!divisor) return -1;
    Ref quarter = round_cents(s.module, Ref::steal(PyNumber_TrueDivide(s.bet_amount.get(), divisor.get())));
    if (!quarter) return -1;
    Ref limits = rotamat(s.module, "max_bets", s.casino(), s.table());
    if (!limits) return -1;
    Ref position = long_from(1);
    if (!position) return -1;
    return holds(quarter, Ref::steal(PyObject_GetItem(limits.get(), position.get())), Py_LE);
}

}  // namespace

int keep_playing(const Session& s) {
    if (!s.bet_amount) {
        // An option other than the two has no stake to test.
        PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", "bet_amount");
        return -1;
    }
    if (s.progression_spent()) return 0;
    int go = within_loss_limit(s);
    if (go <= 0) return go;
    int reached = goal_reached(s);
    if (reached != 0) return reached < 0 ? -1 : 0;
    return within_table_limit(s);
}

bool settle(Session& s) {
    Ref placed = round_cents(s.module, s.bet_amount.copy());
    if (!placed) return false;
    s.balance = round_cents(s.module, minus(s.balance.get(), placed.get()));
    if (!s.balance) return false;
    s.settled = true;

    int closed = truth(rotamat(s.module, "bet_time_closed", s.casino(), s.table()));
    if (closed <= 0) return closed == 0;
    if (!pause(s.module, float_from(0.2))) return false;
    int reopened = truth(rotamat(s.module, "can_I_bet", s.casino(), s.table()));
    if (reopened <= 0) return reopened == 0;

    ++s.spin;
    Ref latest = long_from(1);
    if (!latest) return false;
    Ref result = rotamat(s.module, "result_check", s.casino(), s.table(), latest.get());
    if (!result) return false;
    int won = PySequence_Contains(s.winning_numbers.get(), result.get());
    if (won < 0) return false;
    if (won) {
        // Paid at the step the stake was placed on.
        Ref payout = scaled(s.base_unit(), s.rules->return_per_unit, s.rules->progression[s.index]);
        if (!payout) return false;
        s.balance = round_cents(s.module, plus(s.balance.get(), payout.get()));
        if (!s.balance) return false;
        s.index = 0;
        s.scan = true;
    } else {
        ++s.index;
        s.scan = false;
        // A loss at the last step leaves no next stake: the session stops
        // before another round (keep_playing) and keeps the stake just lost.
        if (s.progression_spent()) return true;
    }
    s.bet_amount = s.stake();
    return bool(s.bet_amount);
}

Ref outcome(const Session& s) {
    int won = goal_reached(s);
    if (won < 0) return {};
    if (won) return str_from("Won");
    int lost = s.progression_spent()
                   ? 1
                   : holds(minus(s.balance.get(), s.bet_amount.get()),
                           minus(s.initial_balance.get(), s.max_loss.get()), Py_LT);
    if (lost < 0) return {};
    if (lost) {
        int changed = holds(s.balance.copy(), s.initial_balance.copy(), Py_NE);
        if (changed < 0) return {};
        if (changed) return str_from("Lost");
    }
    int tied = holds(s.balance.copy(), s.initial_balance.copy(), Py_EQ);
    if (tied < 0) return {};
    return str_from(tied ? "Tied" : "Table Limit");
}

}  // namespace velmar::live
