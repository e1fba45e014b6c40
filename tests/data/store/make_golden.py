#!/usr/bin/env python3
"""Writes the golden box files of this folder from the file format alone (struct + zlib.crc32),
independently of the C++ writer. Run it from anywhere: python3 make_golden.py"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(n):
    return struct.pack('<I', n)


def f64(x):
    return struct.pack('<d', x)


def key(k):
    if isinstance(k, int):
        return b'\x00' + u32(k)
    b = k.encode('utf-8')
    assert len(b) <= 255
    return b'\x01' + bytes([len(b)]) + b


def text(s):
    b = s.encode('utf-8')
    return u32(len(b)) + b


# Value encodings: each helper returns typeId + payload.
def null(): return b'\x00'
def int_(n): return b'\x01' + f64(float(n))          # nearest binary64
def double(x): return b'\x02' + f64(x)
def bool_(v): return b'\x03' + bytes([1 if v else 0])
def string(s): return b'\x04' + text(s)
def bytes_(bs): return b'\x05' + u32(len(bs)) + bytes(bs)
def int_list(xs): return b'\x06' + u32(len(xs)) + b''.join(f64(float(x)) for x in xs)
def double_list(xs): return b'\x07' + u32(len(xs)) + b''.join(f64(x) for x in xs)
def bool_list(xs): return b'\x08' + u32(len(xs)) + bytes(1 if x else 0 for x in xs)
def string_list(xs): return b'\x09' + u32(len(xs)) + b''.join(text(x) for x in xs)
def list_(encoded): return b'\x0a' + u32(len(encoded)) + b''.join(encoded)
def map_(pairs): return b'\x0b' + u32(len(pairs)) + b''.join(k + v for k, v in pairs)


def ref_list(box, keys):
    name = box.encode('latin-1')
    return b'\x0c' + u32(len(keys)) + bytes([len(name)]) + name + b''.join(key(k) for k in keys)


def local_dt(ms): return b'\x10' + f64(float(ms))
def big_int(s): return b'\x11' + bytes([len(s)]) + s.encode('ascii')
def dt(ms, utc): return b'\x12' + f64(float(ms)) + bytes([1 if utc else 0])


def frame(k, value=None):
    body = key(k) + (value if value is not None else b'')
    length = 4 + len(body) + 4
    head = u32(length) + body
    return head + u32(zlib.crc32(head) & 0xFFFFFFFF)


# One frame per case, the case name as key. The C++ test builds the same values in the same order.
ALL_TYPES = [
    ('null', null()),
    ('int', int_(42)),
    ('intNegative', int_(-7)),
    ('intBeyond2p53', int_(2**53 + 1)),   # comes back as 2^53
    ('double', double(3.5)),
    ('boolTrue', bool_(True)),
    ('boolFalse', bool_(False)),
    ('string', string('h\u00e9llo \u20b9 \u0915')),
    ('bytes', bytes_([0, 1, 255])),
    ('intList', int_list([1, 2])),
    ('doubleList', double_list([1.5, -2.0])),
    ('boolList', bool_list([True, False, True])),
    ('stringList', string_list(['a', '\u092c'])),
    ('emptyStringList', string_list([])),
    ('list', list_([int_(1), string('x'), null()])),
    ('untypedInts', list_([int_(1), int_(2)])),
    ('map', map_([(string('a'), int_(1)), (int_(2), bool_list([True]))])),
    ('mapUntypedList', map_([(string('a'), int_(1)), (int_(2), list_([bool_(True)]))])),
    ('refList', ref_list('otherBox', [1, 'k'])),
    ('localDateTime', local_dt(1700000000123)),
    ('bigInt', big_int('-123456789012345678901234567890')),
    ('utcDateTime', dt(1700000000123, True)),
    ('dateTimeMinus1us', dt(-1, False)),
]

LONG_KEY = '\u092c' * 85  # 255 bytes of UTF-8

COMPANY_1 = map_([(string('name'), string('Acme Traders')), (string('gstin'), string('27AAACA1234A1Z5')),
                  (string('active'), bool_(True)), (string('balance'), double(1250.75)),
                  (string('items'), list_([int_(1), int_(2)]))])
COMPANY_2 = map_([(string('name'), string('Acme Traders Pvt Ltd')), (string('gstin'), string('27AAACA1234A1Z5')),
                  (string('active'), bool_(False))])

SCRIPTED = [
    ('company', COMPANY_1),         # 0: superseded by 4
    (0, string('zero')),            # 1: deleted by 6
    (4294967295, double(3.25)),     # 2: live
    (LONG_KEY, bool_(True)),        # 3: live
    ('company', COMPANY_2),         # 4: live
    (7, string('seven')),           # 5: deleted by 8
    (0, None),                      # 6: deletion
    (1, int_list([5])),             # 7: live
    (7, None),                      # 8: deletion
]
LIVE = [2, 3, 4, 7]


def main():
    with open(os.path.join(HERE, 'all_types.bin'), 'wb') as f:
        f.write(b''.join(frame(k, v) for k, v in ALL_TYPES))
    frames = [frame(k, v) for k, v in SCRIPTED]
    with open(os.path.join(HERE, 'scripted.bin'), 'wb') as f:
        f.write(b''.join(frames))
    with open(os.path.join(HERE, 'scripted_compacted.bin'), 'wb') as f:
        f.write(b''.join(frames[i] for i in LIVE))
    offsets, pos = [], 0
    for fr in frames:
        offsets.append((pos, len(fr)))
        pos += len(fr)
    print('scripted.bin frames (offset, length):', offsets)


if __name__ == '__main__':
    main()
