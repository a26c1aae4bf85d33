"""Simulated host: the strategy's own words and numbers that the host reads, acts on and shows.

The bet options by name and by the number the rules take, the reasons the
replay of the rules (Velmar_Trune_Odds.play_through) gives for play stopping,
and the endings of the exact odds with the host's name for each.
"""

STRATEGY_NAME = "Velmar Trune"
OPTION_NUMBERS = {"option 1": 1, "option 2": 2}     # the bet options, as the replay numbers them
BOTH_OPTIONS = "options 1 and 2"                    # an answer for the two side by side (`odds --option both`)
# What the table limit (--max-bet) is compared with, for both options.
LIMIT_COMPARED = ("a quarter of each round's stake, rounded to cents: twice the stake on each number with option 1, "
                  "the stake on each split with option 2")
WATCHED_NUMBERS = frozenset({8, 11, 17, 20, 27, 30, 31, 34})    # the strategy's numbers, which the table scan watches

# The replay's stop reasons the host acts on.
GOAL_REACHED = "goal reached"
OVER_BALANCE = "stake larger than the balance"
PROGRESSION_END = "progression ran out"
DRAWS_RAN_OUT = "draws ran out"
LOSS_LIMIT = "loss limit"
TABLE_LIMIT = "table limit"

# The exact odds' endings: the answer's key and the host's name for it.
ENDINGS = [("p_goal", "goal reached"), ("p_loss_limit", "loss limit"),
           ("p_progression_end", "progression end"), ("p_table_limit", "table limit")]
