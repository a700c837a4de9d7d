#!/usr/bin/python3
"""Runs a TorchScript encoder from Python on raw input and writes its output.

Usage: run_reference.py MODEL.pt INPUT OUTPUT KIND
KIND "text": INPUT holds 77 int32 token ids; "image": INPUT holds float32
[3, H, W] values. OUTPUT receives the 512 float32 values of "final_emb_1",
normalised to unit length, little-endian.
"""
import sys

import numpy as np
import torch


def main():
    model = torch.jit.load(sys.argv[1])
    raw = open(sys.argv[2], "rb").read()
    if sys.argv[4] == "text":
        tensor = torch.from_numpy(np.frombuffer(raw, dtype="<i4").copy()).reshape(1, 77)
    else:
        h, w = int(model.image_height), int(model.image_width)
        tensor = torch.from_numpy(np.frombuffer(raw, dtype="<f4").copy()).reshape(1, 3, h, w)
    with torch.no_grad():
        out = model(tensor)["final_emb_1"].float().reshape(-1)
    out = out / out.norm()
    open(sys.argv[3], "wb").write(out.numpy().astype("<f4").tobytes())


if __name__ == "__main__":
    main()
