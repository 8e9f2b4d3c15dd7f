"""An SMTP server for the mail tests: aiosmtpd on 127.0.0.1 with a port of the system's choice.

Usage: smtp_server.py FOLDER [options]. The server writes its port to standard output once it
listens, records every byte the client sends in FOLDER/commands.log and each message it takes as
one JSON line in FOLDER/mail.jsonl ({"from", "to", "content", "login", "tls"}); with --tls the
commands after STARTTLS are recorded as they were before it was encrypted.

Options:
  --user NAME --password SECRET  the one account that AUTH accepts (LOGIN, PLAIN, CRAM-MD5)
  --mechanisms LIST              the AUTH mechanisms offered, comma-separated (default all three)
  --challenge TEXT               the CRAM-MD5 challenge (default a fresh one)
  --greeting-lines N             lines the greeting has before its last one
  --port N                       listen on N instead of a free port
  --tls CERT KEY                 offer STARTTLS with this certificate and key (PEM files)
  --refuse STEP                  answer STEP with a failure: GREETING, EHLO (and HELO), MAIL,
                                 RCPT, DATA, MESSAGE (the reply to the final "."), QUIT
"""
import argparse
import asyncio
import base64
import hmac
import json
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
parser.add_argument("--mechanisms", default="LOGIN,PLAIN,CRAM-MD5")
parser.add_argument("--challenge", default="")
parser.add_argument("--greeting-lines", type=int, default=0)
parser.add_argument("--refuse", default="")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
options = parser.parse_args()

commands_log = os.path.join(options.folder, "commands.log")
mail_log = os.path.join(options.folder, "mail.jsonl")
offered = set(m.strip().upper() for m in options.mechanisms.split(",") if m.strip())


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login.decode() == options.user and auth_data.password.decode() == options.password
    return AuthResult(success=ok, auth_data=auth_data if ok else None)


class Handler:
    async def handle_HELO(self, server, session, envelope, hostname):
        if options.refuse == "EHLO":
            return "550 go away"
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if options.refuse == "EHLO":
            return ["550 go away"]
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if options.refuse == "MAIL":
            return "550 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if options.refuse == "RCPT":
            return "550 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if options.refuse == "MESSAGE":
            return "554 message rejected"
        login = getattr(session.auth_data, "login", session.auth_data)
        login = login.decode() if isinstance(login, bytes) else login
        with open(mail_log, "a") as out:
            out.write(json.dumps({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                                  "content": envelope.original_content.decode("latin-1"),
                                  "login": login, "tls": session.ssl is not None}) + "\n")
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        return "554 not now" if options.refuse == "QUIT" else "221 Bye"

    async def auth_CRAM__MD5(self, server, args):
        challenge = options.challenge or "<{}.{}@zelcc.test>".format(os.getpid(), id(server))
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.decode().rpartition(" ")
        expected = hmac.new(options.password.encode(), challenge.encode(), "md5").hexdigest()
        ok = user == options.user and digest == expected
        return AuthResult(success=ok, auth_data=user if ok else None)


class RecordingSMTP(SMTP):
    greeted = False

    def data_received(self, data):
        with open(commands_log, "ab") as out:
            out.write(data)
        if options.refuse == "DATA" and data.upper().startswith(b"DATA"):
            self.transport.write(b"554 no data today\r\n")
            return
        super().data_received(data)

    async def push(self, status):
        if not self.greeted and status.startswith("220"):
            self.greeted = True
            if options.refuse == "GREETING":
                status = "554 no service"
            for n in range(options.greeting_lines):
                await super().push("{}-greeting line {}".format(status[:3], n + 1))
        await super().push(status)


class RecordingController(Controller):
    def factory(self):
        excluded = [m for m in ("LOGIN", "PLAIN") if m not in offered]
        context = None
        if options.tls:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(*options.tls)
        smtp = RecordingSMTP(self.handler, authenticator=authenticator, auth_require_tls=False,
                             auth_exclude_mechanism=excluded, hostname="zelcc.test", tls_context=context)
        return smtp


if "CRAM-MD5" not in offered:
    del Handler.auth_CRAM__MD5

probe = socket.socket()
probe.bind(("127.0.0.1", options.port))
port = probe.getsockname()[1]
probe.close()
controller = RecordingController(Handler(), hostname="127.0.0.1", port=port)
controller.start()
print(port, flush=True)

done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())
done.wait()
controller.stop()
