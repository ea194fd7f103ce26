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
    data      open the data connection of an upload but never read from it
    complete  take an upload whole but never confirm it (no 226 reply)
With --once only the first such point falls silent and the server behaves from then on.

--read-limit N takes uploads in at no more than N bytes a second, so a test can act while a
transfer is still under way (for instance kill the server in the middle of it).

--no-overwrite refuses a rename onto a file that exists, as some servers do.
--no-rename refuses every rename (RNFR), a common hardening.
--no-dotfiles refuses to store or rename to a name that begins with ".".
--login-folder DIR puts the login in DIR (relative to --root) instead of the root, as a server
    that does not lock the user into the home folder would; "homepage" is then made there.
--idle-timeout N closes a login idle for N seconds with "421", as production servers do.

--tls CERTFILE offers explicit TLS (AUTH TLS) with a fresh self-signed certificate for
127.0.0.1 written to CERTFILE (needs python3-openssl); a client that verifies must refuse it.
"""
import argparse
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def write_self_signed_certificate(path):
    from OpenSSL import crypto
    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.get_subject().CN = "127.0.0.1"
    cert.set_serial_number(1)
    cert.gmtime_adj_notBefore(0)
    cert.gmtime_adj_notAfter(24 * 3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.sign(key, "sha256")
    with open(path, "wb") as out:
        out.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
        out.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--events", default=os.devnull)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-homepage", action="store_true")
    parser.add_argument("--stall", choices=["greeting", "stor", "data", "complete"])
    parser.add_argument("--once", action="store_true")
    parser.add_argument("--read-limit", type=int, default=0)
    parser.add_argument("--tls", metavar="CERTFILE")
    parser.add_argument("--no-overwrite", action="store_true")
    parser.add_argument("--no-rename", action="store_true")
    parser.add_argument("--no-dotfiles", action="store_true")
    parser.add_argument("--login-folder", default="")
    parser.add_argument("--idle-timeout", type=int, default=0)
    args = parser.parse_args()
    stalls_left = [1 if args.once else -1]

    def stall_here(point):
        if args.stall != point or stalls_left[0] == 0:
            return False
        stalls_left[0] -= 1
        return True

    login_folder = os.path.join(args.root, args.login_folder)
    os.makedirs(login_folder, exist_ok=True)
    if not args.no_homepage:
        os.makedirs(os.path.join(login_folder, "homepage"), exist_ok=True)

    events = open(args.events, "a", buffering=1, encoding="utf-8")

    def note(text):
        events.write(text + "\n")

    base = FTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        write_self_signed_certificate(args.tls)
        TLS_FTPHandler.certfile = args.tls
        base = TLS_FTPHandler

    class Handler(base):
        # Answer a wrong password at once instead of pyftpdlib's 3 s penalty.
        auth_failed_timeout = 0
        banner = "kx test server ready."

        def handle(self):
            if stall_here("greeting"):
                self.on_connect()
                return
            super().handle()

        def on_connect(self):
            note("connect")
            self.last_command = time.monotonic()
            self.idle_watch = None
            if args.idle_timeout > 0:
                self.idle_watch = self.ioloop.call_every(0.1, self.close_if_idle)

        def close_if_idle(self):
            if self.data_channel is not None:
                self.last_command = time.monotonic()
            elif time.monotonic() - self.last_command > args.idle_timeout:
                note("idle close")
                self.idle_watch.cancel()
                self.respond("421 Timeout.")
                self.close_when_done()

        def on_disconnect(self):
            note("disconnect")
            if getattr(self, "idle_watch", None) is not None:
                self.idle_watch.cancel()

        def on_login(self, username):
            note("login " + username)
            if args.login_folder:
                self.fs.cwd = "/" + args.login_folder.strip("/")

        def refuse_dotfile(self, path):
            if args.no_dotfiles and os.path.basename(path).startswith("."):
                self.respond("553 Hidden files are not allowed.")
                return True
            return False

        def ftp_STOR(self, file, mode="w"):
            if self.refuse_dotfile(file):
                return
            return super().ftp_STOR(file, mode)

        def on_file_received(self, file):
            note("received " + os.path.relpath(file, args.root))

        def respond(self, resp, *rest, **named):
            if resp.startswith("226") and stall_here("complete"):
                return
            super().respond(resp, *rest, **named)

        def ftp_RNTO(self, path):
            if self.refuse_dotfile(path):
                self._rnfr = None
                return
            if args.no_overwrite and os.path.exists(path):
                self._rnfr = None
                self.respond("553 Will not overwrite an existing file.")
                return
            return super().ftp_RNTO(path)

        def pre_process_command(self, line, cmd, arg):
            self.last_command = time.monotonic()
            note("cmd PASS ******" if cmd == "PASS" else "cmd " + line)
            if cmd == "STOR" and stall_here("stor"):
                return
            super().pre_process_command(line, cmd, arg)

    if args.stall == "data":
        class StalledData(DTPHandler):
            def __init__(self, sock, cmd_channel):
                super().__init__(sock, cmd_channel)
                self.stalled = stall_here("data")

            def readable(self):
                return not self.stalled and super().readable()
        Handler.dtp_handler = StalledData

    if args.read_limit > 0:
        class SlowData(ThrottledDTPHandler):
            read_limit = args.read_limit
        Handler.dtp_handler = SlowData

    authorizer = DummyAuthorizer()
    # Without "f" pyftpdlib answers every RNFR with 550.
    authorizer.add_user("kx", "secret", args.root,
                        perm="elradmwMT" if args.no_rename else "elradfmwMT")

    Handler.authorizer = authorizer

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
