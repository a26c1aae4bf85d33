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

int within_table_limit(const LiveSession& s) {
    Ref divisor = long_from(kTableLimitDivisor);
    if (!divisor) return -1;
    Ref share = Ref::steal(PyNumber_TrueDivide(s.bet_amount.get(), divisor.get()));
    if (!share) return -1;
    Ref quarter = rules::round_cents(s.module, share.get());
    if (!quarter) return -1;
    Ref limits = rotamat(s.module, "max_bets", s.casino(), s.table());
    if (!limits) return -1;
    Ref position = long_from(1);
    if (!position) return -1;
    Ref limit = Ref::steal(PyObject_GetItem(limits.get(), position.get()));
    if (!limit) return -1;
    return holds(quarter.get(), Py_LE, limit.get());
}

}  // namespace

int keep_playing(const LiveSession& s) {
    if (!s.bet_amount) {
        // An option other than the two has no stake to test.
        PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", "bet_amount");
        return -1;
    }
    if (s.progression_spent()) return 0;
    int go = s.may_play();
    if (go <= 0) return go;
    return within_table_limit(s);
}

bool settle(LiveSession& s) {
    if (!s.pay_stake()) return false;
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
        if (!s.collect_win()) return false;
        s.scan = true;
    } else {
        s.lose();
        s.scan = false;
        // A loss at the last step leaves no next stake: the session stops
        // before another round (keep_playing) and keeps the stake just lost.
        if (s.progression_spent()) return true;
    }
    return s.next_stake();
}

Ref outcome(const LiveSession& s) {
    if (s.progression_spent()) {
        // Lost with the last step, whatever the balance has come to since.
        int changed = holds(s.balance.get(), Py_NE, s.initial_balance.get());
        if (changed < 0) return {};
        return str_from(changed ? "Lost" : "Tied");
    }
    int won = s.goal_reached();
    if (won < 0) return {};
    if (won) return str_from("Won");
    int lost = s.stake_refused();
    if (lost < 0) return {};
    if (lost) {
        int changed = holds(s.balance.get(), Py_NE, s.initial_balance.get());
        if (changed < 0) return {};
        if (changed) return str_from("Lost");
    }
    int tied = equals(s.balance.get(), s.initial_balance.get());
    if (tied < 0) return {};
    return str_from(tied ? "Tied" : "Table Limit");
}

}  // namespace velmar::live
