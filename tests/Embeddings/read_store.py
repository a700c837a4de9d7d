#!/usr/bin/python3
"""Reads a vector store file with numpy and compares it with the expected rows.

Usage: read_store.py STORE_FILE EXPECTED_FILE KIND
KIND is "base" or "delta". EXPECTED_FILE holds n (int64), d (int64), then n
int64 ids and n*d float16 values, all little-endian, in the order the store
must hold them. Prints "ok" or what differs; exit status 0 only for "ok".
"""
import sys

import numpy as np


def main():
    store = open(sys.argv[1], "rb").read()
    expected = open(sys.argv[2], "rb").read()
    kind = sys.argv[3]
    n, d = np.frombuffer(expected[:16], dtype="<i8")
    ids = np.frombuffer(expected[16:16 + 8 * n], dtype="<i8")
    vectors = np.frombuffer(expected[16 + 8 * n:], dtype="<f2").reshape(n, d)

    head_n = np.frombuffer(store[0:8], dtype="<i8")[0]
    head_d = np.frombuffer(store[8:12], dtype="<i4")[0]
    tag = np.frombuffer(store[12:16], dtype="<i4")[0]
    problems = []
    if head_n != n or head_d != d:
        problems.append(f"header n={head_n} d={head_d}, expected n={n} d={d}")
    if len(store) != 16 + 8 * n + 2 * n * d:
        problems.append(f"length {len(store)}")
    if kind == "delta" and tag != 0:
        problems.append(f"delta third field {tag}")
    if not problems:
        got_ids = np.frombuffer(store[16:16 + 8 * n], dtype="<i8")
        got_vectors = np.frombuffer(store[16 + 8 * n:], dtype="<f2").reshape(n, d)
        if not np.array_equal(got_ids, ids):
            problems.append("ids differ")
        if not np.array_equal(got_vectors.view("<u2"), vectors.view("<u2")):
            problems.append("vectors differ")
        rebuilt = np.concatenate([np.frombuffer(store[:16], dtype=np.uint8), got_ids.view(np.uint8),
                                  got_vectors.reshape(-1).view(np.uint8)]).tobytes()
        if rebuilt != store:
            problems.append("bytes differ")
    print("ok" if not problems else "; ".join(problems))
    sys.exit(0 if not problems else 1)


if __name__ == "__main__":
    main()
