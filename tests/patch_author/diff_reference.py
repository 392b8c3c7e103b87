"""A plain transcription of the reply search and the hunk parser on the host's
own `re` and `str`: the tests check the native module against it on many
generated texts (the regex dialect and the line boundaries are where the two
could part), and the prompt benchmark uses it as its floor."""
import re

_LABELLED = re.compile(r"```diff\s*\n(.*?)```", re.DOTALL)
_UNLABELLED = re.compile(r"```\s*\n(---.*?)```", re.DOTALL)
_HEADER = re.compile(r"^@@\s+-(\d+)(?:,(\d+))?\s+\+(\d+)(?:,(\d+))?\s+@@")


def extract(text):
    m = _LABELLED.search(text) or _UNLABELLED.search(text)
    return m.group(1) if m else None


def parse(text):
    hunks, header, body = [], None, []
    for line in text.splitlines():
        if line.startswith("---") or line.startswith("+++"):
            continue
        m = _HEADER.match(line)
        if m:
            if header and body:
                hunks.append(header + (tuple(body),))
            body = []
            header = (int(m.group(1)), int(m.group(2) or 1), int(m.group(3)), int(m.group(4) or 1))
            continue
        if header is None:
            continue
        if line[:1] in (" ", "-", "+"):
            body.append(line)
        elif not line.strip():
            body.append(" ")
    if header and body:
        hunks.append(header + (tuple(body),))
    return hunks
