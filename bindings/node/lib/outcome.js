'use strict';
// What a library call came to, for the caller: its figure or record, or the
// error it raises. The library's texts come from messages.json, written from
// the library's own table; what they mean to a host: docs/hosts.md.
const { messages, phases } = require('./messages.json');

const CANCELLED = messages.cancelled;
// The tests' names are the library's phase words; each with its record field.
const LAN_RATES = Object.freeze({
  [phases.ping]: 'pingMs',
  [phases.download]: 'downloadMbps',
  [phases.upload]: 'uploadMbps',
});
const INTERNET_RATES = Object.freeze({ [phases.download]: 'downloadMbps', [phases.upload]: 'uploadMbps' });

// "ping, download and upload" for ['ping', 'download', 'upload'].
function namesText(names) {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/**
 * A test failed; `libraryMessage` is the library's own text. For a full LAN
 * run, `failed` names the tests that measured nothing and the message names
 * them after the library's: "All tests failed (ping, download and upload
 * measured nothing)".
 */
class LinkrateError extends Error {
  constructor(message, failed = []) {
    super(failed.length > 0 ? `${message} (${namesText(failed)} measured nothing)` : message);
    this.name = 'LinkrateError';
    this.libraryMessage = message;
    this.failed = Object.freeze([...failed]);
  }
}

/** A test was cancelled; `result` is the record it left, `value` what it measured. */
class Cancelled extends LinkrateError {
  constructor(message, result, value = null) {
    super(message);
    this.name = 'Cancelled';
    this.result = result;
    this.value = value;
  }
}

// `stop`, for a stopped internet run: the phase cut short (`stopped`), the
// running rate of its latest tick, and the phases never reached.
function toResult(json, failed = [], stop = { stopped: '', notMeasured: [] }) {
  const doc = JSON.parse(json);
  return Object.freeze({
    pingMs: doc.ping_ms,
    downloadMbps: doc.download_mbps,
    uploadMbps: doc.upload_mbps,
    durationMs: doc.duration_ms,
    jitterMs: doc.jitter_ms,
    server: doc.server,
    phase: doc.phase,
    failed: Object.freeze([...failed]),
    stopped: stop.stopped,
    notMeasured: Object.freeze([...stop.notMeasured]),
    ...stop.figures,
  });
}

// What a stopped test is: docs/hosts.md.
function wasCancelled(outcome, failed) {
  return outcome.error === CANCELLED || (failed && outcome.cancelRequested);
}

// The outcome of a call: { value, error, cancelRequested, lastTicks, json }.

/** What a ping, download or upload gives its caller: its figure, or an error. */
function valueOf(outcome) {
  if (wasCancelled(outcome, outcome.value < 0)) {
    const measured = outcome.value >= 0 ? outcome.value : null;
    throw new Cancelled(outcome.error || CANCELLED, toResult(outcome.json), measured);
  }
  if (outcome.value < 0) throw new LinkrateError(outcome.error);
  return outcome.value;
}

// The record of a run, with the tests that measured nothing named. With
// `phases` (the internet run, whose record names the phase under way), a
// stopped run's record also names the phase cut short, which carries the
// running rate of its latest tick, and the phases it never reached.
function finish(outcome, rates, { phases: withPhases = false } = {}) {
  const record = toResult(outcome.json);
  const names = Object.keys(rates);
  const cancelled = wasCancelled(outcome, outcome.value !== 0);
  let reached = names.length;
  const stop = { stopped: '', notMeasured: [], figures: {} };
  if (cancelled && withPhases && record.phase !== phases.complete) {
    const at = Math.max([phases.ping, ...names].indexOf(record.phase), 0);
    reached = Math.max(at - 1, 0);
    stop.stopped = at > 0 ? record.phase : phases.ping;
    if (at > 0) stop.figures[rates[record.phase]] = outcome.lastTicks[record.phase] ?? 0;
    stop.notMeasured = names.slice(at);
  }
  const failed = names.slice(0, reached).filter((name) => record[rates[name]] === 0);
  const result = toResult(outcome.json, failed, stop);
  if (cancelled) throw new Cancelled(outcome.error || CANCELLED, result);
  // The tests of a full LAN run that measured nothing are named.
  if (outcome.value !== 0) throw new LinkrateError(outcome.error, withPhases ? [] : failed);
  return result;
}

/** The record of a full LAN run, or the error it raises. */
function judgeLan(outcome) {
  return finish(outcome, LAN_RATES);
}

/** The record of an internet run, or the error it raises. */
function judgeInternet(outcome) {
  return finish(outcome, INTERNET_RATES, { phases: true });
}

module.exports = { Cancelled, LinkrateError, judgeInternet, judgeLan, toResult, valueOf };
