"""The block classifier: ordered keyword rules on the module name and the RTL."""
import pytest

from orvane.sec.closed_loop.brief_builder import _detect_block_class


@pytest.mark.parametrize("rtl,sig,expected", [
    ("anything", {"target_module": "ECC_Encoder"}, "ecc"),
    ("", {"target_module": "hamming74"}, "ecc"),
    ("wire parity;", {"target_module": "sync_fifo"}, "ecc"),
    ("", {"target_module": "sync_fifo"}, "fifo"),
    ("input PUSH, input Pop", {"target_module": "q"}, "fifo"),
    ("input push", {"target_module": "q", "clock_port": "clk"}, "generic"),
    ("case (opcode)", {"target_module": "rr_arbiter"}, "alu"),
    ("", {"target_module": "value_reg"}, "alu"),
    ("", {"target_module": "rr_arbiter"}, "arbiter"),
    ("assign granted = req;", {}, "arbiter"),
    ("", {"target_module": "mem_mux"}, "mux"),
    ("mux", {}, "combo"),
    ("", {"target_module": "membank"}, "memory"),
    ("sram_macro u0();", {}, "memory"),
    ("", {"clock_port": "clk"}, "generic"),
    ("", {"clock_port": ""}, "combo"),
    ("", {"clock_port": None}, "combo"),
    ("", {}, "combo"),
    ("PARİTY", {}, "combo"),  # full Unicode lower-casing: "i̇" is not "i"
])
def test_rules(rtl, sig, expected):
    assert _detect_block_class(rtl, sig) == expected
    assert _detect_block_class(gold_sv=rtl, sig=sig) == expected


@pytest.mark.parametrize("args,kwargs", [((1, {}), {}), (("x", None), {}), (("x", [("a", 1)]), {}),
                                         (("x",), {}), (("x", {}, 1), {}), (("x", {}), {"extra": 1})])
def test_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        _detect_block_class(*args, **kwargs)


def test_target_module_that_is_not_text():
    with pytest.raises(AttributeError):
        _detect_block_class("", {"target_module": None})


def _reference(rtl, sig):
    low, module = rtl.lower(), sig.get("target_module", "").lower()
    rules = [("hamming" in module or "ecc" in module or "parity" in low, "ecc"),
             ("fifo" in module or ("push" in low and "pop" in low), "fifo"),
             ("alu" in module or "opcode" in low, "alu"), ("arbiter" in module or "grant" in low, "arbiter"),
             ("mux" in module, "mux"), ("mem" in module or "sram" in low, "memory")]
    for hit, cls in rules:
        if hit:
            return cls
    return "generic" if sig.get("clock_port") else "combo"


def test_the_rtl_keywords_are_found_as_in_the_hosts_lower_cased_text():
    import random
    rnd = random.Random(101)
    pieces = ["PAR", "par", "ITY", "ity", "\u0130", "I", "PU", "SH", "P", "OP", "pop", "GRANT", "gr", "ant",
              "OPCODE", "Op", "code", "SRAM", "sr", "am", "\u212a", "\u03a3", "\u00df", "\u1e9e", "\ufb01",
              "\U0001F600", "\ud800", " ", "\n", "_", "\u00e9", "\u00c9"]
    for _ in range(3000):
        rtl = "".join(rnd.choice(pieces) for _ in range(rnd.randrange(0, 12)))
        sig = {"clock_port": rnd.choice(["", "clk"])}
        assert _detect_block_class(rtl, sig) == _reference(rtl, sig), repr(rtl)
