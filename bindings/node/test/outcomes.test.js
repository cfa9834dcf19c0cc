'use strict';
// Every row of the hosts' shared table of run outcomes
// (tests/vectors/outcomes.json) through the binding's own judging: the
// program's and Python's tests put the same rows through theirs
// (docs/hosts.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Cancelled, LinkrateError, judgeInternet, judgeLan, valueOf } = require('@tarnwell/linkrate/lib/outcome');
const { messages } = require('@tarnwell/linkrate/lib/messages.json');

const table = require(path.resolve(__dirname, '..', '..', '..', 'tests', 'vectors', 'outcomes.json'));
const SINGLE_TESTS = ['ping', 'download', 'upload'];

// The binding stops a run through cancel() only: it takes no Ctrl-C of its own.
const rows = table.rows.filter((row) => (row.hosts ?? ['node']).includes('node') && row.stop !== 'interrupt');

// What the binding makes of `outcome`, as the table writes it.
function judged(row, outcome) {
  const single = SINGLE_TESTS.includes(row.call);
  try {
    if (single) {
      const value = valueOf(outcome);
      // A figure of 0.0 is no measurement.
      return value > 0 ? { verdict: 'ok', failed: [] } : { verdict: 'failed', failed: [row.call] };
    }
    const record = (row.call === 'lan' ? judgeLan : judgeInternet)(outcome);
    return { verdict: record.failed.length > 0 ? 'failed' : 'ok', failed: [...record.failed] };
  } catch (error) {
    if (error instanceof Cancelled) {
      if (single) return { verdict: 'stopped', failed: [], cutShort: row.call };
      return { verdict: 'stopped', failed: [...error.result.failed], cutShort: error.result.stopped };
    }
    if (!(error instanceof LinkrateError)) throw error;
    assert.equal(error.libraryMessage, outcome.error);
    if (single) return { verdict: 'failed', failed: [row.call] };
    // A failed internet run names no test: its record keeps the phase it failed in.
    return { verdict: 'failed', failed: error.failed.length > 0 ? [...error.failed] : [JSON.parse(outcome.json).phase] };
  }
}

for (const row of rows) {
  test(row.name, () => {
    const outcome = {
      value: row.returned,
      error: row.error ? messages[row.error] : '',
      cancelRequested: row.stop !== '',
      lastTicks: row.ticks ?? {},
      json: JSON.stringify(row.record),
    };
    const { verdict, failed, cutShort = '' } = judged(row, outcome);
    assert.deepEqual({ verdict, failed, cut_short: cutShort }, row.expect);
  });
}

test('the table reaches every call and every stop the binding makes', () => {
  assert.deepEqual(new Set(rows.map((row) => row.call)), new Set(['ping', 'download', 'upload', 'lan', 'internet']));
  assert.deepEqual(new Set(rows.map((row) => row.stop)), new Set(['', 'cancel', 'any']));
});
