"""Stand-in for the host package `orvane.sec`."""
