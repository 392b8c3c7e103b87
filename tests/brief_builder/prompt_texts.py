"""The composer's own texts, as the prompt must carry them."""
import hashlib

from orvane.sec.closed_loop import prompts

BASE = prompts.PROMPTS["proposer_system"]

PORTS = ("\n## MANDATORY PORT INTERFACE (copy verbatim)\nYour gate module MUST preserve these exact port names, "
         "directions, and widths: {port_list}\nThe verification miter binds gold and gate by port name. Any port "
         "rename, removal, or width change causes verification failure. Copy the module header from gold.")
BASELINE = ("\n## Synthesis baseline (yosys synth_stat on gold)\n{synth_report}\nYour gate MUST have fewer cells "
            "than the gold after synthesis. The structural gate enforces this before verification.")
FIFO = ("\n## DETECTED ONE-HOT POINTERS (auto-analyzed)\nThese pointers are one-hot encoded at width {onehot_width}: "
        "{ptr_names}\nBinary encoding needs only {binary_width} bits.\nSWAP THESE to binary. Use "
        "transformation_class: impl_swap.\n")
GUIDANCE = "\n## Block-class optimization guidance\n{hint}"
ASSUMPTIONS = "\n## PROVED ASSUMPTIONS (you may rely on these)"
ASSUMPTIONS_END = ("\nThese properties are formally proved to hold on the gold design. Your optimization may ASSUME "
                   "them \u2014 they narrow the verification space and allow transformations that are correct under "
                   "normal operating conditions.")
DATAPATH = ("\n## DATAPATH FOCUS (from decomposition)\nThe design exceeds single-shot complexity. Focus your "
            "optimization on the datapath expressions below. The control FSM is unchanged.\n\n{decomposed}")
HINTS = "\n## AGENT HINTS (from customer agent mid-flow)"
PRIOR = "\n## Prior attempts (DO NOT repeat these)\n{feedback}"
LESSONS = "## LESSONS FROM SIMILAR DESIGNS"

# Every header the composer itself writes; the learning store's and the
# pattern-invariant formatter's come on top.
OWN_HEADERS = {"## MANDATORY PORT INTERFACE (copy verbatim)", "## Synthesis baseline (yosys synth_stat on gold)",
               "## DETECTED ONE-HOT POINTERS (auto-analyzed)", "## Block-class optimization guidance",
               "## PROVED ASSUMPTIONS (you may rely on these)", "## DATAPATH FOCUS (from decomposition)",
               "## AGENT HINTS (from customer agent mid-flow)", "## Prior attempts (DO NOT repeat these)",
               LESSONS}

HINT_DIGESTS = {
    "ecc": "132345aec04ed28e85f0bf2c377771f87bb2830dfaf9f74fa5e9184d8ed33a20",
    "alu": "5845e9fcbb9b8f1d7b4db5b5402ddd1f134c6f03634d2bd6edf00c9384c9d563",
    "fifo": "3b721149b4e97d103791fe26d1977faa1239b0397785da73243ed93abd5cd37d",
    "arbiter": "a68cb688f157d9f3b3567724a77a01108705abf4b678763f2452663e6716f49d",
    "mux": "ee5b64c1bc0d7042db05318acfe64c8c7fab692b242d59d35ae907bb0a0f11e7",
    "memory": "b651a90ab3367346e3634e5497b79e3c74e3e0abd2ba0871a81a8bbc78c8cc52",
    "combo": "8f98cab429d4f4f93651d03016fa7a3695afc2dec87baef8fed2d0e9e9eda134",
    "generic": "5c4837fda0e2b827e520006fa684e924e14ef9359600c107161292f0599ab7a9",
}


def content_path(gold_sv):
    return "<content:%s>" % hashlib.sha256(gold_sv.encode()).hexdigest()[:16]

