"""The agents-layer stand-in that the learning store's scoped context calls."""
from orvane.agents import cross_block
from orvane.agents.memory import ProjectMemory, get_project_memory


def test_recall_and_format():
    mem = ProjectMemory()
    assert get_project_memory() is get_project_memory()
    mem.add_insight(block="<content:aaaaaaaaaaaaaaaa>", block_class="fifo", agent="a1", text="gray pointers\nhelp")
    mem.add_insight(block="<content:bbbbbbbbbbbbbbbb>", block_class="fifo", agent="a2", text="own block")
    mem.add_insight(block="<content:cccccccccccccccc>", block_class="alu", agent="a3", text="other class")
    got = cross_block.recall_cross_block_insights(mem, block_class="fifo", exclude_block="<content:bbbbbbbbbbbbbbbb>")
    assert [i["agent"] for i in got] == ["a1"]
    assert cross_block.format_agent_cross_block_context(got) == (
        "## AGENT INSIGHTS (from other agents' blocks)\n- a1: gray pointers help")
    assert cross_block.format_agent_cross_block_context([]) == ""
