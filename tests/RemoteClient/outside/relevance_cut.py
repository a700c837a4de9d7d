#!/usr/bin/python3
"""Recomputes, with numpy's float32, the ids a remote search shows from the
hits the host sent, and compares them with the ids the client showed.

Reads a JSON list of trials, each with "mode" ("anchor": the cut is the
anchor, or the best finite score, times the relevance; "leading": the leading
hits at or above the first score times the relevance), "relevance" (a double),
"anchor" (float bits or null), "hits" ([id, float bits] pairs in the host's
order) and "shown" (the client's ids). Exits 1 on any disagreement.
"""

import json
import sys

import numpy as np


def floats(bits):
    return np.array(bits, dtype=np.uint32).view(np.float32)


def expected(trial):
    ids = [hit[0] for hit in trial["hits"]]
    scores = floats([hit[1] for hit in trial["hits"]])
    relevance = np.float32(trial["relevance"])
    assert isinstance(relevance, np.float32)
    finite = np.isfinite(scores)
    if trial["mode"] == "anchor":
        if trial["anchor"] is not None:
            anchor = floats([trial["anchor"]])[0]
        elif finite.any():
            anchor = scores[finite].max()
        else:
            return []
        if not anchor > 0:
            return []
        cut = anchor * relevance
        assert cut.dtype == np.float32
        return [i for i, score, ok in zip(ids, scores, finite) if ok and score >= cut]
    if not ids or not finite[0] or not scores[0] > 0:
        return []
    cut = scores[0] * relevance
    assert cut.dtype == np.float32
    shown = []
    for i, score, ok in zip(ids, scores, finite):
        if not ok or not score >= cut:
            break
        shown.append(i)
    return shown


def main():
    with open(sys.argv[1]) as source:
        trials = json.load(source)
    disagreements = 0
    for number, trial in enumerate(trials):
        outside = expected(trial)
        if outside != trial["shown"]:
            disagreements += 1
            print(f"trial {number} ({trial['mode']}, relevance {trial['relevance']!r}): "
                  f"outside {outside}, client {trial['shown']}")
    print(f"{len(trials)} trials, {disagreements} disagreements")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
