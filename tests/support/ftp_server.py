#!/usr/bin/python3
"""A loopback FTP server for the tests: one account ("kx" / "secret") whose home is --root.

Started by tests/support/ftp_server.h with Debian's /usr/bin/python3 and python3-pyftpdlib.
Prints "PORT <n>" on stdout once it listens, then serves until it is killed.

Every connection, login and command is appended to --events, one line each:
    connect / login kx / cmd STOR name / received name / disconnect
(PASS arguments are never written), so a test can count logins or see what was sent.

--stall makes the server fall silent at one point, for the time-out tests:
    greeting  accept the connection but never send the 220 greeting
    stor      answer nothing to STOR
    data      take uploaded data at about one byte per second
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--events", default=os.devnull)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-homepage", action="store_true")
    parser.add_argument("--stall", choices=["greeting", "stor", "data"])
    args = parser.parse_args()

    if not args.no_homepage:
        os.makedirs(os.path.join(args.root, "homepage"), exist_ok=True)

    events = open(args.events, "a", buffering=1, encoding="utf-8")

    def note(text):
        events.write(text + "\n")

    class Handler(FTPHandler):
        # Answer a wrong password at once instead of pyftpdlib's 3 s penalty.
        auth_failed_timeout = 0
        banner = "kx test server ready."

        def handle(self):
            if args.stall == "greeting":
                self.on_connect()
                return
            super().handle()

        def on_connect(self):
            note("connect")

        def on_disconnect(self):
            note("disconnect")

        def on_login(self, username):
            note("login " + username)

        def on_file_received(self, file):
            note("received " + os.path.relpath(file, args.root))

        def pre_process_command(self, line, cmd, arg):
            note("cmd PASS ******" if cmd == "PASS" else "cmd " + line)
            if cmd == "STOR" and args.stall == "stor":
                return
            super().pre_process_command(line, cmd, arg)

    if args.stall == "data":
        class SlowData(ThrottledDTPHandler):
            read_limit = 1
        Handler.dtp_handler = SlowData

    authorizer = DummyAuthorizer()
    authorizer.add_user("kx", "secret", args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
