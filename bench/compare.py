#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every speed comparison of the program against its peers in one run, by hand, as root
(the NTFS images are filled through ntfs-3g). Prints one table: our time, the peer's, the
ratio and the goal, for wall time and CPU time (user + system of the process); on a loaded
machine the CPU ratio is the steadier one.

Usage: bench/compare.py BUILD_DIR [--work DIR] [--runs N] [--slow]
  BUILD_DIR  a build configured with -DPELLUCAN_BENCH=ON (pellucan-cli and the
             page benchmarks are built there first)
  --work     where the generated images are kept between runs (default
             /var/tmp/pellucan-compare; about 1.5 GB of real data, the rest sparse)
  --runs     best of N runs of each command (default 5)
  --slow     also time `fls` on the 256 GB FAT32 image (over two minutes)

The images: NTFS and FAT32 of 50,000 files in 500 folders with 10 % deleted (the NTFS one
through bench/ntfs_scan.py, the FAT32 one by bench/make_fat32_tree.py), 512 MiB of mixed
data with photos in it for the deep scan (ImageMagick's convert makes them), a 2 GiB disk without partitions and a 1 GiB
disk with two small FAT partitions at its start for the partition search, a 1 TB NTFS and a 256 GB FAT32, each
holding one deleted file (sparse files).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("build")
ap.add_argument("--work", default="/var/tmp/pellucan-compare")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--slow", action="store_true")
args = ap.parse_args()
build = os.path.abspath(args.build)
work = args.work
os.makedirs(work, exist_ok=True)
cli = os.path.join(build, "cli", "pellucan-cli")
page_bench = os.path.join(build, "bench", "partition_page_bench")
recovery_bench = os.path.join(build, "bench", "recovery_page_bench")
storage_bench = os.path.join(build, "bench", "storage_page_bench")

subprocess.run(["cmake", "-B", build, "-DPELLUCAN_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
subprocess.run(["cmake", "--build", build, "--target", "pellucan-cli", "partition_page_bench", "recovery_page_bench",
                "storage_page_bench"], check=True,
               stdout=subprocess.DEVNULL)
for tool in ["fls", "ntfsundelete", "photorec", "mkntfs", "ntfs-3g", "mkfs.fat", "mcopy", "sfdisk"]:
    if shutil.which(tool) is None:
        sys.exit(f"{tool} is not installed (sleuthkit, ntfs-3g, testdisk, dosfstools, mtools, fdisk)")


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def make_ntfs_one_deleted(path, size):
    """A sparse NTFS volume of `size` bytes holding one deleted file."""
    sparse_file(path + ".part", size)
    run(["mkntfs", "-F", "-q", "-f", path + ".part"])
    mnt = tempfile.mkdtemp()
    try:
        run(["ntfs-3g", path + ".part", mnt])
        with open(os.path.join(mnt, "one.txt"), "w") as f:
            f.write("the only file\n")
        os.sync()
        os.unlink(os.path.join(mnt, "one.txt"))
    finally:
        subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL)
        os.rmdir(mnt)
    os.rename(path + ".part", path)


def make_fat32_one_deleted(path, size):
    sparse_file(path + ".part", size)
    run(["mkfs.fat", "-F", "32", "-s", "64", path + ".part"])
    note = os.path.join(work, "one.txt")
    with open(note, "w") as f:
        f.write("the only file\n")
    run(["mcopy", "-i", path + ".part", note, "::/one.txt"])
    run(["mdel", "-i", path + ".part", "::/one.txt"])
    os.rename(path + ".part", path)


def make_deep_image(path, size):
    """Mixed blocks (random, zeros, text) with photos (made by ImageMagick when it is
    installed) planted at cluster boundaries, as on a used card."""
    rng = random.Random(7)
    pictures = []
    if shutil.which("convert"):
        folder = tempfile.mkdtemp(dir=work)
        for n in range(24):
            photo = os.path.join(folder, f"IMG_{n:04d}.JPG")
            run(["convert", "-size", f"{640 + 64 * n}x480", "-seed", str(n), "plasma:fractal", "-quality", "90", photo])
            pictures.append(open(photo, "rb").read())
        shutil.rmtree(folder, ignore_errors=True)
    text = b"Minutes of the meeting; the backup of the shared volume runs every night.\n"
    with open(path + ".part", "wb") as f:
        while f.tell() < size:
            kind = rng.randrange(4)
            if kind == 0 and pictures:
                f.write(rng.choice(pictures))
                f.write(bytes((-f.tell()) % 4096))
            elif kind == 1:
                f.write(rng.randbytes(1 << 20))
            elif kind == 2:
                f.write(bytes(1 << 20))
            else:
                f.write((text * ((1 << 20) // len(text) + 1))[: 1 << 20])
        f.truncate(size)
    os.rename(path + ".part", path)


def make_partitioned_disk(path, size):
    """Two 64 MiB FAT16 partitions under an MBR at the start of a sparse disk image; the search
    reads the rest of the disk sector by sector."""
    sparse_file(path + ".part", size)
    layout = "label: dos\nstart=2048, size=131072, type=6\nstart=133120, size=131072, type=6\n"
    subprocess.run(["sfdisk", "-q", path + ".part"], input=layout.encode(), check=True, stdout=subprocess.DEVNULL)
    run(["mkfs.fat", "-F", "16", "--offset", "2048", path + ".part", "65536"])
    run(["mkfs.fat", "-F", "16", "--offset", "133120", path + ".part", "65536"])
    os.rename(path + ".part", path)


images = {
    "ntfs50k": os.path.join(work, "ntfs50k.img"),
    "fat50k": os.path.join(work, "fat50k.img"),
    "deep512m": os.path.join(work, "deep512m.img"),
    "empty2g": os.path.join(work, "empty2g.img"),
    "disk1g": os.path.join(work, "disk1g-2x64m.img"),
    "ntfs1t": os.path.join(work, "ntfs1t.img"),
    "fat256g": os.path.join(work, "fat256g.img"),
}
if not os.path.exists(images["ntfs50k"]):
    # Fills the volume through ntfs-3g and keeps it (and prints its own measurement once).
    subprocess.run([sys.executable, os.path.join(here, "ntfs_scan.py"), build, "500", "100", images["ntfs50k"]],
                   check=True, stdout=subprocess.DEVNULL)
if not os.path.exists(images["fat50k"]):
    run([sys.executable, os.path.join(here, "make_fat32_tree.py"), images["fat50k"], "500", "100"])
if not os.path.exists(images["deep512m"]):
    make_deep_image(images["deep512m"], 512 << 20)
if not os.path.exists(images["empty2g"]):
    sparse_file(images["empty2g"], 2 << 30)
if not os.path.exists(images["disk1g"]):
    make_partitioned_disk(images["disk1g"], 1 << 30)
if not os.path.exists(images["ntfs1t"]):
    make_ntfs_one_deleted(images["ntfs1t"], 1 << 40)
if not os.path.exists(images["fat256g"]):
    make_fat32_one_deleted(images["fat256g"], 256 << 30)


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def measure(cmd, runs=None, cwd=None):
    """Best wall and best CPU seconds of `runs` runs, output dropped."""
    best_wall = best_cpu = None
    for _ in range(runs or args.runs):
        scratch = tempfile.mkdtemp(dir=work) if cwd == "fresh" else cwd
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        if cwd == "fresh":
            shutil.rmtree(scratch, ignore_errors=True)
        cpu = usage.ru_utime + usage.ru_stime
        best_wall = wall if best_wall is None else min(best_wall, wall)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best_wall, best_cpu


rows = []


def compare(work_name, ours_cmd, peer_name, peer_cmd, goal, image, peer_runs=None, peer_cwd=None):
    if image and os.path.getsize(image) < (8 << 30):
        warm(image)
    ours = measure(ours_cmd)
    peer = measure(peer_cmd, runs=peer_runs, cwd=peer_cwd)
    rows.append((work_name, ours, peer_name, peer, goal))


img = images
compare("NTFS quick scan, 50,000 files, scan --json", [cli, "scan", img["ntfs50k"], "--json"],
        "ntfsundelete -s", ["ntfsundelete", "-s", img["ntfs50k"]], "< 1.0", img["ntfs50k"])
compare("same", [cli, "scan", img["ntfs50k"], "--json"], "fls -r -d", ["fls", "-r", "-d", img["ntfs50k"]], "-",
        img["ntfs50k"])
compare("FAT32 quick scan, 50,000 files", [cli, "scan", img["fat50k"], "--json"], "fls -r -d",
        ["fls", "-r", "-d", img["fat50k"]], "<= 0.15", img["fat50k"])
compare("deep scan, 512 MiB", [cli, "scan", img["deep512m"], "--deep", "--json"], "PhotoRec",
        ["photorec", "/log", "/d", "rec", "/cmd", img["deep512m"], "partition_none,fileopt,everything,enable,search"],
        "-", img["deep512m"], peer_runs=1, peer_cwd="fresh")
compare("same", [cli, "scan", img["deep512m"], "--deep", "--json"], "cat", ["cat", img["deep512m"]],
        "<= 2.0 (>= 50 % of cat)", img["deep512m"])
compare("partition search, 2 GiB", [cli, "partitions", img["empty2g"]], "cat", ["cat", img["empty2g"]],
        "<= 1.11 (>= 90 % of cat)", img["empty2g"])
compare("NTFS quick scan, 1 TB, one deleted file", [cli, "scan", img["ntfs1t"], "--json"], "fls -r -d",
        ["fls", "-r", "-d", img["ntfs1t"]], "grows with the files", None)
compare("same", [cli, "scan", img["ntfs1t"], "--json"], "ntfsundelete -s", ["ntfsundelete", "-s", img["ntfs1t"]],
        "-", None)
if args.slow:
    compare("FAT32 quick scan, 256 GB, one deleted file", [cli, "scan", img["fat256g"], "--json"], "fls -r -d",
            ["fls", "-r", "-d", img["fat256g"]], "keep ~0.01 s", None, peer_runs=1)
else:
    ours = measure([cli, "scan", img["fat256g"], "--json"])
    rows.append(("FAT32 quick scan, 256 GB, one deleted file", ours, "fls (--slow)", None, "keep ~0.01 s"))

# The desktop program's partition page against the same search alone and the CLI.
warm(img["disk1g"])
cli_search = measure([cli, "partitions", img["disk1g"]])
out = subprocess.run([page_bench, img["disk1g"], str(args.runs)], check=True, capture_output=True, text=True).stdout
fields = out.split()
core_ms, page_ms = int(fields[1]), int(fields[3])
rows.append(("partition search, 1 GiB, on the page", (page_ms / 1000.0, None), "pellucan-cli partitions",
             cli_search, "<= 1.2"))
rows.append(("same, the search alone in-process", (core_ms / 1000.0, None), "pellucan-cli partitions", cli_search,
             "-"))

# Scans on the recovery page (from the click to the filled tree) against the same scan in
# pellucan-cli (the table it prints), and the scan alone in-process.
for name, image, extra in (("NTFS quick scan, 50,000 files, on the page", img["ntfs50k"], []),
                           ("FAT32 quick scan, 50,000 files, on the page", img["fat50k"], []),
                           ("deep scan, 512 MiB, on the page", img["deep512m"], ["--deep"])):
    warm(image)
    cli_scan = measure([cli, "scan", image] + extra)
    out = subprocess.run([recovery_bench, image, str(args.runs)] + extra, check=True, capture_output=True,
                         text=True).stdout
    fields = out.split()
    core_ms, page_ms = int(fields[1]), int(fields[3])
    rows.append((name, (page_ms / 1000.0, None), "pellucan-cli scan", cli_scan, "<= 1.2"))
    rows.append(("same, the scan alone in-process", (core_ms / 1000.0, None), "pellucan-cli scan", cli_scan, "-"))

# The volume and drive pages' lists against pellucan-cli volumes and drives, with three of
# the images attached read-only as loop devices so that there is something to list.
loops = []
try:
    for name in ("disk1g", "fat50k", "ntfs50k"):
        loops.append(subprocess.run(["losetup", "-r", "-f", "--show", img[name]], check=True, capture_output=True,
                                    text=True).stdout.strip())
    cli_volumes = measure([cli, "volumes"])
    cli_drives = measure([cli, "drives"])
    out = subprocess.run([storage_bench, str(args.runs)], check=True, capture_output=True, text=True).stdout
    fields = out.split()
    core_us, volume_us, drive_us = int(fields[1]), int(fields[3]), int(fields[5])
    rows.append(("volume list on the page (Refresh)", (volume_us / 1e6, None), "pellucan-cli volumes", cli_volumes,
                 "<= 1.2"))
    rows.append(("drive list on the page (Refresh)", (drive_us / 1e6, None), "pellucan-cli drives", cli_drives,
                 "<= 1.2"))
    rows.append(("same, the listing alone in-process", (core_us / 1e6, None), "pellucan-cli volumes", cli_volumes,
                 "-"))
finally:
    for loop in loops:
        subprocess.run(["losetup", "-d", loop], stderr=subprocess.DEVNULL)


def seconds(value):
    return "-" if value is None else f"{value:.3f}"


def ratio(a, b):
    return "-" if a is None or b is None or b <= 0 else f"{a / b:.2f}"


print(f"best of {args.runs}; wall s / CPU s; ratio = ours / peer")
print(f"{'work':44s} {'ours':>15s}  {'peer':24s} {'peer time':>15s}  {'ratio wall/CPU':>14s}  goal")
for name, ours, peer_name, peer, goal in rows:
    ours_text = f"{seconds(ours[0])}/{seconds(ours[1])}"
    peer_text = "-" if peer is None else f"{seconds(peer[0])}/{seconds(peer[1])}"
    ratio_text = "-" if peer is None else f"{ratio(ours[0], peer[0])}/{ratio(ours[1], peer[1])}"
    print(f"{name:44s} {ours_text:>15s}  {peer_name:24s} {peer_text:>15s}  {ratio_text:>14s}  {goal}")
