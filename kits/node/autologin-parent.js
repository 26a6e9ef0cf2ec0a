// The desktop client's side of autologin for a Node.js main process (Electron): start the
// program, hand each command to a callback, write the verdict in time, restart the program
// when it dies, stop it cleanly. No dependencies.
'use strict';

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const readline = require('node:readline');

const STARTED = /^LOG: Local web server started on port (\d+)$/;
const CANNOT_START = /^LOG: Can't start local web server on ports /;
// AUTH never holds a comma, so it ends at the first one; the value may hold commas, and
// (flag s) the separators U+2028 and U+2029, which a plain "." would not match.
const COMMAND = /^CMD: ([^,]*),([01]),([01]),(.*)$/s;

const DEFAULTS = {
  // The program waits 10 s; ours is shorter so that our answer is in before it gives up.
  verdictTimeoutMs: 8000,
  restartDelayMs: 500,
  maxRestartDelayMs: 30000,
  // A run shorter than this counts as a failed start.
  quickRunMs: 30000,
  maxQuickFailures: 5,
  // On "exit" the program first runs out a command that still waits (up to 10 s).
  stopGraceMs: 12000,
};

// "CMD: AUTH,C,D,VALUE" as { auth, action, value }; null for any other line.
function parseCommand(line) {
  const match = COMMAND.exec(line);
  if (!match || (match[2] === '1' && match[3] === '1')) return null;
  const action = match[2] === '1' ? 'connect' : match[3] === '1' ? 'disconnect' : 'login';
  return { auth: match[1], action, value: match[4] };
}

class AutologinParent extends EventEmitter {
  constructor({ program, onCommand, ...options }) {
    super();
    this.program = program;
    this.onCommand = onCommand;
    this.options = { ...DEFAULTS, ...options };
    this.port = null;
    this.run = null; // the current child process and the command it waits on
    this.running = false; // false once stopped or given up: nothing restarts
    this.quickFailures = 0;
    this.restartTimer = null;
  }

  // The program's process id while it runs.
  get pid() {
    return this.run?.child.pid;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.quickFailures = 0;
    this.spawnProgram();
  }

  // Resolves with the program's { code, signal } once it is gone; null if none was running.
  async stop() {
    this.running = false;
    clearTimeout(this.restartTimer);
    const run = this.run;
    if (!run) return null;
    run.stopping = true;
    // A command left waiting would keep the program up for the rest of its 10 s.
    this.finish(run, 'false');
    this.send(run, 'exit');
    run.child.stdin.end();
    const kill = setTimeout(() => run.child.kill('SIGKILL'), this.options.stopGraceMs);
    const result = await run.exited;
    clearTimeout(kill);
    return result;
  }

  spawnProgram() {
    // windowsHide: no console window for the program on Windows.
    const child = spawn(this.program, [], { stdio: ['pipe', 'pipe', 'inherit'],
                                            windowsHide: true });
    const run = { child, startedAt: Date.now(), cannotStart: false, pending: null };
    // 'close' comes after the last output line, also when the program could not be spawned.
    run.exited = new Promise((resolve) => {
      child.once('close', (code, signal) => resolve({ code, signal }));
    });
    this.run = run;
    child.on('error', (error) => this.emit('warning', `${this.program}: ${error.message}`));
    // Writing to a program that has just died fails; its exit is handled on 'close'.
    child.stdin.on('error', () => {});
    // readline drops the line end, the CR of a Windows CR LF included.
    readline.createInterface({ input: child.stdout, crlfDelay: Infinity })
        .on('line', (line) => this.handleLine(run, line));
    run.exited.then(({ code, signal }) => this.handleExit(run, code, signal));
  }

  handleLine(run, line) {
    if (line.startsWith('CMD: ')) return this.handleCommand(run, line);
    this.emit('log', line);
    const started = STARTED.exec(line);
    if (started) {
      this.port = Number(started[1]);
      this.emit('started', this.port);
    } else if (CANNOT_START.test(line)) {
      // The program stays up without a port: end it and count it as a failed start.
      run.cannotStart = true;
      this.emit('unavailable', line);
      this.send(run, 'exit');
      run.child.stdin.end();
    }
  }

  handleCommand(run, line) {
    if (run.stopping) return; // it reads no more verdicts
    // A new command means the program has given up on the previous one: a verdict written
    // for that one now would answer this one.
    this.finish(run, null);
    const command = parseCommand(line);
    if (!command) {
      this.emit('warning', `unreadable command line, refused: ${line}`);
      return this.send(run, 'false');
    }
    const pending = { controller: new AbortController() };
    pending.timer = setTimeout(() => {
      this.emit('warning', `no verdict within ${this.options.verdictTimeoutMs} ms, refused`);
      this.finish(run, 'false');
    }, this.options.verdictTimeoutMs);
    run.pending = pending;
    Promise.resolve()
        .then(() => this.onCommand(command, pending.controller.signal))
        .then((verdict) => verdict === true, (error) => {
          this.emit('warning', `the command callback failed, refused: ${error}`);
          return false;
        })
        .then((approved) => {
          // Only the command still waiting takes a verdict; a late one is dropped.
          if (run.pending === pending) this.finish(run, approved ? 'true' : 'false', false);
        });
  }

  // Ends the waiting command, writing `verdict` unless null; the callback's signal says
  // that its own verdict will not be written.
  finish(run, verdict, abort = true) {
    const pending = run.pending;
    if (!pending) return;
    run.pending = null;
    clearTimeout(pending.timer);
    if (abort) pending.controller.abort();
    if (verdict) this.send(run, verdict);
  }

  send(run, line) {
    if (run.child.stdin.writable) run.child.stdin.write(line + '\n');
  }

  handleExit(run, code, signal) {
    this.finish(run, null);
    if (this.run === run) {
      this.run = null;
      this.port = null;
    }
    this.emit('exit', code, signal);
    if (!this.running || run.stopping) return;
    const quick = run.cannotStart || Date.now() - run.startedAt < this.options.quickRunMs;
    this.quickFailures = quick ? this.quickFailures + 1 : 0;
    if (this.quickFailures >= this.options.maxQuickFailures) {
      this.running = false;
      this.emit('gaveUp', `${this.quickFailures} failed starts in a row`);
      return;
    }
    const { restartDelayMs, maxRestartDelayMs } = this.options;
    const delay = Math.min(restartDelayMs * 2 ** Math.max(0, this.quickFailures - 1),
                           maxRestartDelayMs);
    this.emit('restarting', delay);
    this.restartTimer = setTimeout(() => this.spawnProgram(), delay);
  }
}

module.exports = { AutologinParent, parseCommand };
