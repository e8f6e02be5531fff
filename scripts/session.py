#!/usr/bin/env python3
"""Plays a co-op session of stand-in games on this machine, for run.sh (the
demo) and soak.sh (the long run under a bad network).

Starts the broker (Steam's servers) on a port of its own, the host, which
hosts from its menu, and the guests, each joining its own way (friends'
rooms through the menu, a Steam invitation, +connect_lobby), staggered so
that two cores keep every game playable. Every game plays on autopilot and
records its true state (game.exe --record); the broker's traffic counters
are sampled once a second. Everything lands in one folder: each player's
output (its log at the end), record and screenshots, the traffic, and the
timeline of what this driver did (events.jsonl), which the checker reads.

Usage: session.py demo|soak OUT_DIR [--seconds N] [--players N] [--network clean|bad|SPEC] [--no-dll]
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Menu positions in a 960x540 window (the menu opens centred, 600x480, so
# its top left is at 180,30): the co-op tab's buttons and the tab bar.
MENU = {
    "coop_tab": (225, 84),
    "teleport_tab": (389, 84),
    "host": (260, 193),
    "leave": (382, 193),
    "refresh": (229, 259),
    "join": (680, 291),     # the first row of the friends' rooms
    "teleport": (260, 165),  # on the Teleport page
}
NAMES = ["Hana", "Ada", "Mika", "Tove"]  # Steam personas of accounts 1..4
KEYS = ["host", "ada", "mika", "tove"]    # the players' files and events
BAD_NETWORK = "loss=0.075 latency=100 jitter=100 dup=0.02 reorder=0.05 rlatency=150"


class Session:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.bin = os.path.join(ROOT, args.build, "bin")
        self.port = args.port
        self.t0 = time.time()
        self.procs = {}       # name -> Popen
        self.launched = {}    # name -> wall seconds of the launch
        self.events = open(os.path.join(self.out, "events.jsonl"), "w")
        self.lock = threading.Lock()
        self.stop_sampling = threading.Event()

    # ------------------------------------------------------------ plumbing
    def now(self):
        return time.time() - self.t0

    def event(self, kind, **fields):
        line = {"t": int(time.time() * 1000), "at": round(self.now(), 1), "event": kind}
        line.update(fields)
        with self.lock:
            self.events.write(json.dumps(line) + "\n")
            self.events.flush()
        print(f"session {self.now():6.1f}s: {kind} {' '.join(f'{k}={v}' for k, v in fields.items())}", flush=True)

    def broker(self, command):
        for _ in range(100):
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=3)
                break
            except OSError:
                time.sleep(0.1)
        else:
            raise RuntimeError("the broker does not answer")
        with s:
            s.sendall((command + "\n").encode())
            return json.loads(s.makefile().readline())

    def winpath(self, path):
        return "Z:" + path.replace("/", "\\")

    def shot(self, name):
        return self.winpath(os.path.join(self.out, name + ".bmp"))

    def output(self, name):
        try:
            with open(os.path.join(self.out, name + ".txt"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for(self, name, text, seconds):
        end = time.time() + seconds
        while time.time() < end:
            if text in self.output(name):
                return True
            if name in self.procs and self.procs[name].poll() is not None:
                return text in self.output(name)
            time.sleep(0.25)
        return False

    def launch(self, name, account, seconds, args, script, window="640x360+0+0", fps=15):
        # With the library, the window's steps start once its overlay is up
        # (on a starved machine a key pressed earlier would be lost).
        if script and not self.args.no_dll:
            script = "0.5 after font atlas uploaded; " + script
        env = dict(os.environ)
        env.update({
            "FWSTEAM_BROKER": str(self.port),
            "FWSTEAM_ACCOUNT": str(account),
            "FWGAME_WINDOW": window,
            "FWGAME_SCRIPT": script,
            "FWGAME_FPS": str(fps),
        })
        # Each player has a saved-data folder of its own (Wine sets
        # LOCALAPPDATA itself, so it is set inside Wine, by cmd).
        game = self.winpath(os.path.join(self.bin, "game.exe"))
        record = self.winpath(os.path.join(self.out, name + ".jsonl"))
        dll = "--no-dll" if self.args.no_dll else ""
        line = (f"set LOCALAPPDATA=C:\\users\\root\\AppData\\Local\\fw-{name}&& {game} --steam --play "
                f"--record {record} --seconds {seconds:.0f} {dll} {args}")
        out = open(os.path.join(self.out, name + ".txt"), "w")
        self.procs[name] = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run.sh"), "cmd", "/c", line],
                                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        self.launched[name] = self.now()
        self.event("launch", player=name, persona=NAMES[account - 1], account=account, seconds=round(seconds), args=args.strip())

    def sample_traffic(self):
        with open(os.path.join(self.out, "traffic.jsonl"), "w") as f:
            while not self.stop_sampling.wait(1.0):
                try:
                    stats = self.broker("stats")
                except Exception:
                    continue
                stats["t"] = int(time.time() * 1000)
                f.write(json.dumps(stats) + "\n")
                f.flush()

    # ------------------------------------------------------------ the session
    def run(self):
        a = self.args
        players = max(2, min(4, a.players))
        names = KEYS[:players]
        self.broker_proc = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "wine-run.sh"), os.path.join(self.bin, "steam_broker.exe"),
             "--port", str(self.port), "--idle-exit", "30"],
            stdout=open(os.path.join(self.out, "broker.txt"), "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        for i, n in enumerate(NAMES[:players]):
            self.broker(f"account {i + 1} english {n}")
            if i:
                self.broker(f"friend 1 {i + 1}")
        self.broker(f"set seed {a.seed}")
        network = {"clean": "", "bad": BAD_NETWORK}.get(a.network, a.network)
        if network:
            self.broker(f"impair * * {network}")
        self.event("network", spec=network or "clean")
        sampler = threading.Thread(target=self.sample_traffic, daemon=True)
        sampler.start()

        demo = a.mode == "demo"
        play = a.seconds
        # Wall-clock plan, in seconds after the host's launch. Guests come
        # 8 s apart (Wine start-ups are heavy); play starts once all are in.
        g = 12                        # first guest's launch
        all_in = g + 8 * (players - 1) + 16
        end_play = all_in + play
        host_leaves = end_play + 10
        host_end = host_leaves + 12
        self.host_end = host_end

        def rel(name, t):  # a plan time in a player's own script time (after its first frame, ~3 s after launch)
            return max(1.0, round(t - self.launched.get(name, 0) - 3, 1))

        # The host: hosts from its menu, plays, ends the session from its menu.
        hs = [f"3 key F5", f"5 click {xy('host')}", f"6 shot {self.shot('host-hosting')}", "8 key F5"]
        self.launched["host"] = 0
        hs += [f"{rel('host', all_in + 4)} shot {self.shot('host-all-joined')}",
               f"{rel('host', all_in + play * 0.75)} shot {self.shot('host-playing')}",
               f"{rel('host', host_leaves)} key F5",
               f"{rel('host', host_leaves + 1.5)} shot {self.shot('host-before-ending')}",
               f"{rel('host', host_leaves + 2.5)} click {xy('leave')}",
               f"{rel('host', host_leaves + 7)} shot {self.shot('host-ended')}"]
        # In the demo the host's and Ada's autopilots stay in the first level,
        # where Ada teleports to the host; in the soak they travel like the others.
        stays = "--bot-stays " if demo else ""
        self.launch("host", 1, host_end + 4, f"--bot 11 {stays}{a.dll_args}", "; ".join(hs), "960x540+0+0", fps=30)
        lobby = None
        for _ in range(0 if a.no_dll else 200):
            ls = self.broker("lobbies").get("lobbies", [])
            if ls:
                lobby = ls[0]["lobby"]
                break
            time.sleep(0.2)
        if lobby is None and not a.no_dll:
            self.event("failed", why="the host created no room")
            return self.finish(names)
        self.event("room", lobby=lobby)

        # Guest 1 (Ada): friends' rooms from its menu; teleports to the host;
        # in the demo it leaves from its menu at the end of play, in the soak
        # it leaves and rejoins in the middle.
        windows = ["960x540+0+0", "960x540+960+0", "640x360+0+580", "640x360+660+580"]
        while self.now() < g:
            time.sleep(0.2)
        self.launched["ada"] = self.now()
        # The room list comes a call's delay after Refresh (longer on a busy
        # machine): Join a few seconds later, and once more should the list
        # have come late (a Join while in a room is disabled).
        s1 = ["3 key F5", f"5 click {xy('refresh')}", f"8.5 shot {self.shot('ada-friends-rooms')}",
              f"9 click {xy('join')}", f"12 click {xy('refresh')}", f"15 click {xy('join')}",
              f"17 shot {self.shot('ada-joined')}", "18 key F5"]
        tp = all_in + play * 0.4
        s1 += [f"{rel('ada', tp)} key F5", f"{rel('ada', tp + 1)} click {xy('teleport_tab')}",
               f"{rel('ada', tp + 2)} shot {self.shot('ada-teleport-page')}",
               f"{rel('ada', tp + 2.5)} click {xy('teleport')}", f"{rel('ada', tp + 3.5)} key F5",
               f"{rel('ada', tp + 6)} shot {self.shot('ada-beside-host')}"]
        if demo:
            leave = end_play
            s1 += [f"{rel('ada', leave)} key F5", f"{rel('ada', leave + 1)} click {xy('coop_tab')}",
                   f"{rel('ada', leave + 2)} click {xy('leave')}", f"{rel('ada', leave + 5)} shot {self.shot('ada-left')}",
                   f"{rel('ada', leave + 6)} key F5"]
        else:
            leave = all_in + play * 0.55
            back = leave + 20
            s1 += [f"{rel('ada', leave)} key F5", f"{rel('ada', leave + 1)} click {xy('coop_tab')}",
                   f"{rel('ada', leave + 2)} click {xy('leave')}", f"{rel('ada', leave + 5)} shot {self.shot('ada-left')}",
                   f"{rel('ada', back)} click {xy('refresh')}", f"{rel('ada', back + 4)} click {xy('join')}",
                   f"{rel('ada', back + 7)} click {xy('refresh')}", f"{rel('ada', back + 10)} click {xy('join')}",
                   f"{rel('ada', back + 13)} shot {self.shot('ada-rejoined')}", f"{rel('ada', back + 14)} key F5"]
        self.launch("ada", 2, host_end - self.now(), f"--bot 12 {stays}{a.dll_args}", "; ".join(s1), windows[1], fps=20)
        self.plan_guest_events("ada", leave, None if demo else leave + 20)

        if players >= 3:
            # Guest 2 (Mika): a Steam invitation from the host once its Steam is up.
            while self.now() < g + 8:
                time.sleep(0.2)
            self.launched["mika"] = self.now()
            s2 = [f"{rel('mika', all_in + 4)} shot {self.shot('mika-all-joined')}",
                  f"{rel('mika', all_in + play * 0.75)} shot {self.shot('mika-playing')}"]
            if not demo:
                # A loading screen's stall: the game thread blocked for 10 s.
                s2.append(f"{rel('mika', all_in + play * 0.3)} stall 10")
                s2.append(f"{rel('mika', all_in + play * 0.65)} travel")
            self.launch("mika", 3, host_end - self.now(), f"--bot 13 {a.dll_args}", "; ".join(s2), windows[2])
            if not demo:
                self.plan(all_in + play * 0.3, "stall", player="mika", seconds=10)
                self.plan(all_in + play * 0.65, "travel", player="mika")
            if lobby is not None:
                threading.Thread(target=self.invite, args=("mika", 3, lobby), daemon=True).start()

        if players >= 4:
            # Guest 3 (Tove): started as a Steam invitation starts a game, with +connect_lobby.
            while self.now() < g + 16:
                time.sleep(0.2)
            self.launched["tove"] = self.now()
            s3 = [f"{rel('tove', all_in + 4)} shot {self.shot('tove-all-joined')}",
                  f"{rel('tove', all_in + play * 0.75)} shot {self.shot('tove-playing')}"]
            if not demo:
                s3.append(f"{rel('tove', all_in + play * 0.5)} rest")
            connect = f"+connect_lobby {lobby}" if lobby is not None else ""
            self.launch("tove", 4, host_end - self.now(), f"--bot 14 {connect} {a.dll_args}",
                        "; ".join(s3), windows[3])

            if not demo:
                self.plan(all_in + play * 0.5, "rest", player="tove")

        # Everyone in: measuring starts here.
        welcomed = {}
        for n in ([] if a.no_dll else names[1:]):
            if self.wait_for(n, "welcomed as slot", max(5, all_in + 20 - self.now())):
                welcomed[n] = True
        while a.no_dll and self.now() < all_in:
            time.sleep(0.2)
        self.event("all_in" if a.no_dll or len(welcomed) == players - 1 else "not_all_in", welcomed=sorted(welcomed))
        self.plan(all_in + play * 0.4, "teleport", player="ada")
        self.plan(leave + 2, "guest_leaves", player="ada")
        self.plan(host_leaves + 2.5, "host_ends")
        return self.finish(names)

    def plan(self, at, kind, **fields):
        # Events that the scripts carry out are written down when they are due.
        def later():
            delay = at - self.now()
            if delay > 0:
                time.sleep(delay)
            self.event(kind, **fields)
        threading.Thread(target=later, daemon=True).start()

    def plan_guest_events(self, name, leave, back):
        if back is not None:
            self.plan(back + 4, "guest_rejoins", player=name)

    def invite(self, name, account, lobby):
        if self.wait_for(name, "session ready", 90):
            time.sleep(1)
            self.broker(f"invite 1 {account} {lobby}")
            self.event("invite", player=name)

    def finish(self, names):
        # No hang on exit: every game ends by itself within a margin of its --seconds.
        codes = {}
        for n, p in self.procs.items():
            # Each game ends by its own clock (--seconds); 40 s past the
            # plan's end is a hang.
            budget = max(1, self.host_end + 40 - self.now())
            try:
                codes[n] = p.wait(timeout=budget)
            except subprocess.TimeoutExpired:
                codes[n] = "hang"
                p.kill()
        self.stop_sampling.set()
        for n in names:
            self.event("exit", player=n, code=codes.get(n, "not started"))
        try:
            self.broker_proc.wait(timeout=40)
        except subprocess.TimeoutExpired:
            self.broker_proc.kill()
        self.events.close()
        return 0


def xy(name):
    return "%d %d" % MENU[name]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("mode", choices=["demo", "soak"])
    p.add_argument("out")
    p.add_argument("--seconds", type=int, default=60, help="play once everyone is in")
    p.add_argument("--players", type=int, default=4)
    p.add_argument("--network", default="clean", help="clean, bad, or an impairment (loss=P latency=MS ...)")
    p.add_argument("--no-dll", action="store_true", help="the same bots without the library (a baseline)")
    p.add_argument("--port", type=int, default=0, help="the broker's port (0: a free one)")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--build", default=os.environ.get("FW_BUILD_DIR", "build/win"))
    a = p.parse_args()
    a.dll_args = ""
    if a.port == 0:
        # A free port, so that sessions of other checkouts on this machine do not meet.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            a.port = probe.getsockname()[1]
    os.makedirs(a.out, exist_ok=True)
    return Session(a).run()


if __name__ == "__main__":
    sys.exit(main())
