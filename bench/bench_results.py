"""Reading a Google Benchmark JSON file and printing a table: what the report scripts share."""
import json

_SCALE = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}


class Results:
    """The iteration runs of one benchmark output, by run name without its arguments."""

    def __init__(self, path):
        with open(path) as f:
            self.iterations = [b for b in json.load(f)['benchmarks'] if b.get('run_type', 'iteration') == 'iteration']
        self.runs = {b['run_name'].split('/')[0]: b for b in self.iterations}

    def get(self, name, default=None):
        return self.runs.get(name, default)

    def rate(self, name):
        b = self.runs.get(name)
        return b.get('items_per_second') if b else None

    def millis(self, name):
        return millis_of(self.runs.get(name))


def millis_of(run):
    return run['real_time'] * _SCALE[run['time_unit']] if run else None


def ratio(a, b):
    return f'{a / b:.2f}x' if a and b else 'n/a'


def print_table(header, rows):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: '  '.join(str(c).ljust(w) for c, w in zip(r, widths))
    print(line(header))
    print('  '.join('-' * w for w in widths))
    for r in rows:
        print(line(r))
