#!/usr/bin/env python3
"""A week of ordinary page code in minutes: the loader pages beside this script, run by
zelcc-unsigned as a new user runs a loader page, against a local HTTP server (python3 -m
http.server), with the process sampled from /proc. Prints each figure beside its bound.

  week.py PROGRAM [--turns N] [--only NAME ...] [--mixed MINUTES [--period SECONDS]]

PROGRAM is a built zelcc-unsigned (a release build for the figures). Runs headless but for the
mixed application, which runs on an Xvfb of its own. Figures:
  turns:    each pattern of page code over N turns (10,000): RSS from turn 1,000 to the end
  dropped:  600 clients dropped unclosed, then one GET under a limit of 1,024 descriptors;
            threads and descriptors against the start (after a first GET)
  idle:     300 idle clients the page holds: CPU; a page at rest: wake-ups a second
  exit:     three runs of 20 GETs and ZELCCExit in one home: cache files no index row names
  killed:   a process killed by SIGKILL in the middle of its GETs, then 20 GETs and ZELCCExit in the
            same home: cache files no index row names
  mixed:    the application on a screen, a cycle every 20 s: RSS after its first 5 minutes
"""
import argparse
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PATTERNS = ['http-handler', 'http-expando', 'window', 'menu', 'dictionary', 'list']
MB = 1024.0


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Peer:
    """python3 -m http.server on 127.0.0.1 serving small files."""

    def __init__(self, work):
        self.folder = os.path.join(work, 'www')
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, 'small.txt'), 'w') as f:
            f.write('x' * 1024)
        for i in range(20):
            with open(os.path.join(self.folder, 'body%d.txt' % i), 'w') as f:
                f.write('body %d ' % i * 100)
        self.port = free_port()
        self.process = subprocess.Popen(
            [sys.executable, '-m', 'http.server', str(self.port), '--bind', '127.0.0.1', '--directory', self.folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), 0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError('the HTTP server did not start')

    @property
    def url(self):
        return 'http://127.0.0.1:%d' % self.port

    def stop(self):
        self.process.terminate()
        self.process.wait()


def count(folder):
    try:
        return len(os.listdir(folder))
    except OSError:
        return 0


class App:
    """A loader page (a page of this folder, its @NAME@ marks filled in) run by the program."""

    def __init__(self, program, work, name, page, marks, home=None, env=None, limit=None):
        self.folder = os.path.join(work, name)
        os.makedirs(self.folder, exist_ok=True)
        for other in ('opened.html', 'main.html', 'other.html'):
            shutil.copy(os.path.join(HERE, other), self.folder)
        with open(os.path.join(HERE, page)) as f:
            text = f.read()
        for mark, value in marks.items():
            text = text.replace('@%s@' % mark, str(value))
        with open(os.path.join(self.folder, 'Loader.html'), 'w') as f:
            f.write(text)
        with open(os.path.join(self.folder, 'Loader.def'), 'w') as f:
            f.write('application\r\n\tname: week\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n')
        self.log = os.path.join(self.folder, 'log.txt')
        if os.path.exists(self.log):
            os.remove(self.log)
        home = home or os.path.join(self.folder, 'home')
        self.home = os.path.join(home, 'zelcc')
        environment = dict(os.environ, HOME=home, ZELCC_HOME=self.home, ZELCC_AUDIO='none',
                           XDG_RUNTIME_DIR=os.path.join(home, 'runtime'))
        environment.pop('DISPLAY', None)
        environment.pop('WAYLAND_DISPLAY', None)
        environment.update(env or {})
        command = [program, os.path.join(self.folder, 'Loader.html'), 'log(%s)' % self.log]
        if limit:
            command = ['prlimit', '--nofile=%d' % limit, '--'] + command
        self.out = open(os.path.join(self.folder, 'out.txt'), 'w')
        self.process = subprocess.Popen(command, env=environment, stdout=self.out, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.seen = 0

    def lines(self):
        try:
            with open(self.log, errors='replace') as f:
                return [line.split('week: ', 1)[1].strip() for line in f if 'week: ' in line]
        except OSError:
            return []

    def wait_for(self, prefix, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.lines():
                if line.startswith(prefix):
                    return line
            if self.process.poll() is not None:
                raise RuntimeError('the program ended (%s) before "%s"' % (self.process.returncode, prefix))
            time.sleep(0.05)
        raise RuntimeError('no "%s" within %d s' % (prefix, timeout))

    def status(self, field):
        with open('/proc/%d/status' % self.pid) as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
        return 0

    def rss(self):
        return self.status('VmRSS')

    def threads(self):
        return count('/proc/%d/task' % self.pid)

    def descriptors(self):
        return count('/proc/%d/fd' % self.pid)

    def opened(self):
        """What the process's descriptors name."""
        names = []
        for fd in os.listdir('/proc/%d/fd' % self.pid):
            try:
                names.append(os.readlink('/proc/%d/fd/%s' % (self.pid, fd)))
            except OSError:
                pass
        return names

    def cpu(self):
        with open('/proc/%d/stat' % self.pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    def switches(self):
        """Context switches of each thread: voluntary (wake-ups after a wait) and not."""
        out = {}
        for task in os.listdir('/proc/%d/task' % self.pid):
            try:
                with open('/proc/%d/task/%s/status' % (self.pid, task)) as f:
                    values = dict(line.split(':', 1) for line in f if 'ctxt_switches' in line)
                out[task] = int(values['voluntary_ctxt_switches']) + int(values['nonvoluntary_ctxt_switches'])
            except (OSError, KeyError, ValueError):
                pass
        return out

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()


def verdict(ok):
    return 'ok' if ok else 'OVER THE BOUND'


def turns(program, work, peer, n, pattern):
    app = App(program, work, 'turns-' + pattern, 'turns.html', {'URL': peer.url, 'TURNS': n, 'PATTERN': pattern})
    try:
        app.wait_for('start', 60)
        began = time.time()
        samples = []  # (turn, RSS in KB)
        while True:
            done = False
            turn = 0
            for line in app.lines():
                if line.startswith('turn '):
                    turn = int(line.split()[1])
                done = done or line == 'done'
            samples.append((n if done else turn, app.rss()))
            if done:
                break
            if app.process.poll() is not None:
                raise RuntimeError('the program ended (%s) at turn %d' % (app.process.returncode, turn))
            time.sleep(0.2)
        seconds = time.time() - began
        after = [rss for turn, rss in samples if turn >= min(1000, n)]
        first, last, most = after[0], after[-1], max(after)
        growth = (last - first) / MB
        print('turns %-13s %6d turns in %5.1f s: RSS %6.1f MB at turn 1,000, %6.1f MB at the end (%+5.1f MB, '
              'most %+5.1f MB); bound +8 MB: %s' % (pattern, n, seconds, first / MB, last / MB, growth,
                                                    (most - first) / MB, verdict(growth <= 8 and (most - first) / MB <= 8)),
              flush=True)
    finally:
        app.stop()


def dropped(program, work, peer):
    app = App(program, work, 'dropped', 'dropped.html', {'URL': peer.url, 'CLIENTS': 600}, limit=1024)
    try:
        app.wait_for('start', 60)
        time.sleep(0.5)
        threads, descriptors = app.threads(), app.descriptors()
        opened = app.opened()
        app.wait_for('dropped', 300)
        most = (app.threads(), app.descriptors())
        got = app.wait_for('get', 60).split()
        app.wait_for('end', 60)
        after = (app.threads(), app.descriptors())
        ok = got[1:4] == ['true', '0', '200'] and after[0] <= threads + 5 and after[1] <= descriptors + 5
        print('dropped 600 unclosed clients under --nofile=1024: threads %d -> %d -> %d, descriptors %d -> %d -> %d '
              '(start, after the 600, after the collection); the GET after: opened %s, error %s, status %s, %s bytes; '
              'bound: the GET succeeds, both within 5 of the start: %s'
              % (threads, most[0], after[0], descriptors, most[1], after[1], got[1], got[2], got[3], got[4], verdict(ok)),
              flush=True)
        if not ok:
            print('dropped descriptors added since the start: ' + ', '.join(sorted(set(app.opened()) - set(opened))))
    finally:
        app.stop()


def quiet(app, seconds):
    """CPU (percent of a core) and wake-ups a second over the seconds."""
    cpu, switches = app.cpu(), app.switches()
    time.sleep(seconds)
    cpu_after, switches_after = app.cpu(), app.switches()
    woke = sum(value - switches[task] for task, value in switches_after.items() if task in switches)
    return 100.0 * (cpu_after - cpu) / seconds, woke / seconds, len(switches_after)


def held(program, work, peer, name, clients, settle, seconds):
    """The idle page holding that many clients: CPU, wake-ups a second and threads once settled."""
    app = App(program, work, name, 'idle.html', {'URL': peer.url, 'CLIENTS': clients})
    try:
        app.wait_for('idle', 120)
        time.sleep(settle)
        return quiet(app, seconds)
    finally:
        app.stop()


def idle(program, work, peer, seconds=10):
    cpu, woke, threads = held(program, work, peer, 'idle', 300, 2, seconds)
    print('idle 300 held clients: %.2f %% of a core, %.1f wake-ups/s over %d s (%d threads); bound 2 %%: %s'
          % (cpu, woke, seconds, threads, verdict(cpu < 2)), flush=True)
    cpu, woke, threads = held(program, work, peer, 'rest', 0, 3, seconds)
    print('rest a page with nothing due: %.1f wake-ups/s, %.2f %% of a core over %d s (%d threads); '
          'bound 5 wake-ups/s: %s' % (woke, cpu, seconds, threads, verdict(woke < 5)), flush=True)


def unindexed(home):
    folder = os.path.join(home, 'cache')
    files = set(os.path.join(folder, name) for name in os.listdir(folder)) if os.path.isdir(folder) else set()
    db = sqlite3.connect(os.path.join(home, 'internet.db'))
    try:
        named = set(row[0] for row in db.execute('SELECT file FROM cache'))
    finally:
        db.close()
    return len(files - named), len(files)


def exit_run(program, work, peer, home):
    """20 GETs, then ZELCCExit(0), in the home: the exit code, the cache's files and those no row names."""
    app = App(program, work, 'exit', 'exit.html', {'URL': peer.url, 'GETS': 20}, home=home)
    try:
        code = app.process.wait(120)
    finally:
        app.stop()
    left, files = unindexed(app.home)
    return code, files, left


def exits(program, work, peer, runs=3):
    home = os.path.join(work, 'exit-home')
    found = []
    for run in range(runs):
        code, files, left = exit_run(program, work, peer, home)
        found.append('run %d: exit %d, %d files, %d named by no row' % (run + 1, code, files, left))
        ok = code == 0 and left == 0
        if not ok:
            break
    print('exit %d runs of 20 GETs and ZELCCExit(0) in one home: %s; bound 0 files named by no row: %s'
          % (runs, '; '.join(found), verdict(ok)), flush=True)


def killed(program, work, peer):
    """A process killed in the middle of its GETs, then the next process to use the cache."""
    home = os.path.join(work, 'killed-home')
    app = App(program, work, 'killed', 'gets.html', {'URL': peer.url}, home=home)
    try:
        app.wait_for('got 200', 120)
        app.process.kill()
        app.process.wait()
    finally:
        app.stop()
    left, files = unindexed(app.home)
    code, files_after, after = exit_run(program, work, peer, home)
    print('killed after 200 GETs by SIGKILL: %d files, %d named by no row; the next process (20 GETs, ZELCCExit): '
          'exit %d, %d files, %d named by no row; bound 0: %s'
          % (files, left, code, files_after, after, verdict(code == 0 and after == 0)), flush=True)


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b''
    while not number.endswith(b'\n'):
        piece = os.read(read, 16)
        if not piece:
            raise RuntimeError('Xvfb did not start')
        number += piece
    os.close(read)
    return server, ':' + number.decode().strip()


def mixed(program, work, peer, minutes, period, parts, settle=5):
    server, display = start_xvfb()
    app = App(program, work, 'mixed', 'mixed.html', {'URL': peer.url, 'PERIOD': int(period * 1000), 'PARTS': parts},
              env={'DISPLAY': display})
    try:
        app.wait_for('main', 60)
        began = time.time()
        samples = []  # (minute, cycles, RSS in KB)
        answered = set()
        x = dict(os.environ, DISPLAY=display)
        while time.time() - began < minutes * 60:
            if app.process.poll() is not None:
                raise RuntimeError('the program ended (%s)' % app.process.returncode)
            if not samples or time.time() - began >= samples[-1][0] * 60 + 5:
                cycles = [line for line in app.lines() if line.startswith('cycle ')]
                samples.append(((time.time() - began) / 60, len(cycles), app.rss()))
            # The user answers each box that shows: the keyboard to it, and Return.
            boxes = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Week box$'], env=x,
                                   capture_output=True, text=True).stdout.split()
            for box in boxes:
                if box not in answered:
                    answered.add(box)
                    subprocess.run(['xdotool', 'windowfocus', box, 'key', 'Return'], env=x, capture_output=True)
            time.sleep(0.25)
        cycles = [line for line in app.lines() if line.startswith('cycle ')]
        after = [s for s in samples if s[0] >= settle] or samples[-1:]
        first, last = after[0][2], after[-1][2]
        most = max(s[2] for s in after)
        for minute in range(0, int(minutes) + 1, max(1, int(minutes) // 6)):
            near = min(samples, key=lambda s: abs(s[0] - minute))
            print('mixed   minute %4.1f: %3d cycles, RSS %6.1f MB' % (near[0], near[1], near[2] / MB), flush=True)
        whole = all(line.endswith('navigated 0 window 0 menu 0 box 0 gets 20') for line in cycles)
        print('mixed on Xvfb for %g min, a cycle every %g s (%s): %d cycles (%s), %d boxes answered by xdotool; RSS %6.1f MB at minute %g, %6.1f MB '
              'at the end (%+5.1f MB, most %+5.1f MB); bound +8 MB after minute 5: %s'
              % (minutes, period, parts, len(cycles), 'each whole' if whole else 'NOT EACH WHOLE: ' + cycles[-1], len(answered),
                 first / MB, settle, last / MB, (last - first) / MB, (most - first) / MB,
                 verdict((last - first) / MB <= 8 and (most - first) / MB <= 8)), flush=True)
    finally:
        app.stop()
        server.terminate()
        server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('program')
    parser.add_argument('--turns', type=int, default=10000)
    parser.add_argument('--only', nargs='*', help='figures or patterns to run: turns, %s, dropped, idle, exit, killed'
                        % ', '.join(PATTERNS))
    parser.add_argument('--mixed', type=float, help='run the mixed application for this many minutes instead')
    parser.add_argument('--period', type=float, default=20, help='seconds between cycles of the mixed application')
    parser.add_argument('--parts', nargs='*', default=['navigate', 'window', 'menu', 'box', 'gets'],
                        help='the acts of a cycle of the mixed application (all by default)')
    parser.add_argument('--settle', type=float, default=5, help='minutes of the mixed application before its growth counts')
    parser.add_argument('--keep', action='store_true', help='keep the work folder (logs, homes)')
    args = parser.parse_args()
    # Ended from outside, the program, its peer and its screen end too.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    program = os.path.abspath(args.program)
    work = tempfile.mkdtemp(prefix='zelcc-week-')
    peer = Peer(work)
    only = set(args.only or ['turns', 'dropped', 'idle', 'exit', 'killed'])
    try:
        print('machine: %d processors, load %s' % (os.cpu_count(), ' '.join('%.1f' % x for x in os.getloadavg())),
              flush=True)
        if args.mixed:
            mixed(program, work, peer, args.mixed, args.period, ' '.join(args.parts), args.settle)
            return
        for pattern in PATTERNS:
            if 'turns' in only or pattern in only:
                turns(program, work, peer, args.turns, pattern)
        if 'dropped' in only:
            dropped(program, work, peer)
        if 'idle' in only:
            idle(program, work, peer)
        if 'exit' in only:
            exits(program, work, peer)
        if 'killed' in only:
            killed(program, work, peer)
    finally:
        peer.stop()
        if args.keep:
            print('work folder: ' + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
