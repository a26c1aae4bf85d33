"""The host's exact-odds commands, over Velmar_Trune_Odds.

    dev/run odds [amounts] [--option N] [--max-bet AMOUNT] [--json]
        the probability of each ending, the expected loss per session and the
        expected spins, with a bar chart (SVG) of the endings
    dev/run best-unit --exact [amounts]
        the casino's chips ranked by their exact chance of reaching the goal

Part of the simulated host: the command line (velmar_host.py) registers the
commands and hands each runner the odds function; results go to `out`.
"""

import datetime
import json
import os
from xml.sax.saxutils import escape

import Rotamat
from file_writes import replace_file

ENDINGS = [("p_goal", "goal reached", "#2e7d32"), ("p_loss_limit", "loss limit", "#c62828"),
           ("p_progression_end", "progression end", "#6a1b9a"), ("p_table_limit", "table limit", "#ef6c00")]


def option_number(option):
    return 1 if option == "option 1" else 2


def expected_loss(args, answer):
    """What a session costs on average: the start minus the expected final balance."""
    return round(args.balance, 2) - answer["expected_final_balance"]


# ------------------------------------------------------------------- odds

def run_odds(args, out, chart_folder, odds):
    """Prints the odds; saves their chart in `chart_folder` (None: no chart) and gives its path."""
    answer = odds(args.base_unit, args.balance, args.goal, args.max_loss, option_number(args.option), args.max_bet)
    if args.json:
        print(json.dumps(answer), file=out)
        return None
    limit = "no table limit" if args.max_bet is None else f"table limit {args.max_bet} a position"
    print(f"exact odds: {args.option}, base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
          f"loss limit {args.max_loss}, {limit}", file=out)
    for key, label, _ in ENDINGS:
        print(f"  {label + ':':<17}{answer[key] * 100:9.4f} %", file=out)
    loss = expected_loss(args, answer)
    print(f"expected loss per session: {loss:.4f} (final balance {answer['expected_final_balance']:.4f} "
          f"on average)", file=out)
    print(f"expected spins: {answer['expected_spins']:.2f}", file=out)
    return None if chart_folder is None else save_chart(chart_folder, args, answer)


def chart_svg(title, answer):
    """A bar per ending, its length the ending's probability."""
    width, left, bar_width, row = 560, 130, 330, 34
    height = 60 + row * len(ENDINGS)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="13">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="12" y="24" font-size="14" font-weight="bold">{escape(title)}</text>']
    for i, (key, label, colour) in enumerate(ENDINGS):
        y = 44 + i * row
        p = answer[key]
        out.append(f'<text x="12" y="{y + 16}">{escape(label)}</text>')
        out.append(f'<rect x="{left}" y="{y}" width="{bar_width}" height="22" fill="#eeeeee"/>')
        out.append(f'<rect class="ending" data-ending="{key}" x="{left}" y="{y}" width="{p * bar_width:.2f}" '
                   f'height="22" fill="{colour}"/>')
        out.append(f'<text x="{left + bar_width + 8}" y="{y + 16}">{p * 100:.2f} %</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def save_chart(folder, args, answer):
    folder.mkdir(parents=True, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    path = folder / f"odds-{stamp}.svg"
    n = 1
    while os.path.lexists(path):
        n += 1
        path = folder / f"odds-{stamp}-{n}.svg"
    title = (f"Velmar Trune, {args.option}: base unit {args.base_unit}, balance {args.balance}, "
             f"goal {args.goal}, loss limit {args.max_loss}")
    replace_file(path, chart_svg(title, answer))
    return path


# -------------------------------------------------------------- best unit

def run_best_unit_exact(args, out, odds):
    """The chips the host offers, ranked by exact p_goal (the host's order
    among equals), each with its expected loss; a chip larger than the goal,
    the balance or the loss limit does not fit, as in the strategy's search."""
    units = Rotamat.get_base_units(args.casino, args.table, args.currency)
    ranked, left_out = [], []
    for unit in units:
        if unit <= args.goal and unit <= args.balance and unit <= args.max_loss:
            ranked.append((unit, odds(unit, args.balance, args.goal, args.max_loss)))
        else:
            left_out.append(unit)
    ranked.sort(key=lambda item: -item[1]["p_goal"])
    if not ranked:
        print(f"no base unit fits these amounts ({', '.join(str(u) for u in left_out)} offered)", file=out)
        return 0
    print(f"exact odds by base unit (option 1, balance {args.balance}, goal {args.goal}, "
          f"loss limit {args.max_loss}):", file=out)
    print(f"  {'rank':>4}  {'base unit':>9}  {'chance of goal':>14}  {'expected loss':>13}  {'spins':>8}", file=out)
    for rank, (unit, answer) in enumerate(ranked, 1):
        print(f"  {rank:>4}  {unit:>9}  {answer['p_goal'] * 100:12.4f} %  {expected_loss(args, answer):13.4f}  "
              f"{answer['expected_spins']:8.2f}", file=out)
    if left_out:
        print(f"  too large for these amounts: {', '.join(str(u) for u in left_out)}", file=out)
    unit, answer = ranked[0]
    print(f"best base unit: {unit} {args.currency} ({answer['p_goal'] * 100:.4f}% chance of reaching the goal, "
          f"expected loss {expected_loss(args, answer):.4f})", file=out)
    return 0
