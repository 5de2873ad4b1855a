"""Writes a seed corpus: each seed to a file of its name, in the directory
the command line names or else the default one."""
import os
import sys


def write_seeds(seeds, default_directory):
    out = sys.argv[1] if len(sys.argv) > 1 else default_directory
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(seeds), out))
