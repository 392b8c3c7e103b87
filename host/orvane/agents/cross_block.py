"""Stand-in for the host's cross-block recall (`orvane.agents.cross_block`)."""


def recall_cross_block_insights(memory, *, block_class, exclude_block):
    """Insights of other blocks of `block_class`, oldest first."""
    return [i for i in memory.insights if i["block_class"] == block_class and i["block"] != exclude_block]


def format_agent_cross_block_context(insights):
    """The agents' section of a proposer prompt, or "" when there is nothing to say."""
    if not insights:
        return ""
    lines = ["## AGENT INSIGHTS (from other agents' blocks)"]
    for i in insights[-5:]:
        text = " ".join(str(i["text"]).split())
        lines.append("- %s: %s" % (i["agent"], text))
    return "\n".join(lines)
