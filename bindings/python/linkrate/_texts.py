"""The library's message texts and phase words, as its messages.json gives them.

messages.json is written from the library's own table (src/frame/messages.h);
docs/hosts.md says what each text means to a host.
"""

import json
from importlib import resources

_TABLE = json.loads(resources.files(__package__).joinpath("messages.json").read_text("utf-8"))

MESSAGES: dict[str, str] = _TABLE["messages"]
PHASES: dict[str, str] = _TABLE["phases"]
