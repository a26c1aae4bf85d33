"""Plain-Python implementation of the offline tools, the yardstick for the
extension's answers (same draws, same arithmetic) and for its speed."""

import random

WINNING_NUMBERS = [8, 11, 17, 20, 27, 30, 31, 34]
PROG = [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485]


def simulator(base_unit, initial_balance, goal, max_loss, rng=random):
    winning_numbers = WINNING_NUMBERS
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    index = 0
    prog = PROG
    bet_amount = round((8 * base_unit) * prog[index], 2)
    while ((balance - bet_amount) >= (initial_balance - max_loss) and (balance - bet_amount) >= 0
           and balance < (initial_balance + goal)):
        balance = round(balance - round(bet_amount, 2), 2)
        result = rng.randint(0, 36)
        if result in winning_numbers:
            balance = round(balance + (36 * base_unit) * prog[index], 2)
            index = 0
        else:
            index += 1
            if index == len(prog):
                return "no"  # no step left: the play-through is lost
        bet_amount = round((8 * base_unit) * prog[index], 2)
    if balance >= (initial_balance + goal):
        return "yes"
    if (balance - bet_amount) < (initial_balance - max_loss):
        return "no"
    if (balance - bet_amount) < 0:
        return "no"
    return None


def percentage(base_unit, initial_balance, goal, max_loss, rng=random):
    result = 0
    for _ in range(10000):
        result += simulator(base_unit, initial_balance, goal, max_loss, rng) == "yes"
    return (result * 100) / 10000


def optimal_base_unit(base_units, initial_balance, goal, max_loss, rng=random):
    percentages = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(percentage(base_unit, initial_balance, goal, max_loss, rng))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    return base_units[percentages.index(max_percentage)], max_percentage
