#!/usr/bin/python3
"""A remote-access client written apart from the kit, against the host test
program in another process.

It reads the host's invite link, pairs over TCP on 127.0.0.1 (Noise XXpsk2 of
the independent dissononce implementation, keyed by the invite), sends its
"pairing.request" and "session.hello", pings, and reads a chunked
"browse.page" reply; then opens a second session with the Noise IK handshake
as a paired device and pings there too. Frames are built and read here byte
by byte: a 2-byte big-endian length and a Noise message on the wire; inside,
two little-endian 32-bit lengths, the JSON header and the body.

Usage: host_client.py <path of kit-test-host>
"""

import base64
import hashlib
import hmac
import json
import socket
import struct
import subprocess
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.XX import XXHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState
from dissononce.processing.modifiers.psk import PSKPatternModifier

PROOF_LABEL = b"pax-id-v01"
SESSION_PROLOGUE = b"PaxellonRA-1"
MODE_SESSION, MODE_PAIRING = 1, 2


def fail(message):
    raise SystemExit("FAIL: " + message)


def check(condition, message):
    if not condition:
        fail(message)


def hkdf(secret, info):
    """HKDF-SHA256, empty salt, 32 bytes (RFC 5869)."""
    prk = hmac.new(b"\0" * 32, secret, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def raw(public_key):
    return public_key.public_bytes(Encoding.Raw, PublicFormat.Raw)


class Device:
    def __init__(self):
        self.dh = X25519DH()
        self.agreement = self.dh.generate_keypair()
        self.signing = Ed25519PrivateKey.generate()

    def proof(self):
        agreement = self.agreement.public.data
        signature = self.signing.sign(PROOF_LABEL + agreement)
        return raw(self.signing.public_key()) + agreement + signature

    def fingerprint(self):
        return hashlib.sha256(raw(self.signing.public_key())).digest()[:8].hex()


def verify_proof(proof, agreement_key, signing_key):
    check(len(proof) == 128, "identity proof of %d bytes" % len(proof))
    check(proof[:32] == signing_key, "the host proves another signing key")
    check(proof[32:64] == agreement_key, "the host proves another agreement key")
    Ed25519PublicKey.from_public_bytes(signing_key).verify(proof[64:], PROOF_LABEL + agreement_key)


class Wire:
    """Length-framed Noise messages over one TCP socket."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.send_cipher = None
        self.receive_cipher = None

    def send_message(self, message):
        check(16 <= len(message) <= 65535, "message of %d bytes" % len(message))
        self.sock.sendall(struct.pack(">H", len(message)) + message)

    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.sock.recv(count - len(data))
            if not piece:
                fail("the host closed the connection")
            data += piece
        return data

    def receive_message(self):
        (length,) = struct.unpack(">H", self.read_exactly(2))
        return self.read_exactly(length)

    def send_frame(self, header, body=b""):
        text = json.dumps(header, separators=(",", ":")).encode()
        plain = struct.pack("<II", len(text), len(body)) + text + body
        self.send_message(self.send_cipher.encrypt_with_ad(b"", plain))

    def receive_frame(self):
        plain = self.receive_cipher.decrypt_with_ad(b"", self.receive_message())
        header_length, body_length = struct.unpack("<II", plain[:8])
        check(len(plain) == 8 + header_length + body_length, "frame lengths do not add up")
        header = json.loads(plain[8:8 + header_length])
        return header, plain[8 + header_length:]

    def reply_to(self, request_id):
        """The next frame that is not an event; it must answer request_id."""
        while True:
            header, body = self.receive_frame()
            if header["kind"] == "event":
                check(header.get("op") == "host.events", "event with op %r" % header.get("op"))
                continue
            check(header["id"] == request_id, "reply for id %r, not %d" % (header["id"], request_id))
            return header, body


def handshake_state(device):
    return HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), device.dh)


def pair(port, invite, device):
    secret = base64.b64decode(invite["secret"])
    signing_key = base64.b64decode(invite["signingKey"])
    agreement_key = base64.b64decode(invite["agreementKey"])
    prologue = b"pax-pair1" + hkdf(secret, b"pax-pairid")
    psk = hkdf(secret, b"pax-pair-pk")

    wire = Wire(port)
    state = handshake_state(device)
    state.initialize(PSKPatternModifier(2).modify(XXHandshakePattern()), True, prologue,
                     s=device.agreement, psks=[psk])
    first = bytearray()
    state.write_message(b"", first)
    wire.send_message(bytes([MODE_PAIRING]) + bytes(first))
    host_proof = bytearray()
    state.read_message(wire.receive_message(), host_proof)
    verify_proof(bytes(host_proof), agreement_key, signing_key)
    check(state.rs.data == agreement_key, "the handshake's static key is not the invite's")
    last = bytearray()
    ciphers = state.write_message(device.proof(), last)
    wire.send_message(bytes(last))
    wire.send_cipher, wire.receive_cipher = ciphers
    handshake_hash = state.symmetricstate.get_handshake_hash()

    request = {"name": "Outside Client", "deviceClass": "desktop",
               "handshakeHash": base64.b64encode(handshake_hash).decode()}
    wire.send_frame({"kind": "request", "id": 0, "op": "pairing.request"}, json.dumps(request).encode())
    header, body = wire.reply_to(0)
    check(header["kind"] == "response" and header.get("status") == 200, "pairing answered %r" % header)
    result = json.loads(body)
    check(result == {"hostName": invite["hostName"], "peerID": device.fingerprint()},
          "pairing result %r" % result)
    return wire


def open_session(port, invite, device):
    wire = Wire(port)
    signing_key = base64.b64decode(invite["signingKey"])
    agreement_key = base64.b64decode(invite["agreementKey"])
    state = handshake_state(device)
    state.initialize(IKHandshakePattern(), True, SESSION_PROLOGUE, s=device.agreement,
                     rs=PublicKey(agreement_key))
    first = bytearray()
    state.write_message(device.proof(), first)
    wire.send_message(bytes([MODE_SESSION]) + bytes(first))
    host_proof = bytearray()
    ciphers = state.read_message(wire.receive_message(), host_proof)
    verify_proof(bytes(host_proof), agreement_key, signing_key)
    wire.send_cipher, wire.receive_cipher = ciphers
    return wire


def hello(wire, device):
    client = {"name": "Outside Client", "deviceClass": "desktop", "protocolMinor": 0,
              "features": ["events", "previews"]}
    wire.send_frame({"kind": "request", "id": 0, "op": "session.hello"}, json.dumps(client).encode())
    header, body = wire.reply_to(0)
    check(header["kind"] == "response" and header.get("status") == 200, "hello answered %r" % header)
    greeting = json.loads(body)
    check(greeting["name"] == "Test Host", "greeting from %r" % greeting["name"])
    check(greeting["peerID"] == device.fingerprint(), "greeting for peer %r" % greeting["peerID"])
    check("events" in greeting["features"], "the host offers no events")


def ping(wire, request_id):
    wire.send_frame({"kind": "request", "id": request_id, "op": "session.ping"})
    header, body = wire.reply_to(request_id)
    check(header["kind"] == "response" and header.get("status") == 200 and body == b"",
          "ping answered %r" % header)


def expected_page():
    # The test delegate's page: 150,000 bytes of its pattern with seed 4.
    return bytes((4 + i * 31 + (i >> 8)) & 0xFF for i in range(150_000))


def read_page(wire, request_id):
    wire.send_frame({"kind": "request", "id": request_id, "op": "browse.page"})
    header, body = wire.reply_to(request_id)
    check(header["kind"] == "response" and header.get("status") == 200, "page answered %r" % header)
    check(header.get("meta", {}).get("more") == "1", "a page of one frame: %r" % header)
    pieces = [body]
    chunks = 0
    while True:
        header, body = wire.reply_to(request_id)
        if header["kind"] == "end":
            break
        check(header["kind"] == "chunk", "%r inside a chunked reply" % header["kind"])
        check(len(body) <= 61440, "a chunk of %d bytes" % len(body))
        pieces.append(body)
        chunks += 1
    check(chunks >= 2, "only %d chunks" % chunks)
    check(b"".join(pieces) == expected_page(), "the page's bytes differ")


def main():
    host = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        lines = {}
        while not ("port" in lines and "invite" in lines):
            line = host.stdout.readline()
            if not line:
                fail("the host ended before it was ready")
            key, _, value = line.strip().partition(" ")
            lines[key] = value
        port = int(lines["port"])
        link = lines["invite"]
        check(link.startswith("paxellon://pair#"), "invite link %r" % link)
        invite = json.loads(b64url_decode(link.split("#", 1)[1]))
        check(invite["endpoints"] == ["127.0.0.1:%d" % port], "endpoints %r" % invite["endpoints"])

        device = Device()
        paired = pair(port, invite, device)
        hello(paired, device)
        ping(paired, 1)
        read_page(paired, 2)

        session = open_session(port, invite, device)
        hello(session, device)
        ping(session, 1)

        # A stranger's session handshake is not answered.
        stranger = Device()
        stranger_wire = Wire(port)
        state = handshake_state(stranger)
        state.initialize(IKHandshakePattern(), True, SESSION_PROLOGUE, s=stranger.agreement,
                         rs=PublicKey(base64.b64decode(invite["agreementKey"])))
        first = bytearray()
        state.write_message(stranger.proof(), first)
        stranger_wire.send_message(bytes([MODE_SESSION]) + bytes(first))
        try:
            answer = stranger_wire.sock.recv(1)
        except ConnectionResetError:
            answer = b""
        check(answer == b"", "the host answered a stranger")

        host.stdin.write("quit\n")
        host.stdin.flush()
        check(host.wait(timeout=60) == 0, "the host did not end cleanly")
        print("outside client: paired, hello, ping, chunked page, IK session")
    finally:
        if host.poll() is None:
            host.kill()


main()
