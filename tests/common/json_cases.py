"""Generated documents of the kinds the learning store writes, with the
values its records hold and the odd values a writer or reader meets."""
import collections
import enum
import math
import struct


class Level(enum.IntEnum):
    LOW = 1
    HIGH = 2


class Count(int):
    def __repr__(self):
        return "Count(%d)" % int(self)


class Ratio(float):
    def __repr__(self):
        return "Ratio(%r)" % float(self)

    def __str__(self):
        return "ratio"


class Text(str):
    pass


class Rows(list):
    pass


class Pairs(tuple):
    pass


class Doc(dict):
    pass


class Reordered(dict):
    """A mapping whose items() the host's writer calls."""

    def items(self):
        return reversed(list(super().items()))


class Backwards(list):
    """A list whose iteration the host's writer uses."""

    def __iter__(self):
        return reversed(list(super().__iter__()))


class AlwaysEqual(float):
    """Compares equal to everything: the host's writer spells it Infinity."""

    def __eq__(self, other):
        return True

    __hash__ = float.__hash__


class NeverEqual(float):
    """Unequal even to itself: the host's writer spells it NaN."""

    def __ne__(self, other):
        return True

    __hash__ = float.__hash__


TEXT_POOL = (
    "", "retime", "plain ascii with spaces", 'quote " and backslash \\ and slash /',
    "tab\tnew\nline\rcr\bbs\fff", "".join(map(chr, range(32))) + "\x7f", "\x80\x9f\xa0\xff",
    "é ü ß — ‘’ “” …", "日本語テキスト", "emoji 😀 🚀 𝄞", "\U0010ffff\U00010000",
    "lone \ud800 high", "lone \udfff low", "\udc00\ud800 reversed pair", "\u2028\u2029\ufeff",
    "a" * 300, "mixed é\x00😀\ud83d",
)

FLOAT_POOL = (
    0.0, -0.0, 1.0, -1.0, 0.1, 0.5, -12.5, 1e16, 1e15, 123456789012345680.0, 1e-4, 1e-5, 9.999999999999999e-5,
    1.7976931348623157e308, -1.7976931348623157e308, 5e-324, -5e-324, 2.2250738585072014e-308,
    math.pi, 1 / 3, 100000.0, 1e22, 1e23, float("nan"), float("inf"), float("-inf"), 0.992188,
)

INT_POOL = (0, 1, -1, 120, 2 ** 31, 2 ** 63 - 1, 2 ** 63, -2 ** 63, -2 ** 63 - 1, 2 ** 64, 10 ** 30,
            -(10 ** 100), 7 ** 400)


def random_float(rng):
    choice = rng.random()
    if choice < 0.4:
        return rng.choice(FLOAT_POOL)
    if choice < 0.7:
        # Any bit pattern: subnormals, huge and tiny values, NaNs.
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    return rng.uniform(-1e6, 1e6)


def random_text(rng):
    if rng.random() < 0.5:
        return rng.choice(TEXT_POOL)
    n = rng.randrange(0, 40)
    pools = [(0, 0x80), (0x80, 0x800), (0x800, 0x10000), (0x10000, 0x110000)]
    lo, hi = rng.choice(pools)
    return "".join(chr(rng.randrange(lo, hi)) for _ in range(n))


def random_scalar(rng):
    kind = rng.randrange(12)
    if kind < 3:
        return random_text(rng)
    if kind < 5:
        return random_float(rng)
    if kind < 7:
        return rng.choice(INT_POOL) if rng.random() < 0.5 else rng.randrange(-10 ** 6, 10 ** 6)
    if kind == 7:
        return rng.choice([True, False, None])
    if kind == 8:
        return rng.choice([Level.LOW, Level.HIGH, Count(7), Count(-2 ** 70)])
    if kind == 9:
        return rng.choice([Ratio(2.5), Ratio(-0.0), Ratio(float("nan")), Ratio(1e300), AlwaysEqual(3.0),
                           NeverEqual(1.0)])
    if kind == 10:
        return Text(random_text(rng))
    return rng.choice([1, 2.0, "x"])


def random_key(rng):
    kind = rng.randrange(10)
    if kind < 6:
        return random_text(rng)
    return rng.choice([0, -7, 2 ** 80, 1.5, -0.0, float("nan"), float("inf"), 1e16, True, False, None,
                       Level.HIGH, Ratio(0.25), Text("sub")])


def random_value(rng, depth=0):
    if depth > 4 or rng.random() < 0.55:
        return random_scalar(rng)
    kind = rng.randrange(8)
    n = rng.randrange(0, 5)
    if kind < 3:
        return [random_value(rng, depth + 1) for _ in range(n)]
    if kind == 3:
        return tuple(random_value(rng, depth + 1) for _ in range(n))
    if kind == 4:
        return rng.choice([Rows, Pairs, Backwards])(random_value(rng, depth + 1) for _ in range(n))
    d = {random_key(rng): random_value(rng, depth + 1) for _ in range(n)}
    wrap = rng.choice([dict, dict, Doc, collections.OrderedDict, Reordered])
    return wrap(d)


def refutation_entry(rng):
    return {"transformation_class": random_text(rng), "claimed_delta_pct": random_float(rng),
            "refutation_reason": random_text(rng),
            "counterexample_summary": rng.choice([None, random_text(rng)]),
            "timestamp": "2024-03-01T12:00:00Z", "elapsed_seconds": random_float(rng),
            "causal_lesson": rng.choice([None, random_text(rng)])}


def success_entry(rng):
    return {"transformation_class": random_text(rng), "measured_delta_pct": random_float(rng),
            "gold_cells": rng.choice(INT_POOL), "gate_cells": rng.randrange(0, 10 ** 6),
            "engine": random_text(rng), "timestamp": "2024-03-01T12:00:00Z", "elapsed_seconds": random_float(rng)}


def store_file(rng):
    """One document of the kind the store writes, with a few stray values."""
    kind = rng.randrange(6)
    if kind == 0:
        return [refutation_entry(rng) for _ in range(rng.randrange(0, 6))]
    if kind == 1:
        return [success_entry(rng) for _ in range(rng.randrange(0, 6))]
    if kind == 2:
        return {"consecutive_refutations": rng.choice(INT_POOL), "confidence": random_float(rng),
                "last_updated": "2024-03-01T12:00:00Z", "purged_stale": rng.randrange(0, 9)}
    if kind == 3:
        return {"port_names": [random_text(rng) for _ in range(rng.randrange(0, 4))],
                "module_class": random_text(rng), "register_count": rng.randrange(0, 9),
                "always_block_count": rng.randrange(0, 4), "width_tokens": [], "extra": random_value(rng)}
    if kind == 4:
        return {random_key(rng): random_value(rng) for _ in range(rng.randrange(0, 6))}
    return random_value(rng)
