#!/usr/bin/env python3
"""cmake --install into a prefix of its own, and what it installed.

  install_test.py SOURCE BUILD LIBDIR CC CXX CMAKE [FLAGS...]

Checks the files of every component, that the installed shared library
exports exactly src/api/exports.txt (scripts/exports.py check), that the
archive holds no test code, tormeld.pc and the CMake package, the installed
tool and its manual page, and builds and runs the examples against the
installation with pkg-config and with find_package, shared and static.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import consumers  # noqa: E402
from consumers import Failure, run  # noqa: E402


def main(argv):
    source, build, libdir, cc, cxx, cmake = argv[1:7]
    flags = argv[7:]
    with tempfile.TemporaryDirectory(prefix="tormeld-install-") as work:
        prefix = os.path.join(work, "prefix")
        run([cmake, "--install", build, "--prefix", prefix])
        lib = os.path.join(prefix, libdir)
        version = project_version(build)
        soversion = read_soversion(source)
        expected = [
            "include/tormeld.h", "include/tormeld.hpp",
            f"{libdir}/libtormeld.so.{version}", f"{libdir}/libtormeld.so.{soversion}",
            f"{libdir}/libtormeld.so", f"{libdir}/libtormeld.a", f"{libdir}/pkgconfig/tormeld.pc",
            f"{libdir}/cmake/tormeld/tormeldConfig.cmake",
            f"{libdir}/cmake/tormeld/tormeldConfigVersion.cmake",
            f"{libdir}/cmake/tormeld/tormeldTargets.cmake",
            "bin/tormeld", "share/man/man1/tormeld.1",
        ]
        missing = [f for f in expected if not os.path.lexists(os.path.join(prefix, f))]
        if missing:
            raise Failure(f"not installed: {missing}")
        print("installed:", ", ".join(expected))

        library = os.path.join(lib, f"libtormeld.so.{soversion}")
        out = subprocess.run([sys.executable, os.path.join(source, "scripts", "exports.py"), "check",
                              os.path.join(source, "src", "api", "exports.txt"),
                              os.path.join(prefix, "include", "tormeld.h"),
                              os.path.join(source, "src", "api"),
                              os.path.join(source, "tests", "package", "abi.txt"), library],
                             capture_output=True, text=True)
        print(out.stdout, end="")
        if out.returncode != 0:
            raise Failure("the installed library or header does not match src/api/exports.txt")

        archive = run(["nm", "-C", "--defined-only", os.path.join(lib, "libtormeld.a")])
        for test_code in ("FaultPlatform", "PlatformWrapper", "testing::"):
            if test_code in archive:
                raise Failure(f"libtormeld.a holds test code ({test_code})")

        env = dict(os.environ)
        env["PKG_CONFIG_PATH"] = os.path.join(lib, "pkgconfig")
        env["CMAKE_PREFIX_PATH"] = prefix
        env["LD_LIBRARY_PATH"] = lib
        check_pkg_config(env, prefix, libdir, version)
        check_tool(env, prefix, version)

        programs = consumers.Consumers(source, os.path.join(work, "consumers"), env, cc, cxx, cmake, flags)
        programs.with_pkg_config()
        programs.with_find_package()
        print("\n".join(programs.report))
    return 0


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        m = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M)
    return m.group(1)


def read_soversion(source):
    with open(os.path.join(source, "src", "api", "exports.txt"), encoding="utf-8") as f:
        return re.search(r"^soversion (\d+)$", f.read(), re.M).group(1)


def check_pkg_config(env, prefix, libdir, version):
    def query(*args):
        return run(["pkg-config", *args, "tormeld"], env=env).strip()

    if query("--modversion") != version:
        raise Failure(f"pkg-config --modversion: {query('--modversion')}, expected {version}")
    include = os.path.realpath(query("--variable=includedir"))
    if include != os.path.realpath(os.path.join(prefix, "include")):
        raise Failure(f"pkg-config finds the headers in {include}, not under {prefix}")
    libs = query("--libs").split()
    if "-ltormeld" not in libs or os.path.realpath(libs[0][2:]) != os.path.realpath(os.path.join(prefix, libdir)):
        raise Failure(f"pkg-config --libs: {libs}")
    static = query("--static", "--libs").split()
    if "-lstdc++" not in static:
        raise Failure(f"pkg-config --static --libs names no C++ runtime: {static}")
    print("pkg-config:", query("--cflags"), "|", " ".join(libs), "|", " ".join(static))


def check_tool(env, prefix, version):
    tool = os.path.join(prefix, "bin", "tormeld")
    out = run([tool, "version"], env=env)
    if f"TORMELD {version}" not in out:
        raise Failure(f"tormeld version printed {out!r}")
    manual = os.path.join(prefix, "share", "man", "man1", "tormeld.1")
    check_manual(manual, run([tool, "--help"], env=env))
    print("tool and manual page: ok")


def check_manual(manual, usage):
    """The page renders without warnings and describes every command."""
    result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", manual], capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        raise Failure(f"{manual} does not render cleanly:\n{result.stderr}")
    with open(manual, encoding="utf-8") as f:
        page = f.read()
    commands = re.findall(r"^  ([a-z]+)\b", usage.split("commands:")[1], re.M)
    if len(commands) < 10:
        raise Failure(f"no commands found in the tool's usage:\n{usage}")
    undocumented = [c for c in commands if not re.search(r"^\.(?:BI|B) %s\b" % c, page, re.M)]
    if undocumented:
        raise Failure(f"the manual page does not describe {undocumented}")


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as e:
        print(f"install_test: {e}", file=sys.stderr)
        sys.exit(1)
