#!/usr/bin/env python3
"""Prints the billing benchmark's JSON output as one table of times against their targets."""
import json
import sys

ROWS = (
    ('open "invoicesBox" (10,000 bills)', 'BM_OpenInvoicesBox', 1000),
    ('home list of a company', 'BM_HomeList', 150),
    ('search keystroke', 'BM_SearchKeystroke', 30),
    ('party summary', 'BM_PartySummary', 100),
    ('save a confirmed 20-line bill', 'BM_SaveConfirmedBill', 50),
)


def main(path):
    with open(path) as f:
        runs = {b['run_name'].split('/')[0]: b for b in json.load(f)['benchmarks']
                if b.get('run_type', 'iteration') == 'iteration'}
    rows = []
    for label, name, target in ROWS:
        b = runs.get(name)
        if not b:
            rows.append((label, 'n/a', f'<= {target} ms', ''))
            continue
        scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[b['time_unit']]
        ms = b['real_time'] * scale
        rows.append((label, f'{ms:.1f} ms', f'<= {target} ms', 'met' if ms <= target else 'MISSED'))
    header = ('billing operation', 'time', 'target', '')
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: '  '.join(str(c).ljust(w) for c, w in zip(r, widths))
    print(line(header))
    print('  '.join('-' * w for w in widths))
    for r in rows:
        print(line(r))


if __name__ == '__main__':
    main(sys.argv[1])
