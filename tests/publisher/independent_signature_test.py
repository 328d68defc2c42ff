#!/usr/bin/python3
"""Signatures across two implementations that share no code.

Debian's python3-cryptography (OpenSSL) signs a game and a launcher
release that the launcher's own parser must accept (through the
publisher's "verify", which runs that parser), and checks the signature
of a release that the publisher signed with CNG. A fault shared by both
halves of our own code (say, r and s swapped, or the digest taken over
the wrong bytes) cannot hide from this.

    independent_signature_test.py <source dir> <build dir>
"""

import hashlib
import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature

SOURCE, BUILD = sys.argv[1], sys.argv[2]
PUBLISHER = os.path.join(BUILD, "bin", "AshgroveWardenPublisher.exe")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def publisher(*arguments):
    environment = dict(os.environ, AW_BUILD_DIR=BUILD)
    run = subprocess.run([os.path.join(SOURCE, "tools", "wine-run.sh"), PUBLISHER, *arguments],
                         env=environment, capture_output=True, timeout=60)
    return run.returncode, run.stdout.decode("utf-8") + run.stderr.decode("utf-8")


def public_key_text(public_key):
    """The CNG ECCPUBLICBLOB: "ECS1", key length 32 (little-endian), X, Y."""
    numbers = public_key.public_numbers()
    blob = b"ECS1" + (32).to_bytes(4, "little") + numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")
    return blob.hex()


def sign(private_key, body):
    r, s = decode_dss_signature(private_key.sign(body, ec.ECDSA(hashes.SHA256())))
    return (r.to_bytes(32, "big") + s.to_bytes(32, "big")).hex().encode() + b"\n" + body


def store(feed, content):
    digest = hashlib.sha256(content).hexdigest()
    os.makedirs(os.path.join(feed, "files"), exist_ok=True)
    with open(os.path.join(feed, "files", digest), "wb") as out:
        out.write(content)
    return digest


def check(condition, message):
    if not condition:
        print("FAILED: " + message)
        sys.exit(1)


def python_signed_feed_is_accepted(work):
    key = ec.generate_private_key(ec.SECP256R1())
    feed = os.path.join(work, "python-feed")
    files = {
        b"AshgroveWarden.exe": b"game",
        b"AshgroveWarden/Binaries/Win64/AshgroveWarden-Win64-Shipping.exe": b"shipping",
        b"Engine/Content/Paks/base.pak": b"base" * 1000,
    }
    body = b"AshgroveWarden-Win64/1\t12\t1.2.0\n"
    for path, content in files.items():
        body += b"%s\t%d\t%s\n" % (store(feed, content).encode(), len(content), path)
    launcher = b"MZ" + b"L" * 4998
    # Above the launcher's own release, which verify takes as the floor.
    launcher_body = b"AshgroveWarden-Launcher/1\t2026120300\t2.0\n%s\t%d\tAshgroveWardenLauncher.exe\n" % (
        store(feed, launcher).encode(), len(launcher))
    with open(os.path.join(feed, "latest.manifest"), "wb") as out:
        out.write(sign(key, body))
    with open(os.path.join(feed, "latest-launcher.manifest"), "wb") as out:
        out.write(sign(key, launcher_body))

    code, output = publisher("verify", "--feed", windows_path(feed), "--public-key", public_key_text(key.public_key()))
    check(code == 0, "a manifest signed by python3-cryptography was refused: " + output)
    check("game release 12 (1.2.0), 3 files" in output, output)
    check("launcher release 2026120300 (2.0), 1 file, 5000 bytes" in output, output)

    # The same check fails for a body changed after signing, and for a key
    # that did not sign it.
    with open(os.path.join(feed, "latest.manifest"), "rb") as manifest:
        signed = manifest.read()
    with open(os.path.join(feed, "latest.manifest"), "wb") as out:
        out.write(signed.replace(b"\t12\t", b"\t13\t"))
    code, output = publisher("verify", "--feed", windows_path(feed), "--public-key", public_key_text(key.public_key()))
    check(code == 1 and "does not verify against the release key" in output, "an altered manifest was accepted: " + output)
    other = ec.generate_private_key(ec.SECP256R1())
    with open(os.path.join(feed, "latest.manifest"), "wb") as out:
        out.write(signed)
    code, output = publisher("verify", "--feed", windows_path(feed), "--public-key", public_key_text(other.public_key()))
    check(code == 1 and "does not verify against the release key" in output, "a manifest verified under a foreign key: " + output)


def publisher_signed_feed_verifies_in_python(work):
    key_file = os.path.join(work, "release.key")
    code, output = publisher("keygen", "--private-key", windows_path(key_file))
    check(code == 0, "keygen failed: " + output)
    key_text = output.strip()
    blob = bytes.fromhex(key_text)
    check(len(blob) == 72 and blob[:8] == b"ECS1" + (32).to_bytes(4, "little"), "not a P-256 public blob: " + key_text)
    public_key = ec.EllipticCurvePublicNumbers(
        int.from_bytes(blob[8:40], "big"), int.from_bytes(blob[40:72], "big"), ec.SECP256R1()).public_key()

    release = os.path.join(work, "release")
    for path, content in [("AshgroveWarden.exe", b"game"),
                          ("AshgroveWarden/Binaries/Win64/AshgroveWarden-Win64-Shipping.exe", b"shipping"),
                          ("Notices.txt", b"notices")]:
        os.makedirs(os.path.dirname(os.path.join(release, path)), exist_ok=True)
        with open(os.path.join(release, path), "wb") as out:
            out.write(content)
    feed = os.path.join(work, "publisher-feed")
    code, output = publisher("publish-game", "--feed", windows_path(feed), "--from", windows_path(release),
                             "--release", "5", "--version", "0.5.0", "--private-key", windows_path(key_file))
    check(code == 0, "publish failed: " + output)

    with open(os.path.join(feed, "latest.manifest"), "rb") as manifest:
        text = manifest.read()
    signature, body = text.split(b"\n", 1)
    check(len(signature) == 128, "signature line of %d characters" % len(signature))
    raw = bytes.fromhex(signature.decode())
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public_key.verify(der, body, ec.ECDSA(hashes.SHA256()))
    except Exception as error:  # InvalidSignature carries no text of its own
        check(False, "python3-cryptography refused the publisher's signature: %r" % error)
    check(body.startswith(b"AshgroveWarden-Win64/1\t5\t0.5.0\n"), body.decode())
    for line in body.splitlines()[1:]:
        digest, size, path = line.split(b"\t")
        with open(os.path.join(release, path.decode()), "rb") as original:
            content = original.read()
        check(hashlib.sha256(content).hexdigest().encode() == digest and int(size) == len(content), line.decode())


def main():
    with tempfile.TemporaryDirectory() as work:
        python_signed_feed_is_accepted(work)
        publisher_signed_feed_verifies_in_python(work)
    print("ok")


main()
