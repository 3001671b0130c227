"""Programs built outside the tree against an installed TORMELD.

The examples (examples/cities.c and its twin cities.cc) are built the two
ways an application builds against the library, with pkg-config and with
find_package(tormeld), shared and static, and run; each must print
examples/cities.out. Used by install_test.py (a prefix of its own) and
debian_test.py (the packages installed into /usr).
"""
import os
import subprocess


class Failure(Exception):
    pass


def run(command, env=None, cwd=None):
    result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def needed_libraries(program):
    out = run(["readelf", "-d", program])
    return [line.split("[")[1].split("]")[0] for line in out.splitlines() if "(NEEDED)" in line]


class Consumers:
    """Builds and runs the examples in `work` against the installation that
    `env` (PKG_CONFIG_PATH, CMAKE_PREFIX_PATH, LD_LIBRARY_PATH) finds."""

    def __init__(self, source, work, env, cc, cxx, cmake, flags):
        self.examples = os.path.join(source, "examples")
        with open(os.path.join(self.examples, "cities.out"), encoding="utf-8") as f:
            self.expected = f.read()
        self.work = work
        self.env = env
        self.cc, self.cxx, self.cmake = cc, cxx, cmake
        self.flags = flags  # sanitizer flags of the build, for compiling and linking
        self.report = []

    def pkg_config(self, *args):
        return run(["pkg-config", *args, "tormeld"], env=self.env).split()

    def check_run(self, program, what):
        data = os.path.join(self.work, "data-" + os.path.basename(program))
        os.makedirs(data, exist_ok=True)
        out = run([program, data], env=self.env)
        if out != self.expected:
            raise Failure(f"{what}: printed\n{out}\ninstead of examples/cities.out:\n{self.expected}")
        if os.listdir(data):
            raise Failure(f"{what}: left {os.listdir(data)} behind")
        self.report.append(f"ok: {what}")

    def check_static(self, program, what):
        if any(n.startswith("libtormeld") for n in needed_libraries(program)):
            raise Failure(f"{what}: {program} needs {needed_libraries(program)}, not the archive")

    def with_pkg_config(self):
        cflags = self.pkg_config("--cflags")
        out = os.path.join(self.work, "pc")
        os.makedirs(out, exist_ok=True)
        # C and C++ against the shared library.
        c_shared = os.path.join(out, "cities")
        run([self.cc, "-std=c99", *self.flags, os.path.join(self.examples, "cities.c"), *cflags,
             *self.pkg_config("--libs"), "-o", c_shared], env=self.env)
        self.check_run(c_shared, "C program, pkg-config, shared library")
        if not any(n.startswith("libtormeld.so.") for n in needed_libraries(c_shared)):
            raise Failure(f"{c_shared} does not use libtormeld.so")
        cxx_shared = os.path.join(out, "cities++")
        run([self.cxx, "-std=c++20", *self.flags, os.path.join(self.examples, "cities.cc"), *cflags,
             *self.pkg_config("--libs"), "-o", cxx_shared], env=self.env)
        self.check_run(cxx_shared, "C++ program, pkg-config, shared library")
        # C against the archive: what the archive needs comes from
        # Libs.private, nothing is added by hand.
        c_static = os.path.join(out, "cities-static")
        run([self.cc, "-std=c99", *self.flags, os.path.join(self.examples, "cities.c"), *cflags,
             "-Wl,-Bstatic", *self.pkg_config("--static", "--libs"), "-Wl,-Bdynamic",
             "-o", c_static], env=self.env)
        self.check_static(c_static, "C program, pkg-config --static")
        self.check_run(c_static, "C program, pkg-config --static, static library")

    def with_find_package(self):
        self.c_only_project()
        for static in (False, True):
            build = os.path.join(self.work, "cmake-static" if static else "cmake-shared")
            configure = [self.cmake, "-S", self.examples, "-B", build,
                         f"-DCMAKE_C_COMPILER={self.cc}", f"-DCMAKE_CXX_COMPILER={self.cxx}",
                         f"-DTORMELD_EXAMPLES_STATIC={'ON' if static else 'OFF'}"]
            self.configure_and_build(configure, build)
            kind = "static" if static else "shared"
            for program, language in (("cities", "C"), ("cities++", "C++")):
                path = os.path.join(build, program)
                what = f"{language} program, find_package, {kind} library"
                if static:
                    self.check_static(path, what)
                self.check_run(path, what)

    def configure_and_build(self, configure, build):
        if self.flags:
            joined = " ".join(self.flags)
            configure += [f"-DCMAKE_C_FLAGS={joined}", f"-DCMAKE_CXX_FLAGS={joined}",
                          f"-DCMAKE_EXE_LINKER_FLAGS={joined}"]
        run(configure, env=self.env)
        run([self.cmake, "--build", build], env=self.env)

    def c_only_project(self):
        """A project without C++ links the archive as it is."""
        project = os.path.join(os.path.dirname(os.path.abspath(__file__)), "c_consumer")
        build = os.path.join(self.work, "cmake-c-only")
        self.configure_and_build([self.cmake, "-S", project, "-B", build, f"-DCMAKE_C_COMPILER={self.cc}",
                                  f"-DEXAMPLES={self.examples}"], build)
        program = os.path.join(build, "cities")
        what = "C program, find_package in a C project, static library"
        self.check_static(program, what)
        self.check_run(program, what)
