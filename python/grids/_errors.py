"""The exceptions the extension raises, defined here so that they behave as Python's own."""


class GridError(OSError):
    """The file is no grid that can be read. The message is one line: the path, the reader
    that came closest and what stopped it; `filename` is the path as it was given."""

    def __str__(self) -> str:
        # The message as it stands, not OSError's "[Errno None] ..." form.
        return str(self.args[0]) if self.args else ""
