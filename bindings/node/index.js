'use strict';
// Network speed tests from Node: the linkrate library through koffi.
//
// Every test returns a promise and runs on a worker thread of its own, which
// calls the library synchronously; the event loop stays free, so a server and
// its client can run in one process. Tests take turns: the library keeps one
// process-wide result record, cancel flag and last-error text.
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { load } = require('./lib/native');
const { Cancelled, LinkrateError, judgeInternet, judgeLan, toResult, valueOf } = require('./lib/outcome');

const lib = load();
// The first call initialises the library, before any worker could race it.
lib.linkrate_init();

const DEFAULT_PORT = 7878;
const REPEAT_CANCEL_MS = 50;
const WORKER = path.join(__dirname, 'lib', 'call-worker.js');

/** The library's version text, for example "2.0.0". */
function version() {
  return lib.linkrate_version();
}

/** The library's latest result record (also while a test runs). */
function result() {
  return toResult(lib.linkrate_result_json());
}

// Set by cancel(): while it is set and a call runs, the call's cancel is
// repeated (why: "The repeated cancel" in docs/hosts.md).
let cancelRequested = false;

/** Asks the running test to stop. Never blocks; dropped when no test runs. */
function cancel() {
  cancelRequested = true;
  lib.linkrate_cancel();
}

let turns = Promise.resolve();

function inTurn(task) {
  const run = turns.then(task);
  turns = run.catch(() => {});
  return run;
}

// Runs one library call on a worker thread. Resolves with its return value,
// its last-error text and the record it left.
// With `ticks` (or an `onTick`), the latest tick value of each phase comes
// back in `lastTicks`.
function callInWorker(call, args, { onTick = null, init = true, ticks = false } = {}) {
  return inTurn(
    () =>
      new Promise((resolve, reject) => {
        cancelRequested = false;
        // A fresh record for every test: a figure left by an earlier test
        // must not pass for one this test measured.
        if (init) lib.linkrate_init();
        const worker = new Worker(WORKER, {
          workerData: { library: lib.name, call, args, ticks: ticks || onTick !== null },
        });
        let done = null;
        let failure = null;
        let tickError = null;
        const lastTicks = {};
        const repeat = setInterval(() => {
          if (cancelRequested) lib.linkrate_cancel();
        }, REPEAT_CANCEL_MS);
        worker.on('message', (message) => {
          if (message.done) {
            done = message.done;
          } else if (message.tick) {
            lastTicks[message.tick[0]] = message.tick[1];
            if (onTick === null || tickError !== null) return;
            try {
              onTick(...message.tick);
            } catch (error) {
              tickError = error;
            }
          }
        });
        worker.on('error', (error) => {
          failure = error;
        });
        worker.on('exit', () => {
          clearInterval(repeat);
          if (tickError !== null) reject(tickError);
          else if (done === null) reject(failure || new LinkrateError('the library call ended without an outcome'));
          else resolve({ ...done, cancelRequested, lastTicks, json: lib.linkrate_result_json() });
        });
      }),
  );
}

function checkText(value, what) {
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string`);
  if (value.includes('\0')) throw new RangeError(`${what} must not contain NUL characters`);
  return value;
}

function checkPort(port) {
  if (!Number.isInteger(port)) throw new TypeError('port must be an integer');
  if (port < 1 || port > 65535) throw new RangeError(`port must be 1 to 65535, not ${port}`);
  return port;
}

// The tests take no callback and no arguments past their last; a function
// there would be silently ignored, and its caller would wait for calls that
// never come.
function checkNoMore(rest, what) {
  if (rest.length === 0) return;
  throw new TypeError(
    typeof rest[0] === 'function' ? `${what} takes no callback: it returns a promise` : `${what} was given too many arguments`,
  );
}

function checkInt32(value, what) {
  if (!Number.isInteger(value)) throw new TypeError(`${what} must be an integer`);
  if (value < -(2 ** 31) || value >= 2 ** 31) throw new RangeError(`${what} is out of range: ${value}`);
  return value;
}

async function measure(call, host, port, arg, what) {
  return valueOf(await callInWorker(call, [checkText(host, 'host'), checkPort(port), checkInt32(arg, what)]));
}

/** Mean TCP round trip to a linkrate server in ms, over `count` pings (0 or less: 5). */
async function ping(host, port = DEFAULT_PORT, count = 5, ...rest) {
  checkNoMore(rest, 'ping()');
  return measure('linkrate_ping', host, port, count, 'count');
}

/** Download throughput from a linkrate server in Mbit/s; 0.0 means nothing arrived. */
async function download(host, port = DEFAULT_PORT, durationMs = 2000, ...rest) {
  checkNoMore(rest, 'download()');
  return measure('linkrate_download', host, port, durationMs, 'durationMs');
}

/** Upload throughput to a linkrate server in Mbit/s. */
async function upload(host, port = DEFAULT_PORT, durationMs = 2000, ...rest) {
  checkNoMore(rest, 'upload()');
  return measure('linkrate_upload', host, port, durationMs, 'durationMs');
}

/** The full LAN test: 5 pings, download and upload; `failed` names tests that measured nothing. */
async function lan(host, port = DEFAULT_PORT, durationMs = 2000, ...rest) {
  checkNoMore(rest, 'lan()');
  const args = [checkText(host, 'host'), checkPort(port), checkInt32(durationMs, 'durationMs')];
  return judgeLan(await callInWorker('linkrate_run_all', args));
}

/** The internet test against the HTTP speed-test server at `baseUrl`, with progress to `onTick`. */
async function internet(baseUrl, options = {}, ...rest) {
  if (typeof options === 'function') {
    throw new TypeError('internet() takes its progress callback as an option: internet(url, { onTick })');
  }
  if (options === null || typeof options !== 'object') throw new TypeError('internet() options must be an object');
  checkNoMore(rest, 'internet()');
  const { onTick = null } = options;
  if (onTick !== null && typeof onTick !== 'function') throw new TypeError('onTick must be a function');
  const outcome = await callInWorker('linkrate_internet_run', [checkText(baseUrl, 'baseUrl')], {
    onTick,
    ticks: true,
  });
  return judgeInternet(outcome);
}

let runningServer = null;

// The server's threads are the library's own, which the event loop cannot
// see: a timer that never fires stands for them, so a running server keeps the
// process alive as a listening net.Server does.
const KEEP_ALIVE_MS = 2 ** 31 - 1;

/**
 * The built-in LAN test server on all local IPv4 addresses; one per process.
 * While it runs it keeps the process alive, unless `unref()` was called.
 */
class Server {
  constructor(port = DEFAULT_PORT) {
    this.port = checkPort(port);
    this.keepAlive = null;
    this.referenced = true;
  }

  /** Lets the process end while the server runs, as net.Server's unref(). */
  unref() {
    this.referenced = false;
    this.keepAlive?.unref();
    return this;
  }

  /** Keeps the process alive while the server runs again (the default). */
  ref() {
    this.referenced = true;
    this.keepAlive?.ref();
    return this;
  }

  get running() {
    return runningServer === this;
  }

  /** Starts listening (within about 2 s); rejects when a server runs already. */
  async start() {
    await inTurn(async () => {
      if (runningServer !== null) {
        throw new LinkrateError(`A LAN server is already running in this process (port ${runningServer.port})`);
      }
      runningServer = this;
    });
    let outcome;
    try {
      outcome = await callInWorker('linkrate_start_server', [this.port], { init: false });
    } catch (error) {
      runningServer = null;
      throw error;
    }
    if (outcome.value !== 0) {
      runningServer = null;
      throw new LinkrateError(outcome.error);
    }
    this.keepAlive = setInterval(() => {}, KEEP_ALIVE_MS);
    if (!this.referenced) this.keepAlive.unref();
    return this;
  }

  /** Stops the server (within about 3 s); does nothing when it is not running. */
  async stop() {
    if (runningServer !== this) return;
    await callInWorker('linkrate_stop_server', [], { init: false });
    clearInterval(this.keepAlive);
    this.keepAlive = null;
    runningServer = null;
  }
}

module.exports = {
  Cancelled,
  DEFAULT_PORT,
  LinkrateError,
  Server,
  cancel,
  download,
  internet,
  lan,
  ping,
  result,
  upload,
  version,
};
