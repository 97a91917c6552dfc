#!/usr/bin/env python3
"""Writes random firmware image files under the names the utility looks for.

For a simulator profile (which product family and brand the appliance reports) and a
keyboard language, picks the application, settings, graphics chip and subsystem image names
from the product line's catalogue and fills each file with random bytes. Prints one line per
file: "<kind> <file name> <size>" (kind: app, settings, graphics, subsystem).
"""
import argparse
import os
import random
import sys

LANGUAGES = ["english", "french", "german", "danish", "dutch", "spanish", "italian", "japanese",
             "portuguese"]
BLOCK = 128
FULL_IMAGE = 389120  # the utility's image buffer


def app(n):
    return f"52085{n:02d}.bin" if n else ""


def row(*labels):
    return [app(n) for n in labels]


_ = 0
APP_DEFAULT = {
    0: row(1, 2, 3, _, 4, 5, 6, 7, _),
    2: row(8, 9, 10, 11, 12, 13, 14, 15, 16),
    4: row(17, 18, 19, 20, 21, 22, 23, 24, 25),
    6: row(26, 27, 28, _, _, 29, 30, 31, _),
    9: row(32, _, _, _, _, _, _, _, _),
}
APP_FAMILY7 = {0: APP_DEFAULT[0], 2: APP_DEFAULT[2], 3: row(33, 34, 35, _, _, 36, _, _, _),
               6: APP_DEFAULT[6], 9: APP_DEFAULT[9]}
APP_FAMILY8 = {
    2: row(37, 38, 39, 40, _, 41, 42, 43, _),
    3: row(44, 45, 46, 47, _, 48, 49, 50, _),
    4: row(51, 52, 53, 54, _, 55, 56, 57, _),
}
APP_FAMILY9 = row(58, 59, 60, _, _, 61, _, _, _)

GRAPHICS = {"default": {0: 1, 2: 2, 4: 3, 6: 4, 9: 5}, 7: {0: 6, 2: 7, 3: 8, 6: 9, 9: 7},
            8: {2: 10, 3: 10, 4: 10}}
SUBSYSTEM = {"default": {0: 1, 2: 2, 4: 3, 6: 4, 9: 5}, 7: {0: 1, 2: 2, 3: 6, 6: 4, 9: 5},
             8: {2: 7, 4: 8}}
SETTINGS = [f"38612{n:02d}.bin" for n in range(1, 17)]
OLD_PRODUCT_APP = "5208476.bin"

# family the appliance reports (Infineon product ID), brand, version it reports
PROFILES = {"default": (3, 2, (2, 0, 7)), "family7": (7, 2, (2, 0, 7)), "family8": (8, 2, (2, 0, 7)),
            "family9": (9, 2, (2, 0, 7)), "old125": (None, None, (1, 2, 5))}


def image_names(profile, brand, language):
    family, default_brand, _version = PROFILES[profile]
    if profile == "old125":
        # Reports no brand: only the fixed application image and a settings image are sent.
        return {"app": OLD_PRODUCT_APP, "settings": SETTINGS[0]}
    brand = default_brand if brand is None else brand
    if family == 9:
        names = {"app": APP_FAMILY9[language], "graphics": "4301111.bin", "subsystem": "4402209.bin"}
    else:
        table = {7: APP_FAMILY7, 8: APP_FAMILY8}.get(family, APP_DEFAULT)
        key = family if family in (7, 8) else "default"
        graphics = GRAPHICS[key].get(brand)
        subsystem = SUBSYSTEM[key].get(brand)
        names = {"app": table.get(brand, [""] * 9)[language],
                 "graphics": f"43011{graphics:02d}.bin" if graphics else "",
                 "subsystem": f"44022{subsystem:02d}.bin" if subsystem else ""}
    names["settings"] = SETTINGS[0]
    return {kind: name for kind, name in names.items() if name}


def size_arg(text):
    value = int(text, 0)
    if value <= 0 or value > FULL_IMAGE or value % BLOCK:
        raise argparse.ArgumentTypeError(f"size must be a multiple of {BLOCK} up to {FULL_IMAGE}")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profile", default="default", choices=sorted(PROFILES))
    parser.add_argument("--language", default="english", choices=LANGUAGES)
    parser.add_argument("--brand", type=int, choices=range(10), help="brand index (default: the profile's)")
    parser.add_argument("--out", default=".", help="directory to write into (default: current)")
    parser.add_argument("--seed", type=int, help="random seed, for repeatable content")
    parser.add_argument("--app-size", type=size_arg, default=FULL_IMAGE)
    parser.add_argument("--settings-size", type=size_arg, default=8192)
    parser.add_argument("--graphics-size", type=size_arg, default=65536)
    parser.add_argument("--subsystem-size", type=size_arg, default=20480)
    parser.add_argument("--same-version", action="store_true",
                        help="stamp the application with the version the appliance reports, so that "
                             "manufacturing mode finds no update required")
    args = parser.parse_args()

    names = image_names(args.profile, args.brand, LANGUAGES.index(args.language))
    if "app" not in names:
        sys.exit(f"make-sample-images: no application image for {args.profile}, {args.language}")
    sizes = {"app": args.app_size, "settings": args.settings_size, "graphics": args.graphics_size,
             "subsystem": args.subsystem_size}
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    version = PROFILES[args.profile][2]
    for kind in ("app", "settings", "graphics", "subsystem"):
        if kind not in names:
            continue
        content = bytearray(rng.randbytes(sizes[kind]))
        if kind == "app":
            # Bytes 12..14 carry the image's version, compared in manufacturing mode.
            stamp = version if args.same_version else (version[0], version[1] + 1, 0)
            content[12:15] = bytes(stamp)
        with open(os.path.join(args.out, names[kind]), "wb") as file:
            file.write(content)
        print(kind, names[kind], sizes[kind])


if __name__ == "__main__":
    main()
