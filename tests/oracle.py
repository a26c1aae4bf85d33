"""The strategy's rules in plain Python, written from the rules alone: the yardstick for every
test that needs one (the offline tools' answers, the replay, the exact odds' Monte Carlo, the
live session's stakes) and for the offline tools' speed (bench/offline.py)."""

import math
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


class Rules:
    """One play-through's amounts, rounded as the interpreter rounds them, and the tests before each
    spin in the strategy's order, each with its own operator and operands."""

    def __init__(self, base_unit, initial_balance, goal, max_loss, option=1, max_bet=None):
        prog = PROGRESSIONS[option]
        self.start = round(initial_balance, 2)
        self.max_loss = round(max_loss, 2)
        self.goal = round(goal, 2)
        self.max_bet = max_bet
        self.stakes = [round((POSITIONS[option] * base_unit) * p, 2) for p in prog]
        self.payouts = [(RETURNS[option] * base_unit) * p for p in prog]

    def stop(self, balance, index):
        """What ends the play-through before the spin at step `index` (from 0), or None."""
        if index == len(self.stakes):
            return "progression ran out"
        bet_amount = self.stakes[index]
        if not ((balance - bet_amount) >= (self.start - self.max_loss)):
            return "loss limit"
        if not ((balance - bet_amount) >= 0):
            return "stake larger than the balance"
        if not (balance < (self.start + self.goal)):
            return "goal reached"
        if self.max_bet is not None and not (round(bet_amount / 4, 2) <= self.max_bet):
            return "table limit"
        return None

    def staked(self, balance, index):
        """The balance once the stake of step `index` is placed."""
        return round(balance - round(self.stakes[index], 2), 2)

    def won(self, balance, index):
        """The balance after a win at step `index`, from the balance once its stake is placed."""
        return round(balance + self.payouts[index], 2)

    def answer(self, reason, balance):
        """The simulator's answer for a play-through that stopped for `reason` at `balance`."""
        if reason == "progression ran out":
            return "no"
        if reason in ("table limit", "draws ran out"):
            return None
        return "yes" if balance >= self.start + self.goal else "no"


def play_through(draws, base_unit, initial_balance, goal, max_loss, option=1, max_bet=None, stakes=None):
    """One play-through over the given draws, as Velmar_Trune_Odds.play_through reports it; each stake
    placed is appended to the list `stakes` when one is given."""
    rules = Rules(base_unit, initial_balance, goal, max_loss, option, max_bet)
    balance = rules.start
    index = 0
    balances = []
    draws = iter(draws)
    while True:
        reason = rules.stop(balance, index)
        if reason is None and (result := next(draws, None)) is None:
            reason = "draws ran out"
        if reason is not None:
            break
        balance = rules.staked(balance, index)
        if stakes is not None:
            stakes.append(rules.stakes[index])
        if result in WINNING_NUMBERS:
            balance = rules.won(balance, index)
            index = 0
        else:
            index += 1
        balances.append(float(balance))
    return dict(answer=rules.answer(reason, balance), final_balance=float(balance), rounds=len(balances),
                draws_used=len(balances), balances=balances, stop_reason=reason)


class LossRun:
    """What follows from a balance at which a run of losses starts (step 0): `stop_at` losses in a row
    end the play-through (for `reason`, at `last_balance`); a win after j < stop_at losses leaves
    `won[j]`. `staked[j]` is what the first j spins stake."""

    def __init__(self, rules, balance):
        self.won, self.staked = [], [0.0]
        index = 0
        while (reason := rules.stop(balance, index)) is None:
            placed = rules.staked(balance, index)
            self.won.append(rules.won(placed, index))
            self.staked.append(self.staked[-1] + rules.stakes[index])
            balance = placed
            index += 1
        self.stop_at, self.reason, self.last_balance = index, reason, balance
        self.answer = rules.answer(reason, balance)


def sampled_play_throughs(n, rules, rng, win=8 / 37):
    """`n` play-throughs of `rules` over random spins, each won with probability `win`: for each, the
    stop reason, the answer, the final balance, the rounds, the amount staked and the progression's
    starts (runs of losses that stake at least one round: the first, and each after a win).

    The same play as drawing spin by spin, drawn a run of losses at a time: the losses before the next
    win are a geometric count, log(U) / log(1 - win) rounded down for U uniform in (0, 1] (at least k
    with probability (1 - win)**k). A run the play-through stops in leaves its later spins unseen, and
    the next play-through's spins are new ones either way. Each starting balance's run is worked out
    once from the rules, so a play-through costs a few steps rather than one per spin."""
    runs = {}
    log_lose = math.log1p(-win)
    for _ in range(n):
        balance, rounds, staked, starts = rules.start, 0, 0.0, 0
        while True:
            run = runs.get(balance)
            if run is None:
                run = runs[balance] = LossRun(rules, balance)
            starts += run.stop_at > 0
            losses = math.floor(math.log(1.0 - rng.random()) / log_lose)
            if losses >= run.stop_at:
                rounds += run.stop_at
                staked += run.staked[run.stop_at]
                yield run.reason, run.answer, run.last_balance, rounds, staked, starts
                break
            rounds += losses + 1
            staked += run.staked[losses + 1]
            balance = run.won[losses]
