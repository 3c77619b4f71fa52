#!/usr/bin/env python3
"""Finds look-up tables for the chunk decoder's vector blocks.

    /usr/bin/python3 tools/base64-hash-tables.py

The decoder gives each byte b, with low nibble l and high nibble h, the value

    b + roll[low[l] ^ high[h]]   (mod 256)

where every look-up is pshufb's: an index of 0x80 or more gives 0, and the
look-up by low nibble takes the byte itself as its index. The tables must
give each of the 64 symbols its value and every other byte a value of 64 or
more. This script asks the Z3 solver (python3-z3; scripts/setup.sh tools) for such
tables, kept readable: the roll holds only the five shifts of the alphabet's
runs and 0x80, the high entries for bytes from 0x80 up are 0x80, and the rest
are below 16. It prints them in the order src/commands/update/base64.cpp
keeps them; that file checks every byte again at compile time.
"""
import sys

try:
    from z3 import BitVec, BitVecVal, Extract, If, Or, Solver, UGE, ULT, sat
except ImportError:
    sys.exit("needs the Z3 solver's Python module: run scripts/setup.sh tools, then this with /usr/bin/python3")

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
ROLLS = {
    "roll_digit": 52 - ord("0"),
    "roll_upper": (0 - ord("A")) & 0xFF,
    "roll_lower": (26 - ord("a")) & 0xFF,
    "roll_plus": 62 - ord("+"),
    "roll_slash": 63 - ord("/"),
    "roll_other": 0x80,
}


def shuffle(table, index):
    """pshufb on one byte."""
    chosen = BitVecVal(0, 8)
    for i in range(15, -1, -1):
        chosen = If(Extract(3, 0, index) == i, table[i], chosen)
    return If(Extract(7, 7, index) == 1, BitVecVal(0, 8), chosen)


def main():
    low = [BitVec(f"low{i}", 8) for i in range(16)]
    high = [BitVec(f"high{i}", 8) for i in range(16)]
    roll = [BitVec(f"roll{i}", 8) for i in range(16)]
    solver = Solver()
    values = {byte: value for value, byte in enumerate(ALPHABET)}
    for byte in range(256):
        b = BitVecVal(byte, 8)
        index = shuffle(low, b) ^ shuffle(high, BitVecVal(byte >> 4, 8))
        value = b + shuffle(roll, index)
        solver.add(value == values[byte] if byte in values else UGE(value, 64))
    for i in range(16):
        solver.add(ULT(low[i], 16))
        solver.add(high[i] == 0x80 if i >= 8 else ULT(high[i], 16))
        solver.add(Or([roll[i] == r for r in ROLLS.values()]))
    if solver.check() != sat:
        sys.exit("no tables of that form")
    model = solver.model()
    names = {r: name for name, r in ROLLS.items()}
    print("low: ", [model.eval(x).as_long() for x in low])
    print("high:", [model.eval(x).as_long() for x in high])
    print("roll:", [names[model.eval(x).as_long()] for x in roll])


if __name__ == "__main__":
    main()
