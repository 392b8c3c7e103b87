"""The synthesis-cache stand-in: keyed by content as well as by path."""
import threading

from orvane.ebmc_cache import SynthCache, get_synth_cache


def test_one_cache_per_process():
    assert get_synth_cache() is get_synth_cache()


def test_hits_follow_the_file_content(tmp_path):
    c = SynthCache()
    p = tmp_path / "g.v"
    p.write_text("module a; endmodule\n")
    assert c.get(p, "a", variant="") == (False, None)
    c.put(p, "a", 5, variant="")
    assert c.get(p, "a", variant="") == (True, 5)
    assert c.get(str(p), "a", variant="") == (True, 5)
    assert c.get(p, "a", variant="lib.lib") == (False, None)
    assert c.get(p, "b", variant="") == (False, None)
    p.write_text("module a; wire w; endmodule\n")  # rewritten in place
    assert c.get(p, "a", variant="") == (False, None)
    p.write_text("module a; endmodule\n")  # back to the measured text
    assert c.get(p, "a", variant="") == (True, 5)


def test_unreadable_paths_and_none_values(tmp_path):
    c = SynthCache()
    gone = tmp_path / "gone.v"
    c.put(gone, "m", None, variant="")
    assert c.get(gone, "m", variant="") == (True, None)
    gone.write_text("x")
    assert c.get(gone, "m", variant="") == (False, None)


def test_concurrent_use(tmp_path):
    c = SynthCache()
    files = []
    for i in range(8):
        p = tmp_path / ("f%d.v" % i)
        p.write_text("// %d\n" % i)
        files.append(p)

    def work(i):
        for _ in range(50):
            c.put(files[i], "m", i, variant="")
            assert c.get(files[i], "m", variant="") == (True, i)
    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(c) == 8
