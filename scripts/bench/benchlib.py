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
