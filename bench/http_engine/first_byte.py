#!/usr/bin/env python3
"""Runs one benchmark command and records when its first byte of the file reached the disk.

    first_byte.py OUT_DIR PREFIX_HEX RESULT_FILE COMMAND [ARG...]

The command is started with its argument vector (no shell). Every 5 ms the files in OUT_DIR
are looked at: the first moment one of them begins with the source's first bytes (PREFIX_HEX,
16 bytes as hex digits; a preallocated file is all zeros until then) is written to RESULT_FILE
in seconds since the start, or "-" when it was never seen. Exits with the command's status.
"""
import os
import subprocess
import sys
import time


def begins_with(path, prefix):
    try:
        with open(path, "rb") as f:
            return f.read(len(prefix)) == prefix
    except OSError:
        return False


def main():
    out_dir, prefix_hex, result_file = sys.argv[1:4]
    command = sys.argv[4:]
    prefix = bytes.fromhex(prefix_hex)
    began = time.monotonic()
    child = subprocess.Popen(command)
    first = None
    while child.poll() is None:
        if first is None:
            try:
                names = os.listdir(out_dir)
            except OSError:
                names = []
            for name in names:
                if begins_with(os.path.join(out_dir, name), prefix):
                    first = time.monotonic() - began
                    break
        time.sleep(0.005)
    with open(result_file, "w") as f:
        f.write("-" if first is None else f"{first:.3f}")
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
