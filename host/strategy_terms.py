"""Simulated host: the strategy's own words and numbers that the host reads, acts on and shows.

The bet options by name and by the number the rules take, the reasons the
replay of the rules (Velmar_Trune_Odds.play_through) gives for play stopping,
and the endings of the exact odds with the host's name for each.
"""

STRATEGY_NAME = "Velmar Trune"
OPTION_NUMBERS = {"option 1": 1, "option 2": 2}     # the bet options, as the replay numbers them

# The replay's stop reasons the host acts on.
PROGRESSION_END = "progression ran out"
DRAWS_RAN_OUT = "draws ran out"
LOSS_LIMIT = "loss limit"
TABLE_LIMIT = "table limit"

# The exact odds' endings: the answer's key and the host's name for it.
ENDINGS = [("p_goal", "goal reached"), ("p_loss_limit", "loss limit"),
           ("p_progression_end", "progression end"), ("p_table_limit", "table limit")]
