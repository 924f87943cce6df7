#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""NTFS quick-scan benchmark, run by hand as root (it fills the image through ntfs-3g).

Builds an NTFS image of about 50,000 files in 500 directories with mkntfs and the ntfs-3g
FUSE driver, deletes 10 % of the files (whole leaf directories with `rm -r` plus single
files), then times in the same run, best of five each from a warm page cache:
  - our scan (ntfs_scan_bench: the engine and library in-process; and pellucan-cli scan
    --json as a whole program),
  - ntfsundelete -s (ntfs-3g) and fls -r -d (The Sleuth Kit).
Prints wall times, the ratios against the faster of the two, peak RSS of every program,
the recall (deleted files we list with the right name, parent path and size) and whether
every deleted file that pellucan-cli recovers is byte-identical to the original.

Usage: bench/ntfs_scan.py [BUILD_DIR] [DIRS] [FILES_PER_DIR] [IMAGE]
IMAGE: where to keep the filled image; when it exists already (made by an earlier run with
the same DIRS and FILES_PER_DIR) it is measured again without filling a new one.
"""
import hashlib, json, os, random, shutil, subprocess, sys, tempfile, time

src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(src, "..", "build-bench-ntfs")
dirs = int(sys.argv[2]) if len(sys.argv) > 2 else 500
per_dir = int(sys.argv[3]) if len(sys.argv) > 3 else 100
keep = sys.argv[4] if len(sys.argv) > 4 else None

if os.path.exists(os.path.join(build, "CMakeCache.txt")):
    configure = ["cmake", "-B", build, "-DPELLUCAN_BENCH=ON"]
else:
    configure = ["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DPELLUCAN_BENCH=ON", "-DPELLUCAN_TESTS=OFF"]
subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
subprocess.run(["cmake", "--build", build, "--target", "ntfs_scan_bench", "pellucan-cli"], check=True,
               stdout=subprocess.DEVNULL)
bench = os.path.join(build, "bench", "ntfs_scan_bench")
cli = os.path.join(build, "cli", "pellucan-cli")

work = tempfile.mkdtemp()
image = os.path.join(work, "bench.img")
mnt = os.path.join(work, "mnt")
os.mkdir(mnt)
rng = random.Random(1234)

def content(n, seed):
    period = bytes((i * 131 + seed) & 0xFF for i in range(256))
    return (period * (n // 256 + 1))[:n]

reuse = bool(keep) and os.path.exists(keep)
try:
    if reuse:
        image = keep
    else:
        with open(image, "wb") as f:
            f.truncate(512 * 1024 * 1024)
        subprocess.run(["mkntfs", "-F", "-q", "-f", image], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["ntfs-3g", image, mnt], check=True)
    t0 = time.time()
    files = {}
    for d in range(dirs):
        sub = os.path.join(f"top{d // 50:02d}", f"dir{d:03d}")
        if not reuse:
            os.makedirs(os.path.join(mnt, sub), exist_ok=True)
        for i in range(per_dir):
            rel = os.path.join(sub, f"file{i:03d}.dat")
            size = rng.choice([0, 100, 700, 3000, 20000])
            data = content(size, d * per_dir + i)
            if not reuse:
                with open(os.path.join(mnt, rel), "wb") as f:
                    f.write(data)
            files[rel] = (size, hashlib.sha256(data).hexdigest())
    print(f"filled {len(files)} files in {time.time() - t0:.0f} s", file=sys.stderr)
    # 10 %: ten whole leaf directories, then single files elsewhere.
    all_dirs = sorted({os.path.dirname(p) for p in files})
    gone_dirs = rng.sample(all_dirs, max(1, dirs // 50))
    deleted = {p for p in files if os.path.dirname(p) in gone_dirs}
    if not reuse:
        for d in gone_dirs:
            shutil.rmtree(os.path.join(mnt, d))
    singles = [p for p in sorted(files) if os.path.dirname(p) not in gone_dirs]
    for p in rng.sample(singles, len(files) // 10 - len(deleted)):
        if not reuse:
            os.unlink(os.path.join(mnt, p))
        deleted.add(p)
    if not reuse:
        subprocess.run(["umount", mnt], check=True)
        if keep:
            shutil.copy(image, keep)
    with open(image, "rb") as f:
        while f.read(1 << 24):
            pass  # warm page cache for every run

    # Best wall time and best CPU time (user + system, from the child's own rusage) of five
    # runs, with the last run's output. On a loaded machine the CPU time is the steadier one.
    def measure(args, runs=5):
        best_wall, best_cpu, out, err = None, None, b"", b""
        out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
        for _ in range(runs):
            with open(out_path, "wb") as fo, open(err_path, "wb") as fe:
                start = time.perf_counter()
                p = subprocess.Popen(args, stdout=fo, stderr=fe)
                _, _, usage = os.wait4(p.pid, 0)
                elapsed = time.perf_counter() - start
            p.returncode = 0
            cpu = usage.ru_utime + usage.ru_stime
            best_wall = elapsed if best_wall is None else min(best_wall, elapsed)
            best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        out, err = open(out_path, "rb").read(), open(err_path, "rb").read()
        return best_wall, best_cpu, out, err

    # Peak RSS in KiB as GNU time reports it (a forked Python child would count the
    # interpreter's own pages).
    def peak_rss(args):
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", os.path.join(work, "rss")] + args,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(open(os.path.join(work, "rss")).read().split()[-1])

    ours_lib, ours_lib_cpu, ours_lib_out, ours_lib_err = measure([bench, image])
    ours_cli, ours_cli_cpu, cli_out, _ = measure([cli, "scan", image, "--json"])
    und, und_cpu, _, _ = measure(["ntfsundelete", "-s", image])
    fls, fls_cpu, fls_out, _ = measure(["fls", "-r", "-d", image])
    rss = {name: peak_rss(args) for name, args in [
        ("ntfs_scan_bench", [bench, image]), ("pellucan-cli scan", [cli, "scan", image, "--json"]),
        ("ntfsundelete -s", ["ntfsundelete", "-s", image]), ("fls -r -d", ["fls", "-r", "-d", image])]}

    listed = {}
    for line in cli_out.decode().splitlines():
        o = json.loads(line)
        listed[o["path"]] = o
    found = sum(1 for p in deleted if p in listed and listed[p]["size"] == files[p][0])
    fls_listed = sum(1 for line in fls_out.decode().splitlines() if line.startswith("r/r *") or line.startswith("-/r *"))

    out = os.path.join(work, "out")
    subprocess.run([cli, "recover", image, "--all", "--out", out], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    identical = 0
    for p in deleted:
        target = os.path.join(out, p)
        if os.path.exists(target) and hashlib.sha256(open(target, "rb").read()).hexdigest() == files[p][1]:
            identical += 1

    print(f"files {len(files)}, deleted {len(deleted)}")
    print(f"  best of 5                           wall ms   CPU ms")
    for name, wall, cpu in [("ours (engine + library, in-process)", ours_lib, ours_lib_cpu),
                            ("ours (pellucan-cli scan --json)", ours_cli, ours_cli_cpu),
                            ("ntfsundelete -s", und, und_cpu), ("fls -r -d", fls, fls_cpu)]:
        print(f"  {name:36s} {wall * 1000:7.1f}  {cpu * 1000:7.1f}")
    print(f"  ({ours_lib_err.decode().strip()}; fls lists {fls_listed} deleted files)")
    for label, a, b in [("wall", (ours_lib, ours_cli), (und, fls)), ("CPU", (ours_lib_cpu, ours_cli_cpu), (und_cpu, fls_cpu))]:
        print(f"ratio ({label}) in-process / whole program: vs ntfsundelete {a[0] / b[0]:.2f} / {a[1] / b[0]:.2f},"
              f" vs fls {a[0] / b[1]:.2f} / {a[1] / b[1]:.2f}, vs the faster {a[0] / min(b):.2f} / {a[1] / min(b):.2f}")
    for name, kib in rss.items():
        print(f"peak RSS {name}: {kib} KiB")
    print(f"recall: {found}/{len(deleted)} deleted files listed with path and size")
    print(f"content: {identical}/{len(deleted)} written back byte-identical")
finally:
    subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
