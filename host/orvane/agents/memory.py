"""Stand-in for the host's agents memory layer (`orvane.agents.memory`).

The host keeps a project-wide memory that its agents share. Here it is one
in-process object to which a test or the demo adds insights; the learning
store only asks for it and hands it to the cross-block recall.
"""
import threading


class ProjectMemory:
    """Insights that agents recorded about blocks of a project."""

    def __init__(self):
        self._lock = threading.Lock()
        self.insights = []

    def add_insight(self, *, block, block_class, agent, text):
        with self._lock:
            self.insights.append({"block": block, "block_class": block_class, "agent": agent, "text": text})

    def clear(self):
        with self._lock:
            self.insights.clear()


_PROJECT = ProjectMemory()


def get_project_memory():
    """The project memory of this process."""
    return _PROJECT
