"""Every row of the hosts' shared table of run outcomes
(tests/vectors/outcomes.json) through the binding's own judging: the
program's and Node's tests put the same rows through theirs (docs/hosts.md).
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import pytest

import linkrate
from linkrate import _runner
from linkrate._texts import MESSAGES

TABLE = json.loads(
    (Path(__file__).resolve().parents[3] / "tests" / "vectors" / "outcomes.json").read_text("utf-8")
)
SINGLE_TESTS = ("ping", "download", "upload")
# How a row's stop reaches the binding: (cancel() was called, Ctrl-C came).
STOPS = {
    "": [(False, False)],
    "cancel": [(True, False)],
    "interrupt": [(True, True)],  # the binding's Ctrl-C calls cancel() as well
    "any": [(True, False), (True, True)],
}


def _cases() -> list[Any]:
    cases = []
    for row in TABLE["rows"]:
        if "python" not in row.get("hosts", ["python"]):
            continue
        for cancelled, interrupted in STOPS[row["stop"]]:
            how = " (Ctrl-C)" if interrupted else " (cancel())" if cancelled else ""
            cases.append(pytest.param(row, cancelled, interrupted, id=row["name"] + how))
    return cases


def _judged(row: dict[str, Any], outcome: _runner.Outcome) -> dict[str, Any]:
    """What the binding makes of `outcome`, as the table writes it."""
    call = row["call"]
    single = call in SINGLE_TESTS
    try:
        if single:
            value = linkrate._value_of(outcome)
            # A figure of 0.0 is no measurement.
            return {"verdict": "ok" if value > 0 else "failed", "failed": [] if value > 0 else [call]}
        judge = linkrate._judge_lan if call == "lan" else linkrate._judge_internet
        record = judge(outcome)
        return {"verdict": "failed" if record.failed else "ok", "failed": list(record.failed)}
    except (linkrate.Cancelled, linkrate.Interrupted) as stop:
        if single:
            return {"verdict": "stopped", "failed": [], "cut_short": call}
        return {"verdict": "stopped", "failed": list(stop.result.failed), "cut_short": stop.result.stopped}
    except linkrate.LinkrateError as error:
        assert error.message == outcome.error
        if single:
            return {"verdict": "failed", "failed": [call]}
        # A failed internet run names no test: its record keeps the phase it failed in.
        return {"verdict": "failed", "failed": list(error.failed) or [linkrate.Result.from_json(outcome.json).phase]}


@pytest.mark.parametrize("row, cancelled, interrupted", _cases())
def test_the_binding_judges_each_row_as_the_table_says(
    row: dict[str, Any], cancelled: bool, interrupted: bool
) -> None:
    outcome = _runner.Outcome(
        value=row["returned"],
        error=MESSAGES[row["error"]] if row["error"] else "",
        json=json.dumps(row["record"]),
        cancel_requested=cancelled,
        interrupted=interrupted,
        last_ticks=row.get("ticks", {}),
    )
    assert {"cut_short": "", **_judged(row, outcome)} == row["expect"]


def test_the_table_reaches_every_call_and_stop() -> None:
    rows = [case.values[0] for case in _cases()]
    assert {row["call"] for row in rows} == {"ping", "download", "upload", "lan", "internet"}
    assert {row["stop"] for row in rows} == set(STOPS)
