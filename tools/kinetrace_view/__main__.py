"""python3 -m kinetrace_view (from the folder that holds the package): the same as tools/kinetrace-view."""

import sys

from .cli import script

sys.exit(script())
