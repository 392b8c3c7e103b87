"""Plain helpers of the combinational prover's tests."""
import pathlib

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "comb"


def example(name):
    return str(EXAMPLES / (name + ".v"))


def yosys_log(*status_lines):
    """A log shaped like yosys 0.23's, ending in an equiv_status section with
    the given lines."""
    head = [
        "",
        " Yosys 0.23 (git sha1 7ce5011c24b)",
        "",
        "-- Running command `read_verilog ...' --",
        "",
        "1. Executing Verilog-2005 frontend: /x/gold.v",
        "Successfully finished Verilog frontend.",
        "",
        "9. Executing EQUIV_INDUCT pass.",
        "Proved 0 previously unproven $equiv cells.",
        "",
        "10. Executing EQUIV_STATUS pass.",
    ]
    tail = ["", "End of script. Logfile hash: 0123456789, CPU: user 0.01s system 0.00s", "Yosys 0.23 (git sha1 7ce5011c24b)"]
    return "\n".join(head + list(status_lines) + tail) + "\n"
