#!/usr/bin/python3
"""Writes tiny TorchScript encoders with the interface the application loads.

Usage: make-tiny-clip-model.py OUTPUT_FOLDER

OUTPUT_FOLDER/good holds mobileclip_s2_image.pt and mobileclip_s2_text.pt:
  image: forward(image) on float32 [N, 3, H, W], RGB in 0..1, with integer
         attributes image_height and image_width; returns {"final_emb_1": [N, 512]}.
  text:  forward(text) on int32 [1, 77] token ids; returns {"final_emb_1": [1, 512]}.
Real model files have the same form. The weights are random with a fixed seed.
Further folders hold broken variants for tests: noimage (argument not named
image), nosize (no size attributes), nooutput (no "final_emb_1"), half (float16
outputs) and garbage (not TorchScript at all).
"""
import os
import sys
from typing import Dict

import torch

DIM = 512
SIZE = 64


class ImageEncoder(torch.nn.Module):
    def __init__(self, key: str, half: bool, with_size: bool):
        super().__init__()
        if with_size:
            self.image_height = SIZE
            self.image_width = SIZE
        self.key = key
        self.half_output = half
        self.project = torch.nn.Linear(3 * 8 * 8, DIM)

    def forward(self, image: torch.Tensor) -> Dict[str, torch.Tensor]:
        pooled = torch.nn.functional.adaptive_avg_pool2d(image, (8, 8)).flatten(1)
        centred = pooled - pooled.mean(dim=1, keepdim=True)
        out = self.project(centred * 4.0)
        if self.half_output:
            out = out.half()
        return {self.key: out}


class PixelsEncoder(ImageEncoder):
    def forward(self, pixels: torch.Tensor) -> Dict[str, torch.Tensor]:
        pooled = torch.nn.functional.adaptive_avg_pool2d(pixels, (8, 8)).flatten(1)
        return {self.key: self.project(pooled)}


class TextEncoder(torch.nn.Module):
    def __init__(self, key: str, half: bool):
        super().__init__()
        self.key = key
        self.half_output = half
        self.table = torch.nn.Embedding(1024, 32)
        self.project = torch.nn.Linear(32, DIM)

    def forward(self, text: torch.Tensor) -> Dict[str, torch.Tensor]:
        ids = text.long()
        mask = (ids != 0).float().unsqueeze(-1)
        vectors = self.table(ids % 1024) * mask
        summed = vectors.sum(dim=1) / mask.sum(dim=1).clamp(min=1.0)
        out = self.project(summed)
        if self.half_output:
            out = out.half()
        return {self.key: out}


def save(folder, image, text):
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(image).save(os.path.join(folder, "mobileclip_s2_image.pt"))
    torch.jit.script(text).save(os.path.join(folder, "mobileclip_s2_text.pt"))


def seeded(make):
    torch.manual_seed(20240611)
    return make()


def main():
    root = sys.argv[1]
    good_image = seeded(lambda: ImageEncoder("final_emb_1", False, True))
    good_text = seeded(lambda: TextEncoder("final_emb_1", False))
    save(os.path.join(root, "noimage"), seeded(lambda: PixelsEncoder("final_emb_1", False, True)), good_text)
    save(os.path.join(root, "nosize"), seeded(lambda: ImageEncoder("final_emb_1", False, False)), good_text)
    save(os.path.join(root, "nooutput"), seeded(lambda: ImageEncoder("embedding", False, True)),
         seeded(lambda: TextEncoder("embedding", False)))
    save(os.path.join(root, "half"), seeded(lambda: ImageEncoder("final_emb_1", True, True)),
         seeded(lambda: TextEncoder("final_emb_1", True)))
    garbage = os.path.join(root, "garbage")
    os.makedirs(garbage, exist_ok=True)
    for name in ("mobileclip_s2_image.pt", "mobileclip_s2_text.pt"):
        with open(os.path.join(garbage, name), "wb") as out:
            out.write(b"not a model" * 100)
    # The good pair last: the build waits for these two files.
    save(os.path.join(root, "good"), good_image, good_text)


if __name__ == "__main__":
    main()
