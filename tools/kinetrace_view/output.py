"""Writing an output file whole or not at all."""

import os
import tempfile
from pathlib import Path


def replace_atomically(path, write):
    """Call write(binary file) on a temporary file beside path, then rename it to
    path; on any failure the temporary file goes and path is left as it was."""
    path = Path(path)
    fd, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".part")
    try:
        # mkstemp makes a private file; the output gets the mode a plain open() would give it.
        mask = os.umask(0)
        os.umask(mask)
        os.fchmod(fd, 0o666 & ~mask)
        with os.fdopen(fd, "wb") as out:
            fd = None
            write(out)
        os.replace(temporary, path)
    except BaseException:
        if fd is not None:
            os.close(fd)
        os.unlink(temporary)
        raise
