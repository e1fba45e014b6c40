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
    ('final confirm of a 20-line bill', 'BM_ConfirmBill', None),
)

# Reads set against their floor in the same run: a walk over the box's values.
FLOOR = 'BM_WalkInvoices'
OVER_FLOOR = ('BM_HomeList', 'BM_HomeListAgain', 'BM_PartySummary', 'BM_PartySummaryAgain')
# The home screen's steps set against the same screen opened with nothing to list.
EMPTY_SCREEN = 'BM_OpenEmptyHomeScreen'
OVER_EMPTY_SCREEN = ('BM_OpenHomeScreen', 'BM_HomeFirstPartyTab', 'BM_HomePartyTab', 'BM_HomePartyKeystroke')
# The stock operations set against their floor, measured beside the confirm in the same
# iterations: the confirm's records written durably with one putAll per box (target: within 2x),
# and all of them in one putAll into one box.
CONFIRM = 'BM_ConfirmBill'
PUT_ALL = 'putAllMs'
ONE_PUT_ALL = 'onePutAllMs'
OVER_PUT_ALL = ('BM_SaveConfirmedBill', 'BM_ConfirmBill')
PUT_ALL_TARGET = 2.0


def main(path):
    runs = Results(path)
    confirm = runs.get(CONFIRM)
    put_all = confirm.get(PUT_ALL) if confirm else None
    rows = []
    for label, name, target in ROWS:
        b = runs.get(name)
        target_text = f'<= {target} ms' if target else f'<= {PUT_ALL_TARGET:.0f}x the putAll'
        if not b:
            rows.append((label, 'n/a', '', target_text, ''))
            continue
        ms = runs.millis(name)
        ratio = ''
        if name in OVER_FLOOR and runs.get(FLOOR):
            ratio = f'{ms / runs.millis(FLOOR):.1f}x the walk'
        elif name in OVER_EMPTY_SCREEN and runs.get(EMPTY_SCREEN):
            ratio = f'{ms / runs.millis(EMPTY_SCREEN):.1f}x the empty screen'
        elif name in OVER_PUT_ALL and put_all:
            ratio = f'{ms / put_all:.1f}x the putAll'
        if target:
            met = ms <= target
        else:
            met = put_all and ms <= PUT_ALL_TARGET * put_all
        rows.append((label, f'{ms:.1f} ms', ratio, target_text, 'met' if met else 'MISSED'))
    if runs.get(FLOOR):
        rows.append(('floor: walk over the values, one key each', f'{runs.millis(FLOOR):.1f} ms', '1.0x', '', ''))
    if runs.get(EMPTY_SCREEN):
        rows.append(('peer: home screen with nothing to list', f'{runs.millis(EMPTY_SCREEN):.1f} ms', '1.0x', '', ''))
    if put_all:
        rows.append(("floor: a confirm's records, one putAll per box", f'{put_all:.1f} ms', '1.0x', '', ''))
        one = confirm.get(ONE_PUT_ALL)
        rows.append(("floor: a confirm's records, one putAll in one box", f'{one:.1f} ms', f'{one / put_all:.1f}x', '', ''))
    header = ('billing operation', 'time', 'against the floor', 'target', '')
    print_table(header, rows)


if __name__ == '__main__':
    main(sys.argv[1])
