#!/usr/bin/env python3
"""The Debian packages: made by CPack, installed with dpkg -i on this
machine, used as an application would, and removed again.

  debian_test.py SOURCE BUILD CC CXX CMAKE [FLAGS...]

After dpkg -i of libtormeldN, libtormeld-dev and tormeld-tools: the files
are where the packages say, /usr/lib/libtormeld.so.N exports exactly
src/api/exports.txt, `tormeld version` runs from the PATH, man finds the
manual page, and the examples build with pkg-config and find_package
against /usr alone and run. The packages are removed at the end, whatever
happened. Runs of several build trees on one machine take turns (a lock
file). Exits 77 (skipped) with the reason where it cannot run: without root,
without dpkg, or for a build with sanitizers (whose libraries no application
could load as they are).
"""
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import consumers  # noqa: E402
from consumers import Failure, run  # noqa: E402

SKIPPED = 77
LOCK = "/tmp/tormeld-debian-test.lock"


def skip(reason):
    print(f"SKIPPED: {reason}")
    return SKIPPED


def dpkg(*args):
    """dpkg, waiting while another dpkg or apt holds the database lock."""
    for _ in range(60):
        result = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout
        if "lock" not in result.stderr:
            raise Failure(f"dpkg {' '.join(args)}:\n{result.stdout}{result.stderr}")
        time.sleep(5)
    raise Failure(f"dpkg {' '.join(args)}: the dpkg database stayed locked")


def main(argv):
    source, build, cc, cxx, cmake = argv[1:6]
    flags = argv[6:]
    if os.geteuid() != 0:
        return skip("installing packages with dpkg -i needs root")
    for tool in ("dpkg", "dpkg-deb", "cpack", "pkg-config"):
        if shutil.which(tool) is None:
            return skip(f"{tool} is not installed on this machine")
    if flags:
        return skip("the packages of a build with sanitizers are not installed (its libraries "
                    "need the sanitizer runtime); the normal build's suite installs them")
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with tempfile.TemporaryDirectory(prefix="tormeld-debian-") as work:
            return with_packages(source, build, cc, cxx, cmake, work)


def with_packages(source, build, cc, cxx, cmake, work):
    run(["cpack", "-G", "DEB", "-B", os.path.join(work, "debs"),
         "--config", os.path.join(build, "CPackConfig.cmake")])
    debs = sorted(glob.glob(os.path.join(work, "debs", "*.deb")))
    names = [run(["dpkg-deb", "-f", deb, "Package"]).strip() for deb in debs]
    print("packages:", ", ".join(os.path.basename(d) for d in debs))
    soversion = next(n[len("libtormeld"):] for n in names if n.startswith("libtormeld") and n[-1].isdigit())
    expected = {f"libtormeld{soversion}", "libtormeld-dev", "tormeld-tools"}
    if set(names) != expected:
        raise Failure(f"packages {names}, expected {sorted(expected)}")
    try:
        dpkg("-i", *debs)
        use_installed(source, cc, cxx, cmake, work, soversion, names)
    finally:
        dpkg("--purge", *names)
    for name in names:
        status = subprocess.run(["dpkg", "-s", name], capture_output=True, text=True)
        if status.returncode == 0 and "Status: install ok installed" in status.stdout:
            raise Failure(f"{name} is still installed")
    print("removed again:", ", ".join(names))
    return 0


def use_installed(source, cc, cxx, cmake, work, soversion, names):
    files = {name: dpkg("-L", name).split() for name in names}
    library = f"/usr/lib/libtormeld.so.{soversion}"
    wanted = {f"libtormeld{soversion}": [library],
              "libtormeld-dev": ["/usr/include/tormeld.h", "/usr/include/tormeld.hpp",
                                 "/usr/lib/libtormeld.a", "/usr/lib/libtormeld.so",
                                 "/usr/lib/pkgconfig/tormeld.pc",
                                 "/usr/lib/cmake/tormeld/tormeldConfig.cmake"],
              "tormeld-tools": ["/usr/bin/tormeld", "/usr/share/man/man1/tormeld.1"]}
    for name, paths in wanted.items():
        for path in paths:
            if path not in files[name] or not os.path.lexists(path):
                raise Failure(f"{name} does not install {path}")

    check = subprocess.run([sys.executable, os.path.join(source, "scripts", "exports.py"), "check",
                            os.path.join(source, "src", "api", "exports.txt"), "/usr/include/tormeld.h",
                            os.path.join(source, "src", "api"),
                            os.path.join(source, "tests", "package", "abi.txt"), library],
                           capture_output=True, text=True)
    print(check.stdout, end="")
    if check.returncode != 0:
        raise Failure(f"{library} does not export exactly src/api/exports.txt")

    # Only what a fresh shell has: no paths into the build or a prefix.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "LD_LIBRARY_PATH")}
    env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin"
    version = run(["tormeld", "version"], env=env)
    print(version.splitlines()[0])
    if not version.startswith("TORMELD "):
        raise Failure(f"tormeld version printed {version!r}")
    page = run(["man", "-w", "tormeld"], env=env).strip()
    if page != "/usr/share/man/man1/tormeld.1":
        raise Failure(f"man -w tormeld finds {page!r}")

    programs = consumers.Consumers(source, os.path.join(work, "consumers"), env, cc, cxx, cmake, [])
    programs.with_pkg_config()
    programs.with_find_package()
    print("\n".join(programs.report))


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as e:
        print(f"debian_test: {e}", file=sys.stderr)
        sys.exit(1)
