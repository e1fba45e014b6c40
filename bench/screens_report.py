#!/usr/bin/env python3
"""Prints the product and ledger screens benchmark's JSON output as one table of times against
their targets, the service reads also against their floor (a walk over the box's values)."""
import sys

from bench_results import Results, print_table

# (label, benchmark, target in ms, floor or None)
ROWS = (
    ('product screen, 5,000 products: first paint', 'BM_ProductScreenFirstPaint', 100, None),
    ('product search keystroke', 'BM_ProductSearchKeystroke', 20, None),
    ('getProducts, 5,000 products', 'BM_GetProducts', None, None),
    ('ledger screen, 100,000 events: first paint', 'BM_LedgerScreenFirstPaint', 150, 'BM_WalkLedger'),
    ('getCompanyLedger, 100,000 events', 'BM_GetCompanyLedger', None, 'BM_WalkLedger'),
    ('floor: walk over the ledger, one key each', 'BM_WalkLedger', None, None),
)


def main(path):
    runs = Results(path)
    rows = []
    for label, name, target, floor in ROWS:
        ms = runs.millis(name)
        if ms is None:
            rows.append((label, 'n/a', '', '', ''))
            continue
        against = f'{ms / runs.millis(floor):.1f}x the walk' if floor and runs.get(floor) else ''
        goal = f'<= {target} ms' if target else ''
        verdict = ('met' if ms <= target else 'MISSED') if target else ''
        rows.append((label, f'{ms:.1f} ms', against, goal, verdict))
    print_table(('screen step', 'time', 'against the floor', 'target', ''), rows)


if __name__ == '__main__':
    main(sys.argv[1])
