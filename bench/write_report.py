#!/usr/bin/env python3
"""Prints the write benchmark's JSON output as one table: each of our figures as a ratio to its
floor and to the peers (above 1 means our engine is faster)."""
import sys

from bench_results import Results, print_table, ratio


def main(path):
    results = Results(path)
    rate, millis = results.rate, results.millis

    def fmt(v):
        return f'{v:,.0f}/s' if v else 'n/a'

    rows = []
    n, floor, l = rate('BM_PutNoSync_Nestra'), rate('BM_WriteFloor'), rate('BM_PutNoSync_LevelDB')
    rows.append(('puts, sync off (CPU cost)', fmt(n), fmt(floor), fmt(l), '', ratio(n, floor), ratio(n, l), '',
                 'floor >= 0.5x, LevelDB >= 2x'))
    n, floor, l, s = (rate('BM_PutDurable_Nestra'), rate('BM_WriteSyncFloor'), rate('BM_PutDurable_LevelDB'),
                      rate('BM_PutDurable_SQLite'))
    rows.append(('durable puts, one per turn', fmt(n), fmt(floor), fmt(l), fmt(s), ratio(n, floor), ratio(n, l), ratio(n, s),
                 'floor >= 0.8x, peers >= 1x'))
    n, l, s = rate('BM_Put100Durable_Nestra'), rate('BM_Put100Durable_LevelDB'), rate('BM_Put100Durable_SQLite')
    rows.append(('100 durable puts in one turn', fmt(n), '', fmt(l), fmt(s), '', ratio(n, l), ratio(n, s), 'peers >= 1x'))
    c, copy = millis('BM_Compact_Nestra'), millis('BM_CopySyncFloor')
    rows.append(('compaction (half superseded)', f'{c:.1f} ms' if c else 'n/a', f'{copy:.1f} ms' if copy else 'n/a', '', '',
                 ratio(copy, c), '', '', 'floor >= 0.5x'))
    p, w = millis('BM_PutLarge_Nestra'), millis('BM_WriteLargeFloor')
    rows.append(('one put of a 40 MB value', f'{p:.1f} ms' if p else 'n/a', f'{w:.1f} ms' if w else 'n/a', '', '',
                 ratio(w, p), '', '', ''))

    header = ('operation', 'Nestra', 'floor', 'LevelDB', 'SQLite', 'to floor', 'to LevelDB', 'to SQLite', 'target')
    print_table(header, rows)
    print('\nRatios above 1 mean Nestra is faster (rates: ours / other; times: other / ours). Floors: one write()'
          ' of a prepared frame per record; the same plus fdatasync; a copy of the live bytes with an fsync; one write() of the large value\'s'
          ' prepared frame. The durable rows put new keys throughout, so no compaction joins them.')


if __name__ == '__main__':
    main(sys.argv[1])
