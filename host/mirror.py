"""Simulated host: the strategy's bet rules, mirrored in Python for the host's own reading of a play.

The strategy module answers with little ("yes"/"no" for a play-through, an
outcome text for a session). The host works out the rest itself from what it
saw: the draws it handed to the simulator, the spins its table settled. The
rules are the published ones of Velmar Trune: the eight numbers, the two
progressions, and the stop tests in the strategy's order.
"""

WINNING_NUMBERS = (8, 11, 17, 20, 27, 30, 31, 34)
PROGRESSIONS = {
    "option 1": (1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290,
                 375, 485),
    "option 2": (1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 14, 18, 22, 28, 36, 48, 62, 80, 104, 134, 172, 224, 290,
                 376, 486, 628, 810),
}
POSITIONS = {"option 1": 8, "option 2": 4}     # positions staked per spin
RETURNS = {"option 1": 36, "option 2": 18}     # returned per unit on the winning position, stake included

# Why a session stopped, in the order the strategy tests its conditions.
LOSS_LIMIT = "loss limit"
OVER_BALANCE = "stake larger than the balance"
GOAL = "goal reached"
TABLE_LIMIT = "table limit"
PROGRESSION_END = "progression ran out"


def stake(option, base_unit, index):
    return round((POSITIONS[option] * base_unit) * PROGRESSIONS[option][index], 2)


def step_after(results):
    """The progression's step after these results: the losses since the last win."""
    index = 0
    for result in results:
        index = 0 if result in WINNING_NUMBERS else index + 1
    return index


def stop_reason(option, base_unit, initial_balance, goal, max_loss, table_limit, balance, results):
    """Why play stopped with `balance` after the staked spins' `results`, or None if it would go on.

    Amounts are the numbers the session was started with; `balance` is the
    account at the end; `table_limit` the largest stake on one position.
    """
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    index = step_after(results)
    if index >= len(PROGRESSIONS[option]):
        return PROGRESSION_END
    bet = stake(option, base_unit, index)
    if not (balance - bet >= initial_balance - max_loss):
        return LOSS_LIMIT
    if not (balance - bet >= 0):
        return OVER_BALANCE
    if not (balance < initial_balance + goal):
        return GOAL
    if not (round(bet / 4, 2) <= table_limit):
        return TABLE_LIMIT
    return None


def play_through(base_unit, initial_balance, goal, max_loss, draws):
    """The simulator's play-through ("option 1", no table) over the given draws.

    Returns (answer, final balance, spins): the answer "yes", "no" or None as
    the simulator gives it; IndexError when the progression runs out.
    """
    option = "option 1"
    prog = PROGRESSIONS[option]
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss, goal = round(max_loss, 2), round(goal, 2)
    index, spins = 0, 0
    draws = iter(draws)
    bet_amount = stake(option, base_unit, index)
    while balance - bet_amount >= initial_balance - max_loss and balance < initial_balance + goal:
        balance = round(balance - round(bet_amount, 2), 2)
        result = next(draws)
        spins += 1
        if result in WINNING_NUMBERS:
            balance = round(balance + (RETURNS[option] * base_unit) * prog[index], 2)
            index = 0
        else:
            index += 1
        bet_amount = stake(option, base_unit, index)
    if balance >= initial_balance + goal:
        return "yes", balance, spins
    if balance - bet_amount < initial_balance - max_loss:
        return "no", balance, spins
    return None, balance, spins
