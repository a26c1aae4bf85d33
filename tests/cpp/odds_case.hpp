// Test helper for the exact odds: a case from its amounts, in the order the
// module takes them.
#pragma once

#include <optional>

#include "core/odds/odds.hpp"

inline velmar::odds::Case make(double base_unit, double initial_balance, double goal, double max_loss, int option = 1,
                               std::optional<double> max_bet = std::nullopt) {
    velmar::odds::Case c;
    c.base_unit = base_unit;
    c.initial_balance = initial_balance;
    c.goal = goal;
    c.max_loss = max_loss;
    c.option = option;
    c.max_bet = max_bet;
    return c;
}
