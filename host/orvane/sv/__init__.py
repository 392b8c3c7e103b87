"""Stand-in for the host package `orvane.sv`."""
