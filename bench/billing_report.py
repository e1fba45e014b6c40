#!/usr/bin/env python3
"""Prints the billing benchmark's JSON output as one table of times against their targets."""
import sys

from bench_results import Results, print_table

ROWS = (
    ('open "invoicesBox" (10,000 bills)', 'BM_OpenInvoicesBox', 400),
    ('home list of a company', 'BM_HomeList', 150),
    ('home list after one changed bill', 'BM_HomeListAgain', 150),
    ('first search keystroke', 'BM_FirstSearchKeystroke', 30),
    ('search keystroke', 'BM_SearchKeystroke', 30),
    ('party summary', 'BM_PartySummary', 100),
    ('party summary again (a keystroke)', 'BM_PartySummaryAgain', 100),
    ('home screen: open and first paint', 'BM_OpenHomeScreen', 50),
    ('home screen: first party tab and paint', 'BM_HomeFirstPartyTab', 50),
    ('home screen: switch tab and paint', 'BM_HomePartyTab', 50),
    ('home screen: party keystroke and paint', 'BM_HomePartyKeystroke', 50),
    ('save a confirmed 20-line bill', 'BM_SaveConfirmedBill', 50),
)

# Reads set against their floor in the same run: a walk over the box's values.
FLOOR = 'BM_WalkInvoices'
OVER_FLOOR = ('BM_HomeList', 'BM_HomeListAgain', 'BM_PartySummary', 'BM_PartySummaryAgain')
# The home screen's steps set against the same screen opened with nothing to list.
EMPTY_SCREEN = 'BM_OpenEmptyHomeScreen'
OVER_EMPTY_SCREEN = ('BM_OpenHomeScreen', 'BM_HomeFirstPartyTab', 'BM_HomePartyTab', 'BM_HomePartyKeystroke')


def main(path):
    runs = Results(path)
    rows = []
    for label, name, target in ROWS:
        b = runs.get(name)
        if not b:
            rows.append((label, 'n/a', '', f'<= {target} ms', ''))
            continue
        ms = runs.millis(name)
        ratio = ''
        if name in OVER_FLOOR and runs.get(FLOOR):
            ratio = f'{ms / runs.millis(FLOOR):.1f}x the walk'
        elif name in OVER_EMPTY_SCREEN and runs.get(EMPTY_SCREEN):
            ratio = f'{ms / runs.millis(EMPTY_SCREEN):.1f}x the empty screen'
        rows.append((label, f'{ms:.1f} ms', ratio, f'<= {target} ms', 'met' if ms <= target else 'MISSED'))
    if runs.get(FLOOR):
        rows.append(('floor: walk over the values, one key each', f'{runs.millis(FLOOR):.1f} ms', '1.0x', '', ''))
    if runs.get(EMPTY_SCREEN):
        rows.append(('peer: home screen with nothing to list', f'{runs.millis(EMPTY_SCREEN):.1f} ms', '1.0x', '', ''))
    header = ('billing operation', 'time', 'against the floor', 'target', '')
    print_table(header, rows)


if __name__ == '__main__':
    main(sys.argv[1])
