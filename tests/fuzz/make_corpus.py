#!/usr/bin/env python3
"""Writes the seed corpus of the receiver's fuzzer into corpus/ (see receive_fuzz.cpp)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def packet(ptype, seq, data, sum_delta=0):
    return bytes([ptype, seq, len(data)]) + bytes(data) + bytes([(sum(data) + sum_delta) & 0xFF])


def segment(data, flags=0):
    out = b""
    while len(data) > 255:  # chained: arrives with the next one
        out += bytes([flags | 4, 255]) + data[:255]
        data, flags = data[255:], 0
    return out + bytes([flags, len(data)]) + data


def word(w):
    return [w & 0xFF, w >> 8]


def file_packets(name, content, mode=1, date=10273):
    p = [packet(0, 0, list(name) + [0])]
    for w in (mode, len(content) >> 8, 0x6000, date):
        p.append(packet(1, len(p), word(w)))
    for i in range(0, len(content), 128):
        p.append(packet(2, len(p) & 127, list(content[i:i + 128])))
    p.append(packet(3, len(p) & 127, []))
    return p


def stream(packets, flags=None):
    flags = flags or {}
    return b"".join(segment(p, flags.get(i, 0)) for i, p in enumerate(packets))


seeds = {
    "binary": stream(file_packets(b"X.TXT", bytes(range(256)) * 2)),
    "text": stream(file_packets(b"A:T.TXT", b"AB\nD\n", mode=0)),
    "empty": stream(file_packets(b"E", b"")),
    "two_files": stream(file_packets(b"S.TXT", b"one") + file_packets(b"S.TXT", b"two")),
    "abort": stream(file_packets(b"X.TXT", b"x" * 300)[:6] + [packet(8, 6, [])]),
    "cancel_packet": stream(file_packets(b"X.TXT", b"x" * 10)[:3] + [packet(7, 3, [])]),
    "key": stream(file_packets(b"K.TXT", b"k" * 400), {6: 2}),
    "line_error": stream(file_packets(b"L.TXT", b"l" * 200), {5: 1}),
    "bad_checksum": stream(file_packets(b"B.TXT", b"b" * 50)[:5] + [packet(2, 5, [1, 2], 1)] +
                           file_packets(b"B.TXT", b"b" * 50)[5:]),
    "repeat_255": stream(file_packets(b"R.TXT", b"r" * 200)[:6] + [packet(1, 5, [9] * 255)] +
                         file_packets(b"R.TXT", b"r" * 200)[6:]),
    "empty_data": stream(file_packets(b"Z.TXT", b"z")[:5] + [packet(2, 5, [])] +
                         file_packets(b"Z.TXT", b"z")[5:]),
    "silence": stream(file_packets(b"Q.TXT", b"q" * 20)[:3] + [b"", b"\x01"] +
                      file_packets(b"Q.TXT", b"q" * 20)[3:]),
}
for i, name in enumerate([b"../X", b"A/B", b"X*", b"A" * 40, b"\xc4.TXT", b"DIR\\X.TXT",
                          b"..", b"x.txt", b"ABCDEFGHIJK:12345678.TX"]):
    seeds["name_%d" % i] = stream(file_packets(name, b"hostile"))

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
