"""Stand-in for the host's table-automation module (minimal)."""


def get_base_units(casino, table, currency):
    return [0.1, 0.2, 0.5, 1, 2, 5]
