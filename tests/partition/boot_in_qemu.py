#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Boots small disk images in qemu-system-i386 to show that the boot code the partition
# repair writes does what it should:
#   marker         a wiped disk repaired by `pellucan-cli partitions --repair --yes`; the
#                  partition's boot sector (tests/partition/boot_marker.asm) writes a marker
#                  to the serial port with the boot drive and the chosen entry's indicator
#   missing_os     the active partition's first sector has no 0x55 0xAA
#   invalid_table  entry 0 holds the indicator 0x01, entry 1 is active
#   load_error     the active entry points far past the disk's end
# The screen messages are read from the text-mode video memory through qemu's monitor.
# Usage: boot_in_qemu.py SOURCE_DIR PELLUCAN_CLI. Exit 77 (skipped) without qemu or nasm.
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

BOOT_TIMEOUT = 60.0  # seconds until a case counts as hung; a boot takes about one


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(77)


def assemble(nasm, source, work):
    out = os.path.join(work, os.path.basename(source) + ".bin")
    subprocess.run([nasm, "-f", "bin", "-o", out, source], check=True)
    with open(out, "rb") as f:
        return f.read()


def entry(boot, kind, start, count):
    return struct.pack("<B3sB3sII", boot, b"\xfe\xff\xff", kind, b"\xfe\xff\xff", start, count)


def write_image(path, sectors, size=4 * 1024 * 1024):
    with open(path, "wb") as f:
        f.truncate(size)
        for number, data in sectors.items():
            f.seek(number * 512)
            f.write(data)


def monitor(sock_path, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(sock_path)
        s.recv(4096)  # banner
        s.sendall(command.encode() + b"\n")
        time.sleep(0.2)
        try:
            s.recv(65536)
        except socket.timeout:
            pass


def boot(qemu, image, work, expect_serial=None, expect_screen=None):
    """Boots `image`; True when the serial text or the screen shows what is expected."""
    serial = os.path.join(work, "serial.txt")
    sock = os.path.join(work, "monitor.sock")
    screen = os.path.join(work, "screen.bin")
    for p in (serial, sock, screen):
        if os.path.exists(p):
            os.remove(p)
    proc = subprocess.Popen(
        [qemu, "-m", "16", "-display", "none", "-no-reboot", "-boot", "c",
         "-drive", f"file={image},format=raw,if=ide,index=0,media=disk",
         "-serial", f"file:{serial}", "-monitor", f"unix:{sock},server=on,wait=off"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=work)
    seen = ""
    try:
        deadline = time.monotonic() + BOOT_TIMEOUT
        while time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.3)
            if expect_serial is not None and os.path.exists(serial):
                with open(serial, "rb") as f:
                    seen = f.read().decode("latin-1")
                if expect_serial in seen:
                    return True, seen
            if expect_screen is not None and os.path.exists(sock):
                try:
                    # A bare path would be read as a division ("4000 / tmp"): qemu runs in
                    # `work`, so the relative name lands there.
                    monitor(sock, "pmemsave 0xb8000 4000 screen.bin")
                except OSError:
                    continue
                if os.path.exists(screen):
                    with open(screen, "rb") as f:
                        seen = f.read()[0::2].decode("latin-1")
                    if expect_screen in seen:
                        return True, seen
        err = proc.stderr.read().decode() if proc.poll() is not None else ""
        return False, seen + err
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    source_dir, cli = sys.argv[1], sys.argv[2]
    qemu = shutil.which("qemu-system-i386")
    nasm = shutil.which("nasm")
    if qemu is None:
        skip("qemu-system-i386 is not installed")
    if nasm is None:
        skip("nasm is not installed")

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        loader = assemble(nasm, os.path.join(source_dir, "formats/partition/boot/boot_loader.asm"), work)
        marker = assemble(nasm, os.path.join(source_dir, "tests/partition/boot_marker.asm"), work)
        assert len(loader) == 440 and len(marker) == 512

        # marker: a wiped disk with the marker partition at 2048, repaired by pellucan-cli.
        image = os.path.join(work, "marker.img")
        write_image(image, {2048: marker})
        repair = subprocess.run([cli, "partitions", image, "--repair", "--yes"], cwd=work,
                                capture_output=True, text=True)
        print(repair.stdout + repair.stderr)
        if repair.returncode != 0:
            print("FAIL marker: the repair did not write sector 0")
            failures += 1
        else:
            ok, seen = boot(qemu, image, work, expect_serial="PELLUCAN-BOOT-MARKER drive=80 80\n")
            print(("ok  " if ok else "FAIL") + " marker: serial shows " + repr(seen.strip()[-80:]))
            failures += 0 if ok else 1

        def mbr(entries):
            sector = bytearray(512)
            sector[0:440] = loader
            for i, e in enumerate(entries):
                sector[446 + 16 * i: 462 + 16 * i] = e
            sector[510:512] = b"\x55\xaa"
            return bytes(sector)

        unsigned = bytearray(marker)
        unsigned[510:512] = b"\0\0"
        screen_cases = [
            ("missing_os", {0: mbr([entry(0x80, 7, 2048, 4096)]), 2048: bytes(unsigned)},
             "Missing operating system"),
            ("invalid_table", {0: mbr([entry(0x01, 7, 2048, 4096), entry(0x80, 7, 2048, 4096)]), 2048: marker},
             "Invalid partition table"),
            ("load_error", {0: mbr([entry(0x80, 7, 0xFFFFFF00, 4096)])}, "Error loading operating system"),
        ]
        for name, sectors, text in screen_cases:
            image = os.path.join(work, name + ".img")
            write_image(image, sectors)
            ok, seen = boot(qemu, image, work, expect_screen=text)
            print(("ok  " if ok else "FAIL") + f" {name}: screen " + ("shows " + repr(text) if ok else repr(seen.strip()[:200])))
            failures += 0 if ok else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
