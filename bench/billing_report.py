#!/usr/bin/env python3
"""Prints the billing benchmark's JSON output as one table of times against their targets."""
import sys

from bench_results import Results, print_table

ROWS = (
    ('open "invoicesBox" (10,000 bills)', 'BM_OpenInvoicesBox', 400),
    ('home list of a company', 'BM_HomeList', 150),
    ('search keystroke', 'BM_SearchKeystroke', 30),
    ('party summary', 'BM_PartySummary', 100),
    ('save a confirmed 20-line bill', 'BM_SaveConfirmedBill', 50),
)


def main(path):
    runs = Results(path)
    rows = []
    for label, name, target in ROWS:
        b = runs.get(name)
        if not b:
            rows.append((label, 'n/a', f'<= {target} ms', ''))
            continue
        ms = runs.millis(name)
        rows.append((label, f'{ms:.1f} ms', f'<= {target} ms', 'met' if ms <= target else 'MISSED'))
    home = runs.get('BM_OpenHomeScreen')
    if home and 'loop_blocked_ms' in home:
        ms = home['loop_blocked_ms']
        rows.append(('opening the home screen: longest stall', f'{ms:.1f} ms', '<= 50 ms', 'met' if ms <= 50 else 'MISSED'))
    else:
        rows.append(('opening the home screen: longest stall', 'n/a', '<= 50 ms', ''))
    header = ('billing operation', 'time', 'target', '')
    print_table(header, rows)
    listing = runs.millis('BM_HomeList')
    if home and 'loop_blocked_ms' in home and listing:
        print(f'\n(opening the home screen holds the loop {home["loop_blocked_ms"] / listing:.2f}x the time the home list'
              ' takes alone in the same run)')


if __name__ == '__main__':
    main(sys.argv[1])
