"""The per-thread flag: the last composition in this thread reached its memory step."""
import threading

import pytest

from orvane.sec.closed_loop import brief_builder as bb


def run_in_thread(fn):
    out = {}

    def body():
        try:
            out["value"] = fn()
        except BaseException as e:  # handed back to the test
            out["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["value"]


def test_a_thread_that_never_set_it_reads_false():
    assert isinstance(bb._memory_loaded_flag, threading.local)
    assert run_in_thread(bb.was_memory_loaded) is False


def test_reset_compose_read_in_one_thread(store_spies):
    def host():
        bb.reset_memory_flag()
        before = bb.was_memory_loaded()
        bb.compose_system_prompt(gold_sv="", sig={}, block_class="combo")
        return before, bb.was_memory_loaded()

    bb.reset_memory_flag()
    assert run_in_thread(host) == (False, True)
    assert bb.was_memory_loaded() is False  # another thread's composition leaves this one's flag


def test_threads_keep_their_own_flags(store_spies):
    bb.compose_system_prompt(gold_sv="", sig={}, block_class="combo")
    assert run_in_thread(bb.was_memory_loaded) is False
    assert run_in_thread(lambda: (bb.reset_memory_flag(), bb.was_memory_loaded())[1]) is False
    assert bb.was_memory_loaded() is True
    assert bb.reset_memory_flag() is None and bb.was_memory_loaded() is False


def test_many_threads_at_once(store_spies):
    barrier = threading.Barrier(8)
    results = [None] * 8

    def worker(i):
        bb.reset_memory_flag()
        barrier.wait()
        if i % 2:
            bb.compose_system_prompt(gold_sv="", sig={}, block_class="combo")
        barrier.wait()
        results[i] = bb.was_memory_loaded()

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [bool(i % 2) for i in range(8)]


def test_a_composition_that_fails_after_the_memory_step_leaves_it_set(store_spies):
    bb.reset_memory_flag()
    with pytest.raises(TypeError):
        bb.compose_system_prompt(gold_sv="", sig={"proposer_hints": 5}, block_class="combo")
    assert bb.was_memory_loaded() is True


@pytest.mark.parametrize("fn", [bb.reset_memory_flag, bb.was_memory_loaded])
def test_no_arguments(fn):
    with pytest.raises(TypeError):
        fn(1)
    with pytest.raises(TypeError):
        fn(x=1)
