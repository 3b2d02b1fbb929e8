"""The Python blocks of a Markdown document, run: each block runs as it stands, and its `# ->` comments give, in
order, the lines it prints. The README's tour, docs/notation.md and docs/models.md are checked this way."""

import contextlib
import io
import re


def python_blocks(text, title=r"\*\*(.+?)\*\*"):
    """(title, code) of each Python block of `text`, in order; the title is the last match of the `title` pattern
    (its first group) before the block, or "block" where none comes before it."""
    out = []
    for m in re.finditer(r"```python\n(.*?)```", text, re.S):
        titles = re.findall(title, text[:m.start()], re.M)
        out.append((titles[-1] if titles else "block", m.group(1)))
    return out


def heading_blocks(text):
    """(name, code) of each Python block of `text`, named by the heading it stands under and its place in the
    document."""
    return [(f"{title} {i}", code) for i, (title, code) in enumerate(python_blocks(text, title=r"^#{2,4} (.+)$"), 1)]


def assert_block_prints_what_it_says(code, where):
    """Runs `code` in a namespace of its own and compares what it prints with its `# ->` comments; `where` names the
    block in tracebacks and failures."""
    expected = [m.group(1) for m in re.finditer(r"# -> ?(.*)$", code, re.M)]
    assert expected, f"{where}: a block says what it prints"
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, where, "exec"), {"__name__": "doc"})
    assert out.getvalue().splitlines() == expected, where
