"""The strategy's rules in plain Python, written from the rules alone: the yardstick for every
test that needs one (the offline tools' answers, the replay, the exact odds' Monte Carlo, the
live session's stakes) and for the offline tools' speed (bench/offline.py)."""

import random

WINNING_NUMBERS = [8, 11, 17, 20, 27, 30, 31, 34]
PROGRESSIONS = {
    1: [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485],
    2: [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 14, 18, 22, 28, 36, 48, 62, 80, 104, 134, 172, 224, 290, 376, 486,
        628, 810],
}
PROG = PROGRESSIONS[1]
POSITIONS = {1: 8, 2: 4}    # positions staked each spin
RETURNS = {1: 36, 2: 18}    # returned per unit on the winning position, stake included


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


def play_through(draws, base_unit, initial_balance, goal, max_loss, option=1, max_bet=None, stakes=None):
    """One play-through over the given draws, as Velmar_Trune_Odds.play_through reports it; each stake
    placed is appended to the list `stakes` when one is given."""
    prog = PROGRESSIONS[option]
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    index = 0
    balances = []
    draws = iter(draws)
    while True:
        if index == len(prog):
            reason = "progression ran out"
            break
        bet_amount = round((POSITIONS[option] * base_unit) * prog[index], 2)
        if not ((balance - bet_amount) >= (initial_balance - max_loss)):
            reason = "loss limit"
        elif not ((balance - bet_amount) >= 0):
            reason = "stake larger than the balance"
        elif not (balance < (initial_balance + goal)):
            reason = "goal reached"
        elif max_bet is not None and not (round(bet_amount / 4, 2) <= max_bet):
            reason = "table limit"
        elif (result := next(draws, None)) is None:
            reason = "draws ran out"
        else:
            balance = round(balance - round(bet_amount, 2), 2)
            if stakes is not None:
                stakes.append(bet_amount)
            if result in WINNING_NUMBERS:
                balance = round(balance + (RETURNS[option] * base_unit) * prog[index], 2)
                index = 0
            else:
                index += 1
            balances.append(float(balance))
            continue
        break
    if reason == "progression ran out":
        answer = "no"
    elif reason in ("table limit", "draws ran out"):
        answer = None
    elif balance >= initial_balance + goal:
        answer = "yes"
    else:
        answer = "no"
    return dict(answer=answer, final_balance=float(balance), rounds=len(balances), draws_used=len(balances),
                balances=balances, stop_reason=reason)
