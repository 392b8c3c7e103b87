"""Stand-in for the host package `orvane.sec.closed_loop`; the native modules are built into this folder."""
