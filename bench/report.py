#!/usr/bin/env python3
"""Prints the store benchmark's JSON output as one table, each figure as a ratio to the peers
(above 1 means our engine is faster) and, for the open, as a multiple of its limits: reading the
file and checking its CRCs, and the file's size for the memory the open box holds."""
import sys

from bench_results import Results, millis_of, print_table, ratio


def main(path):
    results = Results(path)
    runs, iterations, rate, millis = results, results.iterations, results.rate, results.millis

    def fmt(v, unit):
        return f'{v:,.0f} {unit}' if v else 'n/a'

    rows = []
    for label, op, target in (('puts', 'Put', 'vs LevelDB >= 2x, vs SQLite >= 10x'),
                              ('gets by key', 'Get', '>= 10x both'),
                              ('positional reads', 'GetAt', '')):
        n, l, s = rate(f'BM_{op}_Nestra'), rate(f'BM_{op}_LevelDB'), rate(f'BM_{op}_SQLite')
        rows.append((label, fmt(n, '/s'), fmt(l, '/s'), fmt(s, '/s'), ratio(n, l), ratio(n, s), target))
    n, l, s = millis('BM_Open_Nestra'), millis('BM_Open_LevelDB'), millis('BM_Open_SQLite')
    rows.append(('open + load all', f'{n:.1f} ms' if n else 'n/a', f'{l:.1f} ms' if l else 'n/a',
                 f'{s:.1f} ms' if s else 'n/a', ratio(l, n), ratio(s, n), 'vs LevelDB open + scan >= 2x'))
    floor = millis('BM_ReadAndCrc_Floor')
    rows.append(('read file + check CRCs (floor)', f'{floor:.1f} ms' if floor else 'n/a', '', '',
                 f'open / floor {n / floor:.2f}x' if n and floor else 'n/a', '', 'open <= 4x floor'))
    opened = runs.get('BM_Open_Nestra', {})
    resident, size = opened.get('resident_bytes'), opened.get('file_bytes')
    rows.append(('resident memory after open', f'{resident / 2**20:,.0f} MiB' if resident else 'n/a',
                 f'file {size / 2**20:,.0f} MiB' if size else '', '',
                 f'to file {resident / size:.2f}x' if resident and size else 'n/a', '', '<= 3x file size'))
    m = millis('BM_Open_IntKeyMap')
    rows.append(('open: one map of 1,000,000 int keys', f'{m:.1f} ms' if m else 'n/a', '', '', '', '', '< 1000 ms'))
    for arg, kind in (('0', 'text'), ('1', 'int')):
        b = next((v for v in iterations if v['run_name'].startswith(f'BM_MapRemove_40k/{arg}/')), None)
        r = millis_of(b)
        rows.append((f'1,000 removals, 40,000 {kind} keys', f'{r:.2f} ms' if r else 'n/a', '', '', '', '', 'no index rebuild'))
    i = millis('BM_Open_Invoices')
    inv = runs.get('BM_Open_Invoices', {})
    rows.append(('open: 10,000 invoices with images', f'{i:.1f} ms' if i else 'n/a',
                 f'file {inv["file_bytes"] / 2**20:,.0f} MiB' if inv.get('file_bytes') else '', '',
                 f'memory to file {inv["resident_bytes"] / inv["file_bytes"]:.2f}x' if inv.get('file_bytes') else '', '',
                 '<= 400 ms'))
    invFloor = millis('BM_ReadAndCrc_InvoicesFloor')
    rows.append(('read file + check CRCs (that file)', f'{invFloor:.1f} ms' if invFloor else 'n/a', '', '',
                 f'open / floor {i / invFloor:.2f}x' if i and invFloor else 'n/a', '', 'open <= 4x floor'))
    c, copy = millis('BM_Compact_Nestra'), millis('BM_FileCopy')
    rows.append(('compaction (half superseded)', f'{c:.1f} ms' if c else 'n/a', f'copy {copy:.1f} ms' if copy else 'n/a',
                 '', ratio(copy, c), '', 'vs file copy >= 0.5x'))

    w, boxes = millis('BM_StartToFirstWindow'), millis('BM_OpenCompanyBoxes')
    rows.append(('program start to first window, 10,000 bills', f'{w:.0f} ms' if w else 'n/a',
                 f'boxes {boxes:.0f} ms' if boxes else 'n/a', '',
                 f'to opening the boxes {w / boxes:.2f}x' if w and boxes else 'n/a', '', '<= 2x opening the boxes'))

    header = ('operation', 'Nestra', 'LevelDB', 'SQLite', 'ratio to LevelDB', 'ratio to SQLite', 'target')
    print_table(header, rows)
    print('\nRatios above 1 mean Nestra is faster (rates: ours / peer; times: peer / ours).'
          ' The start-up row runs the program offscreen with nobody signed in (its first window is the sign-in'
          ' screen), timed from its process start; the LevelDB column holds opening its boxes alone in a fresh process.'
          ' For compaction the LevelDB column holds the plain file copy of the same file.'
          ' The floor and memory rows give our figure as a multiple of its limit instead:'
          ' open / floor meets its target at 4x or less, memory / file at 3x or less.')


if __name__ == '__main__':
    main(sys.argv[1])
