#!/usr/bin/env python3
"""The list of exports (src/api/exports.txt) and what is made from it.

  exports.py version-script EXPORTS OUT
      the linker's version script: the listed functions in one version node,
      everything else local
  exports.py c-test EXPORTS HEADER ABI OUT
      a C program that assigns every declared export to a pointer of the
      listed type (compiled with -Werror=incompatible-pointer-types), checks
      through dladdr that each one is the library's symbol of that name, and
      checks the sizes of the interface's records against the baseline
  exports.py cxx-test EXPORTS HEADER OUT
      a GoogleTest file: the exact type of every declared export
      (static_assert), and the out arguments of every failing call against
      their failure values, table by table
  exports.py check EXPORTS HEADER API_DIR ABI [LIBRARY...]
      the list against the header, the files of src/api/, the baseline of the
      interface and the dynamic symbols of each LIBRARY: names exactly which
      export is missing where
  exports.py abi EXPORTS [C_TEST]
      prints a new baseline of the interface (tests/package/abi.txt), with
      the records' sizes that the built C test (exports_c_test) reports
  exports.py reference EXPORTS DOC [--check]
      writes the generated tables of docs/REFERENCE.md (between its markers),
      or with --check fails when they are not up to date

Only the names the header declares are put into the C and C++ tests, so that
an export missing from the header is reported by `check` instead of breaking
the build.
"""
import os
import re
import subprocess
import sys

FAIL_VALUES = ("false", "0", "-1", "NULL", '""')
NAME = re.compile(r"^[A-Z][A-Z0-9]*$")
DECLARATION = re.compile(r"^(?P<result>.+?)\s*\b(?P<name>[A-Z][A-Z0-9]*)\((?P<args>.*)\)$")
ARGUMENT = re.compile(r"^(?P<type>.*?[\s*])(?P<name>[A-Za-z_][A-Za-z_0-9]*)$")


class ExportsError(Exception):
    pass


class Argument:
    def __init__(self, type_, name):
        self.type = normal_type(type_)
        self.name = name

    def __str__(self):
        return f"{self.type} {self.name}"


class Export:
    def __init__(self, line, ordinal, family, name, result=None, args=None, fails=None, doc=""):
        self.line = line
        self.ordinal = ordinal  # int, or None for an extension
        self.family = family
        self.name = name
        self.result = result  # None for an entry of the old platform
        self.args = args or []
        self.fails = fails or {}
        self.doc = doc

    @property
    def kind(self):
        if self.result is None:
            return "platform"
        return "extension" if self.ordinal is None else "catalogue"

    @property
    def exported(self):
        return self.result is not None

    def types(self):
        return [a.type for a in self.args]

    def pointer_type(self):
        """The C type of a pointer to the export, e.g. int32_t (*)(ProcessData*)."""
        args = ", ".join(self.types()) or "void"
        return f"{self.result} (*)({args})"

    def signature(self):
        """Result and argument types without names: what the interface fixes."""
        return f"{self.result} {self.name}({', '.join(self.types())})"

    def declaration(self):
        args = ", ".join(str(a) for a in self.args) or "void"
        return f"{self.result} {self.name}({args})"


def normal_type(text):
    text = " ".join(text.split())
    text = re.sub(r"\s*\*", "*", text)
    return text


def split_arguments(text, where):
    text = text.strip()
    if text in ("", "void"):
        return []
    args = []
    for part in text.split(","):
        m = ARGUMENT.match(part.strip())
        if not m or not m.group("type").strip():
            raise ExportsError(f"{where}: argument '{part.strip()}' needs a type and a name")
        args.append(Argument(m.group("type"), m.group("name")))
    return args


def records(lines):
    """Joins continuation lines: yields (line number, text) per record."""
    current = None
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip()
        if not line.strip() or line.lstrip().startswith("#"):
            if line.strip() and current is not None and raw[:1] in (" ", "\t"):
                continue
            if current is not None:
                yield current
                current = None
            continue
        if raw[:1] in (" ", "\t"):
            if current is None:
                raise ExportsError(f"line {number}: a continuation without a line before it")
            current = (current[0], current[1] + " " + line.strip())
        else:
            if current is not None:
                yield current
            current = (number, line.strip())
    if current is not None:
        yield current


def parse(text, path="exports"):
    """Returns (soversion, [Export]) and checks the list's own rules."""
    soversion = None
    exports = []
    for number, line in records(text.splitlines()):
        where = f"{path}:{number}"
        if line.startswith("soversion "):
            soversion = int(line.split()[1])
            continue
        doc = ""
        if " : " in line:
            line, doc = line.split(" : ", 1)
            doc = doc.strip()
        fails = {}
        if re.search(r"\sfail\s", line):
            line, fail_text = re.split(r"\s+fail\s+", line, maxsplit=1)
            for item in fail_text.split():
                if "=" not in item:
                    raise ExportsError(f"{where}: fail needs NAME=VALUE, not '{item}'")
                arg, value = item.split("=", 1)
                if value not in FAIL_VALUES:
                    raise ExportsError(f"{where}: failure value '{value}' is none of {' '.join(FAIL_VALUES)}")
                fails[arg] = value
        fields = line.split(None, 2)
        if len(fields) < 3:
            raise ExportsError(f"{where}: expected ORDINAL FAMILY DECLARATION")
        ordinal_text, family, rest = fields
        ordinal = None if ordinal_text == "x" else int(ordinal_text)
        if family == "platform":
            if not NAME.match(rest):
                raise ExportsError(f"{where}: an entry of the platform has a name only")
            exports.append(Export(number, ordinal, family, rest, doc=doc))
            continue
        m = DECLARATION.match(rest)
        if not m:
            raise ExportsError(f"{where}: '{rest}' is not a declaration")
        export = Export(number, ordinal, family, m.group("name"), normal_type(m.group("result")),
                        split_arguments(m.group("args"), where), fails, doc)
        for arg, value in fails.items():
            match = [a for a in export.args if a.name == arg]
            if not match:
                raise ExportsError(f"{where}: {export.name} has no argument '{arg}'")
            if not match[0].type.endswith("*"):
                raise ExportsError(f"{where}: {export.name}: '{arg}' is not an out argument")
        exports.append(export)
    if soversion is None:
        raise ExportsError(f"{path}: no line 'soversion N'")
    check_rules(exports, path)
    return soversion, exports


def check_rules(exports, path):
    seen = {}
    last = 0
    by_name = {}
    for e in exports:
        if e.name in by_name:
            raise ExportsError(f"{path}:{e.line}: {e.name} is listed twice")
        by_name[e.name] = e
        if e.ordinal is None:
            if not e.name.startswith("KWX"):
                raise ExportsError(f"{path}:{e.line}: an extension's name begins with KWX ({e.name})")
            continue
        if e.name.startswith("KWX"):
            raise ExportsError(f"{path}:{e.line}: {e.name} is an extension: its ordinal is x")
        if e.ordinal in seen:
            raise ExportsError(f"{path}:{e.line}: ordinal {e.ordinal} of {e.name} is also {seen[e.ordinal]}'s")
        if e.ordinal < last:
            raise ExportsError(f"{path}:{e.line}: {e.name} ({e.ordinal}) is out of ordinal order")
        seen[e.ordinal] = e.name
        last = e.ordinal
    for e in exports:
        if not e.name.startswith("KWPEEK"):
            continue
        plain = by_name.get("KW" + e.name[len("KWPEEK"):])
        if plain is None:
            raise ExportsError(f"{path}:{e.line}: {e.name} has no plain export")
        if plain.ordinal is None or e.ordinal != plain.ordinal + 1:
            raise ExportsError(f"{path}:{e.line}: {e.name} must follow {plain.name} at ordinal {plain.ordinal + 1}")
        if e.signature().replace(e.name, "") != plain.signature().replace(plain.name, "") or e.fails != plain.fails:
            raise ExportsError(f"{path}:{e.line}: {e.name} differs from {plain.name} in its arguments or failure values")


def load(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), path)


def version_node(soversion):
    return f"TORMELD_{soversion}"


# --- The header -------------------------------------------------------------


def header_declarations(path):
    """{name: Export-like (result, args)} for every KW_EXPORT declaration."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    found = {}
    for m in re.finditer(r"^\s*KW_EXPORT\s+(.*?);", text, flags=re.S | re.M):
        declaration = " ".join(m.group(1).split())
        d = DECLARATION.match(declaration)
        if not d:
            continue
        found[d.group("name")] = Export(0, None, "", d.group("name"), normal_type(d.group("result")),
                                        split_arguments(d.group("args"), path))
    return found


# --- Generated files ----------------------------------------------------------


def write(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def version_script(soversion, exports):
    names = sorted(e.name for e in exports if e.exported)
    body = "".join(f"    {n};\n" for n in names)
    return (f"/* Made from src/api/exports.txt by scripts/exports.py: the library exports\n"
            f"   these functions and nothing else. */\n"
            f"{version_node(soversion)} {{\n  global:\n{body}  local:\n    *;\n}};\n")


def read_abi(path):
    """(soversion, {name: signature}, {record: size}) of a baseline."""
    soversion, signatures, sizes = None, {}, {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("soversion "):
                soversion = int(line.split()[1])
            elif line.startswith("sizeof "):
                _, record, size = line.split()
                sizes[record] = int(size)
            else:
                m = DECLARATION.match(line)
                if not m:
                    raise ExportsError(f"{path}:{number}: '{line}' is not a signature")
                signatures[m.group("name")] = line
    return soversion, signatures, sizes


RECORDS = ("ProcessData", "FileVar", "IsamConstInfo", "ReorgUserData", "KeyDefinition", "KWReal",
           "KWExtended", "KWXKeySummary", "KWXSharingState", "KWXWorkstation", "DBaseProcessData",
           "DBaseSettings", "IsamFileInfo", "MemoInfo", "DBaseFileInfo", "DBaseFieldInfo",
           "IsamFieldInfo", "FieldNode", "ListHeader", "CallbackUserValues")


def abi_baseline(soversion, exports, sizes_program=None):
    lines = ["# The interface that libtormeld.so.%d stands for: every export's result and" % soversion,
             "# argument types, and the sizes of the interface's records on x86-64. The",
             "# tests fail when an export listed here is gone or declared otherwise, or a",
             "# record's size changed: then raise soversion in src/api/exports.txt and write",
             "# this file anew (scripts/exports.py abi src/api/exports.txt",
             "# build/tests/exports_c_test > tests/package/abi.txt). An export added later",
             "# keeps the soname; writing this file anew then adds its line.",
             f"soversion {soversion}"]
    lines += [e.signature() for e in exports if e.exported]
    if sizes_program:
        out = subprocess.run([sizes_program, "--sizes"], check=True, capture_output=True, text=True)
        lines += out.stdout.splitlines()
    return "\n".join(lines) + "\n"


C_TEST_HEAD = """/* Made from src/api/exports.txt by scripts/exports.py. Every export has the
 * type the list gives it (a pointer of that type takes its address without a
 * cast), and is the shared library's symbol of that name. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tormeld.h"

typedef void (*AnyFunction)(void);
struct Entry {
  const char* name;
  AnyFunction address;
};

"""


def c_test(exports, declared, sizes):
    parts = [C_TEST_HEAD]
    entries = []
    for e in exports:
        if not e.exported or e.name not in declared:
            continue
        args = ", ".join(e.types()) or "void"
        parts.append(f"static {e.result} (*const p{e.name})({args}) = {e.name};\n")
        entries.append(f'    {{"{e.name}", (AnyFunction)p{e.name}}},\n')
    parts.append("\nstatic const struct Entry kEntries[] = {\n")
    parts.extend(entries)
    parts.append("};\n\n")
    parts.append("struct Record {\n  const char* name;\n  size_t size;\n  size_t expected;\n};\n\n")
    parts.append("static const struct Record kRecords[] = {\n")
    for record in RECORDS:
        parts.append(f'    {{"{record}", sizeof({record}), {sizes.get(record, 0)}}},\n')
    parts.append("};\n\n")
    parts.append("""/* With --sizes: prints the records' sizes for the baseline instead. */
int main(int argc, char** argv) {
  int failures = 0;
  size_t i;
  if (argc > 1 && strcmp(argv[1], "--sizes") == 0) {
    for (i = 0; i < sizeof kRecords / sizeof kRecords[0]; ++i) {
      printf("sizeof %s %zu\\n", kRecords[i].name, kRecords[i].size);
    }
    return 0;
  }
  for (i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
    Dl_info info;
    if (dladdr((void*)kEntries[i].address, &info) == 0 || info.dli_sname == NULL ||
        strcmp(info.dli_sname, kEntries[i].name) != 0 || info.dli_fname == NULL ||
        strstr(info.dli_fname, "libtormeld.so") == NULL) {
      printf("%s: not the shared library's export of that name (found %s in %s)\\n",
             kEntries[i].name, info.dli_sname ? info.dli_sname : "nothing",
             info.dli_fname ? info.dli_fname : "no file");
      ++failures;
    }
  }
  for (i = 0; i < sizeof kRecords / sizeof kRecords[0]; ++i) {
    if (kRecords[i].size != kRecords[i].expected) {
      printf("sizeof(%s) is %zu, the baseline says %zu: the interface changed, raise the "
             "soversion\\n", kRecords[i].name, kRecords[i].size, kRecords[i].expected);
      ++failures;
    }
  }
  printf("%d exports and %d records checked, %d failures\\n",
         (int)(sizeof kEntries / sizeof kEntries[0]), (int)(sizeof kRecords / sizeof kRecords[0]),
         failures);
  return failures == 0 ? 0 : 1;
}
""")
    return "".join(parts)


def cxx_value(value, type_):
    if value == "NULL":
        return "nullptr"
    if value == "false":
        return "0"
    return value


def sentinel(type_):
    base = type_[:-1]
    if base.endswith("*"):
        return f"reinterpret_cast<{base}>(uintptr_t{{0x5A5A}})"
    return f"static_cast<{base}>(0x5A)"


CXX_TEST_HEAD = """// Made from src/api/exports.txt by scripts/exports.py.
//
// Every export has exactly the type the list gives it, and every out argument
// that the list gives a failure value holds that value after a call that
// failed: whatever the caller left in it before (a pattern), whatever made the
// call fail. Each export is called under every failure that applies to its
// arguments; each must fail under at least one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

"""

CXX_TEST_BODY = """
// What a call is made with; a failure changes one thing in it.
struct Context {
  ProcessData* pd = nullptr;
  FileBlock* fb = nullptr;
  int16_t key = 1;
};

// One way to make a call fail, the code it must return (0: any code), and
// which calls it applies to.
struct Failure {
  const char* what;
  int32_t code;
  enum Applies { kEvery, kFileBlock, kKey } applies;
};

// One export: its name, what its arguments need, and the call, which fills
// in the out arguments' check. The call returns the code and appends a line
// for every out argument that does not hold its failure value.
struct Call {
  const char* name;
  bool takesFileBlock;
  bool takesKey;
  int32_t (*run)(const Context& c, std::vector<std::string>& wrong);
};

// Scratch space for the arguments that are neither checked nor a handle.
alignas(16) uint8_t gScratch[70000];

template <typename T>
void expectValue(std::vector<std::string>& wrong, const char* arg, T actual, T expected) {
  if (actual != expected) wrong.push_back(std::string(arg) + " is not its failure value");
}

void expectEmpty(std::vector<std::string>& wrong, const char* arg, const char* actual) {
  if (actual[0] != 0) wrong.push_back(std::string(arg) + " is not the empty string");
}

"""

CXX_TEST_TAIL = """
const Failure kFailures[] = {
    {"a ProcessData that is not valid", KW_ERR_BAD_PROCESS_DATA, Failure::kEvery},
    // Exports outside the call frame need no initialisation; they may still
    // fail here for another reason (and then too the values must be right).
    {"a ProcessData that is not initialised", 0, Failure::kEvery},
    {"NO_FILEBLOCK", KW_ERR_NO_FILEBLOCK, Failure::kFileBlock},
    {"the handle of a closed fileblock", KW_ERR_NO_FILEBLOCK, Failure::kFileBlock},
    {"key number 0", KW_ERR_BAD_KEY_NUMBER, Failure::kKey},
    {"a key number above the keys", KW_ERR_BAD_KEY_NUMBER, Failure::kKey},
};

class OutValuesOnFailureTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
    const KeyDefinition keys[] = {{4, 0}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", 30, 1, keys), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &open_, "fb", 0, 0, 0, 0), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &closed_, "fb2", 0, 0, 0, 0), KW_ERR_FILE_NOT_FOUND);
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb2", 30, 1, keys), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &closed_, "fb2", 0, 0, 0, 0), 0);
    stale_ = closed_;
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &closed_), 0);
    std::memset(&invalid_, 0, sizeof invalid_);
  }
  void TearDown() override {
    KWFREEPROCESSDATA(&uninitialised_);
    ProcessDataTest::TearDown();
  }

  // A fresh record for every call: a call may initialise it.
  ProcessData* uninitialised() {
    KWFREEPROCESSDATA(&uninitialised_);
    uninitialised_ = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    EXPECT_NE(uninitialised_, nullptr);
    return uninitialised_;
  }

  // The context of `failure`: every other argument is one that works.
  Context contextFor(size_t failure) {
    Context c{pd_, open_, 1};
    switch (failure) {
      case 0: c.pd = &invalid_; break;
      case 1: c.pd = uninitialised(); break;
      case 2: c.fb = NO_FILEBLOCK; break;
      case 3: c.fb = stale_; break;
      case 4: c.key = 0; break;
      case 5: c.key = 2; break;
    }
    return c;
  }

  FileBlock* open_ = nullptr;
  FileBlock* closed_ = nullptr;
  FileBlock* stale_ = nullptr;
  ProcessData* uninitialised_ = nullptr;
  ProcessData invalid_;
};

TEST_F(OutValuesOnFailureTest, EveryOutArgumentHoldsItsFailureValue) {
  static_assert(std::size(kFailures) == 6, "contextFor() knows six failures");
  for (const Call& call : kCalls) {
    int failed = 0;
    for (size_t f = 0; f < std::size(kFailures); ++f) {
      const Failure& failure = kFailures[f];
      if ((failure.applies == Failure::kFileBlock && !call.takesFileBlock) ||
          (failure.applies == Failure::kKey && !call.takesKey)) {
        continue;
      }
      std::vector<std::string> wrong;
      const int32_t code = call.run(contextFor(f), wrong);
      if (code == 0) continue;  // the call does not fail this way
      ++failed;
      if (failure.code != 0) {
        EXPECT_EQ(code, failure.code) << call.name << " with " << failure.what;
      }
      for (const std::string& w : wrong) {
        ADD_FAILURE() << call.name << " with " << failure.what << " (" << code << "): " << w;
      }
    }
    EXPECT_GT(failed, 0) << call.name << " failed under none of the failures";
  }
  // Every fileblock is as it was: the failures changed nothing.
  uint8_t open = 0;
  EXPECT_EQ(KWFILEBLOCKISOPEN(pd_, open_, &open), 0);
  EXPECT_EQ(open, 1);
}

}  // namespace
}  // namespace tormeld::test
"""


def cxx_argument(arg, export, locals_):
    """The expression passed for `arg`; appends declarations of checked outs."""
    t, n = arg.type, arg.name
    if n in export.fails:
        if t in ("char*",):
            locals_.append(f"       char {n}[KW_NAME_BUFFER];\n       std::memset({n}, 'x', sizeof {n});\n"
                           f"       {n}[sizeof {n} - 1] = 0;\n")
            return n
        base = t[:-1]
        locals_.append(f"       {base} {n} = {sentinel(t)};\n")
        return f"&{n}"
    if t == "ProcessData*":
        return "c.pd"
    if t == "FileBlock*":
        return "c.fb"
    if t == "int16_t" and n == "key":
        return "c.key"
    if t == "const char*":
        return '"fb"'
    if t.endswith("*"):
        return f"reinterpret_cast<{t}>(gScratch)"
    if n == "ref":
        return "1"
    return f"{t}{{}}"


def cxx_check(arg, value):
    n = arg.name
    if value == '""':
        return f'       expectEmpty(wrong, "{n}", {n});\n'
    base = arg.type[:-1]
    expected = "nullptr" if value == "NULL" else f"static_cast<{base}>({cxx_value(value, base)})"
    return f'       expectValue<{base}>(wrong, "{n}", {n}, {expected});\n'


def cxx_test(exports, declared):
    parts = [CXX_TEST_HEAD]
    for e in exports:
        if e.exported and e.name in declared:
            parts.append(f"static_assert(std::is_same_v<decltype(&{e.name}), {e.pointer_type()}>,\n"
                         f'              "{e.name} is declared otherwise than src/api/exports.txt lists it");\n')
    parts.append(CXX_TEST_BODY)
    parts.append("const Call kCalls[] = {\n")
    for e in exports:
        if not e.fails or e.name not in declared:
            continue
        locals_ = []
        args = [cxx_argument(a, e, locals_) for a in e.args]
        checks = [cxx_check(a, e.fails[a.name]) for a in e.args if a.name in e.fails]
        takes_fb = any(a.type == "FileBlock*" for a in e.args)
        takes_key = any(a.type == "int16_t" and a.name == "key" for a in e.args)
        parts.append(f'    {{"{e.name}", {str(takes_fb).lower()}, {str(takes_key).lower()},\n'
                     f"     [](const Context& c, std::vector<std::string>& wrong) {{\n"
                     f"{''.join(locals_)}"
                     f"       const int32_t code = {e.name}({', '.join(args)});\n"
                     f"{''.join(checks)}"
                     f"       return code;\n"
                     f"     }}}},\n")
    parts.append("};\n")
    parts.append(CXX_TEST_TAIL)
    return "".join(parts)


# --- Checks -------------------------------------------------------------------


def defined_in(api_dir, family, name):
    path = os.path.join(api_dir, family + ".cc")
    if not os.path.exists(path):
        return False
    with open(path, encoding="utf-8") as f:
        return re.search(r"^KW_EXPORT\b[^;{]*\b%s\(" % name, f.read(), flags=re.M) is not None


def dynamic_symbols(library):
    """({name: version}, [version nodes], soname) of a shared library."""
    out = subprocess.run(["nm", "-D", "--defined-only", "--with-symbol-versions", library],
                         check=True, capture_output=True, text=True).stdout
    symbols, nodes = {}, []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        kind, symbol = fields[-2], fields[-1]
        name, _, version = symbol.partition("@")
        version = version.lstrip("@")
        if kind == "A" and not version:
            nodes.append(name)
        elif kind == "A" and name == version:
            nodes.append(name)
        else:
            symbols[name] = version
    dyn = subprocess.run(["readelf", "-d", library], check=True, capture_output=True, text=True).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[(.*?)\]", dyn)
    return symbols, nodes, m.group(1) if m else None


def check(exports_path, header, api_dir, abi_path, libraries):
    soversion, exports = load(exports_path)
    problems = []
    declared = header_declarations(header)
    listed = {e.name: e for e in exports if e.exported}
    for name, e in listed.items():
        d = declared.get(name)
        if d is None:
            problems.append(f"{name}: listed, but include/tormeld.h does not declare it")
        elif d.signature() != e.signature():
            problems.append(f"{name}: tormeld.h declares {d.signature()}, the list {e.signature()}")
        elif [a.name for a in d.args] != [a.name for a in e.args]:
            problems.append(f"{name}: the argument names differ from tormeld.h's")
        if not defined_in(api_dir, e.family, name):
            problems.append(f"{name}: not defined in src/api/{e.family}.cc")
    for name in sorted(set(declared) - set(listed)):
        problems.append(f"{name}: declared in include/tormeld.h but not listed in src/api/exports.txt")
    abi_soversion, signatures, _ = read_abi(abi_path)
    if abi_soversion != soversion:
        problems.append(f"soversion {soversion} in the list, {abi_soversion} in {abi_path}: write the baseline anew")
    for name, signature in signatures.items():
        e = listed.get(name)
        if e is None:
            problems.append(f"{name}: removed from the interface of soversion {soversion}: raise soversion")
        elif e.signature() != signature:
            problems.append(f"{name}: was {signature}, now {e.signature()}: raise soversion")
    node = version_node(soversion)
    for library in libraries:
        symbols, nodes, soname = dynamic_symbols(library)
        if soname != f"libtormeld.so.{soversion}":
            problems.append(f"{library}: soname {soname}, expected libtormeld.so.{soversion}")
        if nodes != [node]:
            problems.append(f"{library}: version nodes {nodes}, expected exactly [{node}]")
        for name in sorted(set(listed) - set(symbols)):
            problems.append(f"{library}: does not export {name}")
        for name in sorted(set(symbols) - set(listed)):
            problems.append(f"{library}: exports {name}, which is not in the list")
        for name, version in sorted(symbols.items()):
            if name in listed and version != node:
                problems.append(f"{library}: {name} has version '{version}', expected {node}")
    return exports, problems


# --- The reference -------------------------------------------------------------

def describe_fail(value):
    return "the empty string" if value == '""' else f"`{value}`"


def reference_table(exports, family):
    rows = ["| ordinal | declaration | what it does | out values after a failure |", "|---|---|---|---|"]
    for e in exports:
        if e.family != family:
            continue
        ordinal = "-" if e.ordinal is None else str(e.ordinal)
        declaration = f"`{e.declaration()}`" if e.exported else f"`{e.name}` (not exported)"
        fails = ", ".join(f"`{k}` = {describe_fail(v)}" for k, v in e.fails.items())
        rows.append(f"| {ordinal} | {declaration} | {e.doc} | {fails} |")
    return "\n".join(rows)


def reference(exports_path, doc_path, check_only):
    _, exports = load(exports_path)
    with open(doc_path, encoding="utf-8") as f:
        text = f.read()
    families = sorted({e.family for e in exports})
    pattern = re.compile(r"(<!-- exports: (?P<family>[a-z_]+) -->\n)(.*?)(<!-- end -->)", re.S)
    present = set()

    def replace(m):
        family = m.group("family")
        present.add(family)
        return m.group(1) + reference_table(exports, family) + "\n" + m.group(4)

    made = pattern.sub(replace, text)
    missing = [f for f in families if f not in present]
    if missing:
        raise ExportsError(f"{doc_path}: no table for the families {', '.join(missing)}"
                           f" (a block '<!-- exports: FAMILY -->' ... '<!-- end -->')")
    if check_only:
        if made != text:
            raise ExportsError(f"{doc_path} is not up to date with {exports_path}: "
                               f"run scripts/exports.py reference {exports_path} {doc_path}")
        return
    write(doc_path, made)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, exports_path = argv[1], argv[2]
    try:
        if command == "version-script":
            soversion, exports = load(exports_path)
            write(argv[3], version_script(soversion, exports))
        elif command == "c-test":
            _, exports = load(exports_path)
            _, _, sizes = read_abi(argv[4])
            write(argv[5], c_test(exports, header_declarations(argv[3]), sizes))
        elif command == "cxx-test":
            _, exports = load(exports_path)
            write(argv[4], cxx_test(exports, header_declarations(argv[3])))
        elif command == "abi":
            soversion, exports = load(exports_path)
            sys.stdout.write(abi_baseline(soversion, exports, argv[3] if len(argv) > 3 else None))
        elif command == "check":
            exports, problems = check(exports_path, argv[3], argv[4], argv[5], argv[6:])
            for p in problems:
                print(p)
            listed = sum(1 for e in exports if e.exported)
            print(f"{listed} exports listed, {len(problems)} problems")
            return 1 if problems else 0
        elif command == "reference":
            reference(exports_path, argv[3], "--check" in argv[4:])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except ExportsError as e:
        print(f"exports.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
