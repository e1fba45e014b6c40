#!/usr/bin/env python3
"""Prints the store benchmark's JSON output as one table, each figure as a ratio to the peers
(above 1 means our engine is faster)."""
import json
import sys


def main(path):
    with open(path) as f:
        runs = {b['run_name'].split('/')[0]: b for b in json.load(f)['benchmarks'] if b.get('run_type', 'iteration') == 'iteration'}

    def rate(name):
        b = runs.get(name)
        return b.get('items_per_second') if b else None

    def millis(name):
        b = runs.get(name)
        if not b:
            return None
        scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[b['time_unit']]
        return b['real_time'] * scale

    def ratio(a, b):
        return f'{a / b:.2f}x' if a and b else 'n/a'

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
                 f'{s:.1f} ms' if s else 'n/a', ratio(l, n), ratio(s, n), 'vs LevelDB open + scan >= 1x'))
    c, copy = millis('BM_Compact_Nestra'), millis('BM_FileCopy')
    rows.append(('compaction (half superseded)', f'{c:.1f} ms' if c else 'n/a', f'copy {copy:.1f} ms' if copy else 'n/a',
                 '', ratio(copy, c), '', 'vs file copy >= 0.5x'))

    header = ('operation', 'Nestra', 'LevelDB', 'SQLite', 'ratio to LevelDB', 'ratio to SQLite', 'target')
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: '  '.join(str(c).ljust(w) for c, w in zip(r, widths))
    print(line(header))
    print('  '.join('-' * w for w in widths))
    for r in rows:
        print(line(r))
    print('\nRatios above 1 mean Nestra is faster (rates: ours / peer; times: peer / ours).'
          ' For compaction the LevelDB column holds the plain file copy of the same file.')


if __name__ == '__main__':
    main(sys.argv[1])
