"""Timing shared by the benchmark scripts."""
import statistics
import time


def timed(fn, repeat):
    """Run fn `repeat` times; (best seconds, median seconds, fn's last result)."""
    times, last = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        last = fn()
        times.append(time.perf_counter() - t0)
    return min(times), statistics.median(times), last


def interleaved(sides, rounds, warmup=1):
    """Time several sides in one loop, one run of each per round.

    `sides` maps a label to a callable. Every round runs each side once (the
    order rotates from round to round), so a machine that slows down or speeds
    up moves every side alike. Returns {label: [seconds, ...]} without the
    warm-up rounds.
    """
    labels = list(sides)
    times = {k: [] for k in labels}
    for r in range(warmup + rounds):
        order = labels[r % len(labels):] + labels[:r % len(labels)]
        for k in order:
            t0 = time.perf_counter()
            sides[k]()
            dt = time.perf_counter() - t0
            if r >= warmup:
                times[k].append(dt)
    return times


def ratio_line(name, times, num, den):
    """One printed line: medians of two sides and their ratio."""
    a, b = statistics.median(times[num]), statistics.median(times[den])
    return "%-40s %s %.4fs  %s %.4fs  ratio %.2f" % (name, num, a, den, b, a / b if b else float("nan"))
